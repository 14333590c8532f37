/*
 * Checks an endpoint text character by character and keeps only its scheme, host and port.
 * parse_endpoint_uri settles the form first: a path or "*" returns at once with all fields empty,
 * otherwise an optional scheme is cut off and read_authority fills in host and port. Path, query
 * and fragment are checked but not stored. A bad character or a malformed part rejects the whole
 * text.
 */
#include "client/endpoint_uri.hpp"

#include <cstddef>

namespace kiv::service {
namespace {

constexpr std::size_t kMaxUriLength = 65534;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_scheme_char(char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; }

// Unreserved, sub-delimiter and the authority's own delimiter characters.
bool is_authority_char(char c) {
  if (is_alpha(c) || is_digit(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
      return true;
    default:
      return false;
  }
}

// Bytes from 0x80 up fail whether char is signed or not: as negative values they miss the lower
// bound, otherwise the upper one.
bool is_path_char(char c) { return c > 0x20 && c < 0x7F; }

// Splits the authority into host and port; false when it is malformed.
bool read_authority(std::string_view authority, EndpointUri& uri) {
  for (char c : authority)
    if (!is_authority_char(c)) return false;
  // User information is dropped only after its characters passed the check above.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos) {
      // A second colon means an IPv6 address without brackets, where host and port cannot be told
      // apart.
      if (authority.find(':', colon + 1) != std::string_view::npos) return false;
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (host.find_first_of("[]") != std::string_view::npos) return false;
  }
  // An empty port, as in "host:", leaves uri.port unset, so connect picks its default.
  if (!port.empty()) {
    std::uint32_t value = 0;
    for (char c : port) {
      if (!is_digit(c)) return false;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Checking after each digit keeps value from overflowing 32 bits. 70000 still passes here
      // and is refused by connect.
      if (value > 0xFFFFFF) return false;
    }
    uri.port = value;
  }
  uri.host = std::string(host);
  return true;
}

}  // namespace

std::optional<EndpointUri> parse_endpoint_uri(std::string_view text) {
  if (text.empty() || text.size() > kMaxUriLength) return std::nullopt;
  EndpointUri uri;
  if (text[0] == '/' || text == "*") {
    for (char c : text)
      if (!is_path_char(c)) return std::nullopt;
    return uri;
  }
  std::size_t scheme_end = 0;
  while (scheme_end < text.size() && is_scheme_char(text[scheme_end])) ++scheme_end;
  // In "localhost:80" the scan stops at the colon, but "://" does not follow, so the text is all
  // authority.
  const bool has_scheme = scheme_end > 0 && text.substr(scheme_end).starts_with("://");
  std::string_view rest = text;
  if (has_scheme) {
    if (scheme_end > 64) return std::nullopt;
    uri.scheme = std::string(text.substr(0, scheme_end));
    rest = text.substr(scheme_end + 3);
  }
  const auto authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  // Without a scheme nothing may follow the authority: "host/path" is refused.
  if (!has_scheme && authority_end != std::string_view::npos) return std::nullopt;
  if (has_scheme && authority.empty()) return std::nullopt;
  if (!read_authority(authority, uri)) return std::nullopt;
  if (authority_end != std::string_view::npos)
    for (char c : rest.substr(authority_end))
      if (!is_path_char(c)) return std::nullopt;
  return uri;
}

}  // namespace kiv::service
