#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::service {

// An endpoint text read as an HTTP URI: an absolute URI ("scheme://authority/path"), an
// authority alone ("host:port") or a path alone ("/path"). Parts that are not there are empty.
struct EndpointUri {
  std::string scheme;
  std::string host;  // an IPv6 literal keeps its brackets
  std::optional<std::uint32_t> port;
};

// The URI of `text`, or nothing when it is not one (the empty text included). The port is
// only read as digits here; whether it can be dialled is the connection's matter.
std::optional<EndpointUri> parse_endpoint_uri(std::string_view text);

}  // namespace kiv::service
