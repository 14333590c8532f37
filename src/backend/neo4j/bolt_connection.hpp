#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "backend/neo4j/bolt_uri.hpp"
#include "backend/neo4j/packstream.hpp"

namespace kiv::bolt {

// Errors of the Bolt client are their display texts ("an IO error occurred: ...").
template <class T>
using ClientResult = std::expected<T, std::string>;

// What every new connection of one pool needs: where to connect, how to encrypt, and the
// credentials. The TLS context is prepared once, when the settings are made.
struct ConnectionSettings {
  BoltAddress address;
  std::shared_ptr<SSL_CTX> tls;  // null without encryption
  std::string user;
  std::string password;
};

// Builds the TLS context of an encrypted address: system roots and peer verification for
// a verified scheme, no verification for a self-signed one. Fails with the client's text.
ClientResult<std::shared_ptr<SSL_CTX>> make_tls_context(Encryption encryption);

// One reply message: its signature and its fields.
struct Reply {
  std::uint8_t tag = 0;
  List fields;
};

// Reply signatures.
inline constexpr std::uint8_t kSuccess = 0x70, kRecord = 0x71, kIgnored = 0x7E, kFailure = 0x7F;

// A short text of a reply for error messages: its name and its metadata.
std::string render_reply(const Reply& reply);

// The text of a FAILURE reply: "Neo4j error `<code>`: <message>".
std::string failure_text(const Reply& reply);

// One Bolt connection: a TCP socket (with TLS when asked), the negotiated protocol
// version and the request/reply exchange. It blocks on its socket and sets no time-out.
// A connection whose input or output failed is broken and is never used again.
class BoltConnection {
 public:
  ~BoltConnection();
  BoltConnection(const BoltConnection&) = delete;
  BoltConnection& operator=(const BoltConnection&) = delete;

  // Connects, negotiates a protocol version (5.8 down to 5.0, or 4.4) and authenticates.
  static ClientResult<std::unique_ptr<BoltConnection>> open(const ConnectionSettings& settings);

  bool broken() const { return broken_; }
  std::uint8_t major_version() const { return major_; }
  std::uint8_t minor_version() const { return minor_; }

  // Sends one request and reads its reply (records are not expected here).
  ClientResult<Reply> request(std::uint8_t tag, List fields);
  // Sends one request and reads replies until a summary (anything but a RECORD); each
  // record's field list is appended to `records`.
  ClientResult<Reply> request_streaming(std::uint8_t tag, List fields, std::deque<List>& records);

  // RESET: clears any transaction and failure state. Fails when the reply is not SUCCESS.
  ClientResult<void> reset();

 private:
  BoltConnection() = default;

  ClientResult<void> connect(const ConnectionSettings& settings);
  ClientResult<void> handshake();
  ClientResult<void> authenticate(const ConnectionSettings& settings);

  ClientResult<void> send(std::uint8_t tag, List fields);
  ClientResult<Reply> receive();
  ClientResult<void> write_all(const char* data, std::size_t size);
  ClientResult<void> read_exact(char* data, std::size_t size);
  std::unexpected<std::string> io_failure(std::string text);
  void close();

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  bool broken_ = false;
  std::uint8_t major_ = 0, minor_ = 0;
  std::string out_;  // the chunked bytes of the request being sent
};

}  // namespace kiv::bolt
