#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kiv::bolt {

enum class Encryption {
  None,
  Verified,    // TLS, server certificate checked against the system's trusted roots
  SelfSigned,  // TLS, any server certificate accepted
};

// Where and how a connection goes, read from a Neo4j URI.
struct BoltAddress {
  std::string host;  // without the brackets of an IPv6 literal
  std::uint16_t port = 7687;
  Encryption encryption = Encryption::None;
};

// Reads a Neo4j URI: the scheme picks the encryption ("bolt", "bolt+s", "bolt+ssc" and
// the same with "neo4j", whose routing is not performed); a text without a scheme or
// without a host is read as "bolt://" followed by it; the port defaults to 7687. User
// information, path, query and fragment are ignored. Failures carry the client's text:
// "Invalid URI: <reason>" or "Unsupported URI scheme: <scheme>".
std::expected<BoltAddress, std::string> parse_bolt_uri(std::string_view uri);

// True when `host` can name a TLS server: a DNS name or an IP address.
bool is_valid_server_name(std::string_view host);

}  // namespace kiv::bolt
