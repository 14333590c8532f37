#include "backend/neo4j/bolt_uri.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

namespace kiv::bolt {
namespace {

// Plain ASCII ranges keep the result independent of the locale and defined for negative char
// values.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The parts of a URL that matter here.
struct UrlParts {
  std::string scheme;
  std::string host;
  // Empty both for "host" and for "host:", so either form gets the default port.
  std::optional<std::uint16_t> port;
};

// NoScheme and NoHost make parse_bolt_uri try again with a prefix; Invalid is final.
enum class ParseOutcome { Ok, NoScheme, NoHost, Invalid };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::Ok;
  UrlParts parts;
  std::string reason;
};

// Characters that cannot stand in a host.
bool forbidden_host_char(char c) {
  static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|\t\n\r";
  // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
  // control characters.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || forbidden.find(c) != std::string_view::npos;
}

ParseResult parse_url(std::string_view text) {
  ParseResult r;
  // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  std::size_t i = 0;
  if (text.empty() || !is_alpha(text[0])) {
    r.outcome = ParseOutcome::NoScheme;
    return r;
  }
  while (i < text.size() && (is_alpha(text[i]) || is_digit(text[i]) || text[i] == '+' || text[i] == '-' ||
                             text[i] == '.'))
    ++i;
  if (i == text.size() || text[i] != ':') {
    r.outcome = ParseOutcome::NoScheme;
    return r;
  }
  for (char c : text.substr(0, i)) r.parts.scheme.push_back(lower(c));
  std::string_view rest = text.substr(i + 1);
  // "localhost:7687" stops here: "localhost" reads as a scheme, but no "//" follows. The NoHost
  // result leads to the second parse, which finds the host and port.
  if (!rest.starts_with("//")) {
    r.outcome = ParseOutcome::NoHost;
    return r;
  }
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  // Cutting at the last '@' lets user information contain an '@' itself.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host, port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) {
      r.outcome = ParseOutcome::Invalid;
      r.reason = "invalid IPv6 address";
      return r;
    }
    host = authority.substr(1, close - 1);
    in6_addr addr{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &addr) != 1) {
      r.outcome = ParseOutcome::Invalid;
      r.reason = "invalid IPv6 address";
      return r;
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') {
        r.outcome = ParseOutcome::Invalid;
        r.reason = "invalid port number";
        return r;
      }
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (std::any_of(host.begin(), host.end(), forbidden_host_char)) {
      r.outcome = ParseOutcome::Invalid;
      r.reason = "invalid domain character";
      return r;
    }
  }
  if (host.empty()) {
    r.outcome = ParseOutcome::NoHost;
    r.reason = "empty host";
    return r;
  }
  r.parts.host = std::string(host);
  if (!port.empty()) {
    std::uint32_t value = 0;
    for (char c : port) {
      // Checking after each digit keeps the value from wrapping: it is at most 65535 before a
      // step, so at most 655359 after it. For "65536", 6553 * 10 + 6 exceeds the limit and is
      // refused.
      if (!is_digit(c) || (value = value * 10 + static_cast<std::uint32_t>(c - '0')) > 0xFFFF) {
        r.outcome = ParseOutcome::Invalid;
        r.reason = "invalid port number";
        return r;
      }
    }
    r.parts.port = static_cast<std::uint16_t>(value);
  }
  return r;
}

bool valid_dns_name(std::string_view host) {
  // One trailing dot, as in "example.com.", is dropped before the length check; a second one
  // leaves an empty label and fails.
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '_') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool is_valid_server_name(std::string_view host) {
  const std::string text(host);
  in_addr v4{};
  in6_addr v6{};
  // An IPv6 address is expected without brackets, the form parse_url leaves in the host.
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1) return true;
  return valid_dns_name(host);
}

std::expected<BoltAddress, std::string> parse_bolt_uri(std::string_view uri) {
  ParseResult parsed = parse_url(uri);
  if (parsed.outcome == ParseOutcome::NoScheme || parsed.outcome == ParseOutcome::NoHost) {
    parsed = parse_url("bolt://" + std::string(uri));
    if (parsed.outcome != ParseOutcome::Ok)
      return std::unexpected<std::string>("Invalid URI: " +
                                          (parsed.reason.empty() ? std::string("empty host") : parsed.reason));
  } else if (parsed.outcome == ParseOutcome::Invalid) {
    return std::unexpected<std::string>("Invalid URI: " + parsed.reason);
  }
  BoltAddress address;
  const std::string& scheme = parsed.parts.scheme;
  if (scheme == "bolt" || scheme == "neo4j") {
    address.encryption = Encryption::None;
  } else if (scheme == "bolt+s" || scheme == "neo4j+s") {
    address.encryption = Encryption::Verified;
  } else if (scheme == "bolt+ssc" || scheme == "neo4j+ssc") {
    address.encryption = Encryption::SelfSigned;
  } else {
    // Reached only once the rest of the URL has parsed, so a bad port is reported ahead of an
    // unknown scheme.
    return std::unexpected<std::string>("Unsupported URI scheme: " + scheme);
  }
  address.host = std::move(parsed.parts.host);
  address.port = parsed.parts.port.value_or(7687);
  return address;
}

}  // namespace kiv::bolt
