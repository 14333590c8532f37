/*
 * Checks how a Bolt address string becomes a host, a port and an encryption mode, or an error text
 * when it is malformed. Two tables go through parse_bolt_uri, a third test asks
 * is_valid_server_name directly, and the last goes through neo4j_connect, which puts a prefix in
 * front of the parser's message. No server has to be running.
 */
#include "backend/neo4j/bolt_uri.hpp"

#include <gtest/gtest.h>

#include "backend/neo4j/neo4j_backend.hpp"

namespace kiv::bolt {
namespace {

TEST(BoltUri, AddressesAndEncryption) {
  const struct {
    const char* uri;
    const char* host;
    std::uint16_t port;
    Encryption encryption;
  } cases[] = {
      {"bolt://db.example:7688", "db.example", 7688, Encryption::None},
      {"bolt://localhost", "localhost", 7687, Encryption::None},
      {"localhost:7687", "localhost", 7687, Encryption::None},
      {"127.0.0.1:9000", "127.0.0.1", 9000, Encryption::None},
      {"localhost", "localhost", 7687, Encryption::None},
      {"neo4j://h:1/path?policy=x#frag", "h", 1, Encryption::None},
      {"bolt://user:secret@h:2", "h", 2, Encryption::None},
      {"BOLT+S://h", "h", 7687, Encryption::Verified},
      {"neo4j+s://h", "h", 7687, Encryption::Verified},
      {"bolt+ssc://[::1]:3", "::1", 3, Encryption::SelfSigned},
      {"neo4j+ssc://h", "h", 7687, Encryption::SelfSigned},
  };
  // A missing scheme means no encryption and a missing port means 7687, while user info, path,
  // query and fragment are dropped. IPv6 brackets are stripped, so [::1]:3 gives host ::1 and port
  // 3.
  for (const auto& c : cases) {
    auto address = parse_bolt_uri(c.uri);
    // Fatal on purpose, since the lines below dereference the result.
    ASSERT_TRUE(address) << c.uri << ": " << address.error();
    EXPECT_EQ(address->host, c.host) << c.uri;
    EXPECT_EQ(address->port, c.port) << c.uri;
    EXPECT_EQ(address->encryption, c.encryption) << c.uri;
  }
}

TEST(BoltUri, Failures) {
  const struct {
    const char* uri;
    const char* error;
  } cases[] = {
      {"bolt+x://localhost:7687", "Unsupported URI scheme: bolt+x"},
      {"http://localhost", "Unsupported URI scheme: http"},
      {"bolt://localhost:99999", "Invalid URI: invalid port number"},
      {"bolt://localhost:7x", "Invalid URI: invalid port number"},
      {"bolt://[::1", "Invalid URI: invalid IPv6 address"},
      {"bolt://a b", "Invalid URI: invalid domain character"},
      {"", "Invalid URI: empty host"},
  };
  for (const auto& c : cases) {
    auto address = parse_bolt_uri(c.uri);
    ASSERT_FALSE(address) << c.uri;
    EXPECT_EQ(address.error(), c.error) << c.uri;
  }
}

TEST(BoltUri, ServerNames) {
  // IP literals pass as well as DNS names, and a trailing dot is allowed, but an empty label as in
  // a..b is refused.
  for (const char* good : {"localhost", "db.example.com", "127.0.0.1", "::1", "a-b.c", "example.com."})
    EXPECT_TRUE(is_valid_server_name(good)) << good;
  for (const char* bad : {"bad!host", "", "-a.b", "a..b", "a b"}) EXPECT_FALSE(is_valid_server_name(bad)) << bad;
}

TEST(Neo4jConnect, BuildsTheHandleWithoutContact) {
  auto backend = neo4j_connect("neo4j+s://localhost:1", "neo4j", "password");
  ASSERT_TRUE(backend);
  EXPECT_EQ(backend->database(), "neo4j");
  EXPECT_EQ(backend->fetch_size(), 200);
  // Zero lent plus zero idle shows that building the handle opened no connection.
  EXPECT_EQ(backend->pool().test_only_lent() + backend->pool().test_only_idle(), 0u);
  EXPECT_EQ(neo4j_connect("bolt+s://bad!host", "u", "p").error(),
            BackendError::backend("Neo4j error: Invalid DNS name: bad!host"));
  EXPECT_EQ(neo4j_connect("bolt+x://h", "u", "p").error(),
            BackendError::backend("Neo4j error: Unsupported URI scheme: bolt+x"));
}

}  // namespace
}  // namespace kiv::bolt
