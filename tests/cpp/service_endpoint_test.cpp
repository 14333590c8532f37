/*
 * Checks how parse_endpoint_uri splits a text into scheme, host and port, or refuses it, with one
 * table that a single loop walks through.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/endpoint_uri.hpp"

namespace kiv::service {
namespace {

// A case that must not parse needs just its first two members, since the loop moves on before it
// compares the rest.
struct EndpointCase {
  const char* text;
  bool parses;
  const char* scheme = "";
  const char* host = "";
  std::optional<std::uint32_t> port = std::nullopt;
};

TEST(ServiceEndpointTest, ReadsEndpointTextsAsUris) {
  const EndpointCase cases[] = {
      {"", false},
      {"http://127.0.0.1:50051", true, "http", "127.0.0.1", 50051},
      {"https://kiv.example/prefix/path?x=1", true, "https", "kiv.example"},
      {"http://user@host:8080/", true, "http", "host", 8080},
      {"http://[::1]:9000", true, "http", "[::1]", 9000},
      {"127.0.0.1:50051", true, "", "127.0.0.1", 50051},
      {"/just/a/path", true},
      {"*", true},
      {"http://", false},
      {"http://host:port", false},
      {"http://a:1:2", false},
      {"http://host name", false},
      {"host/path", false},
      {"http://[::1", false},
      {"http://host/pa th", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto uri = parse_endpoint_uri(c.text);
    ASSERT_EQ(uri.has_value(), c.parses);
    if (!uri) continue;
    EXPECT_EQ(uri->scheme, c.scheme);
    EXPECT_EQ(uri->host, c.host);
    EXPECT_EQ(uri->port, c.port);
  }
}

TEST(ServiceEndpointTest, RefusesOverlongText) {
  // The URI is well formed, so its length of 70009 characters is what gets it refused.
  EXPECT_FALSE(parse_endpoint_uri("http://h/" + std::string(70000, 'a')));
}

}  // namespace
}  // namespace kiv::service
