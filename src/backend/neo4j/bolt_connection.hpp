#pragma once

#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>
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

// The largest Bolt message, either way. A request over it is refused before it is queued,
// and the connection stays as it was. A server that sends a longer reply is out of step
// with this client: the connection is closed before the message is held whole.
inline constexpr std::size_t kMaxBoltMessageBytes = std::size_t{256} << 20;  // 256 MiB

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

// Appends the chunked bytes of one request to `out`: its PackStream body cut into chunks
// of at most 65535 bytes, then the empty chunk that ends the message. A body of more than
// `max_body` bytes is refused before anything is appended, with the same text as a reply
// over the limit.
ClientResult<void> encode_request(std::uint8_t tag, List fields, std::string& out,
                                  std::size_t max_body = kMaxBoltMessageBytes);

// One reply message: its signature and its fields.
struct Reply {
  std::uint8_t tag = 0;
  List fields;
};

// Reply signatures.
inline constexpr std::uint8_t kSuccess = 0x70, kRecord = 0x71, kIgnored = 0x7E, kFailure = 0x7F;

// Request signatures.
namespace request {
inline constexpr std::uint8_t kHello = 0x01, kGoodbye = 0x02, kReset = 0x0F, kRun = 0x10, kBegin = 0x11,
                              kCommit = 0x12, kRollback = 0x13, kDiscard = 0x2F, kPull = 0x3F, kLogon = 0x6A;
}

// The name of a request signature ("BEGIN"), for error texts.
const char* request_name(std::uint8_t tag);

// A short text of a reply for error messages: its name and its metadata.
std::string render_reply(const Reply& reply);

// The text of a FAILURE reply: "Neo4j error `<code>`: <message>".
std::string failure_text(const Reply& reply);

namespace test_only {

// For tests only: how many requests with this signature the connections of this process
// have written in full. Tests read it before and after an operation to check which
// messages it sent; production code never reads it.
std::uint64_t sent_request_count(std::uint8_t tag);

}  // namespace test_only

// One Bolt connection: a TCP socket (with TLS when asked), the negotiated protocol
// version and the request/reply exchange.
//
// Requests are queued and written together (pipelined); their replies are read back in
// order. The connection knows which request each reply answers and is either in step
// with the server or closed: a reply the request does not allow (a RECORD to anything
// but PULL, an IGNORED where nothing failed, a SUCCESS or FAILURE where the server must
// answer IGNORED, an unknown or malformed message), a reply that fails to decode, a
// message over kMaxBoltMessageBytes and any input or output failure close it, mark it
// broken, and fail the read; a broken connection is never used again.
//
// Every wait on the socket (connect, TLS handshake, send, receive) wakes at least every
// kInterruptPollMillis to ask `interrupt_requested()`; when it answers true the
// connection is closed and the wait fails with kInterruptedText. No time-out is set.
// Only the poll of the socket (and the name lookup of a connect) runs inside an
// UnlockedWait: the TLS calls, the buffers and the check run with the caller's lock held.
class BoltConnection {
 public:
  ~BoltConnection();
  BoltConnection(const BoltConnection&) = delete;
  BoltConnection& operator=(const BoltConnection&) = delete;

  // Connects, negotiates a protocol version (5.8 down to 5.0, or 4.4) and authenticates.
  static ClientResult<std::unique_ptr<BoltConnection>> open(const ConnectionSettings& settings);

  bool broken() const { return broken_; }
  // False in a forked child for a connection its parent opened: the socket is the
  // parent's, shared with it, and the child never writes to it or reads from it. Such a
  // connection is closed without a GOODBYE, which only closes the child's copy.
  bool opened_here() const { return owner_ == ::getpid(); }
  // True when a wait of this connection was stopped by the interrupt check.
  bool interrupted() const { return interrupted_; }
  // True when a FAILURE was read since the last RESET: the server keeps the connection's
  // failed state, and the transaction it failed in, until a RESET.
  bool failed() const { return failed_; }
  std::uint8_t major_version() const { return major_; }
  std::uint8_t minor_version() const { return minor_; }

  // Encodes one request behind those already queued; nothing is written yet.
  ClientResult<void> queue(std::uint8_t tag, List fields);
  // Writes every queued request.
  ClientResult<void> flush();
  // The next reply, to the oldest request still waiting for one (queued requests are
  // written first). A PULL's RECORDs come one per call, then its summary.
  ClientResult<Reply> next_reply();
  // How many requests still wait for their reply (queued ones included).
  std::size_t awaiting() const { return awaiting_.size(); }
  // The oldest request still waiting for its reply; 0 when none.
  std::uint8_t awaited_request() const { return awaiting_.empty() ? 0 : awaiting_.front(); }

  // Sends one request and reads its reply; nothing else may be waiting.
  ClientResult<Reply> request(std::uint8_t tag, List fields);

  // RESET: reads and drops the replies still awaited, then clears any transaction and
  // failure state. Fails (and breaks the connection) when the reply is not SUCCESS.
  ClientResult<void> reset();

  // For an idle connection about to be reused: true when the server has sent nothing
  // since the last reply and has not closed its side. A connection that holds unread
  // bytes is out of step and is marked broken.
  bool quiet();

 private:
  BoltConnection() = default;

  ClientResult<void> connect(const ConnectionSettings& settings);
  ClientResult<void> tls_handshake(const ConnectionSettings& settings);
  ClientResult<void> handshake();
  ClientResult<void> authenticate(const ConnectionSettings& settings);

  ClientResult<Reply> read_message();
  ClientResult<void> write_all(const char* data, std::size_t size);
  // Makes at least `size` unread bytes available in the input buffer.
  ClientResult<void> need(std::size_t size);
  ClientResult<void> fill();
  void acknowledge_now();
  // Waits until the socket is ready for `events` (POLLIN, POLLOUT).
  ClientResult<void> wait_ready(short events);
  bool interrupt_due();
  std::unexpected<std::string> io_failure(std::string text);
  std::unexpected<std::string> out_of_step(std::string text);
  std::unexpected<std::string> stopped();
  void close();

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  pid_t owner_ = ::getpid();  // the process that opened it
  bool broken_ = false;
  bool interrupted_ = false;
  // A FAILURE was read since the last RESET: the server ignores requests until a RESET.
  bool failed_ = false;
  std::uint8_t major_ = 0, minor_ = 0;
  std::string out_;                     // the chunked bytes of the queued requests
  std::deque<std::uint8_t> unsent_;     // the signatures of the queued requests
  std::deque<std::uint8_t> awaiting_;   // requests waiting for a reply, oldest first
  // Bytes received: [in_begin_, in_end_) are not yet read.
  static constexpr std::size_t kInputCapacity = 64 * 1024;
  std::unique_ptr<char[]> in_buf_;
  std::size_t in_begin_ = 0, in_end_ = 0;
  std::size_t resets_awaited_ = 0;      // RESETs among the awaited requests
  std::string body_;                    // the message being assembled from its chunks
  std::chrono::steady_clock::time_point last_interrupt_check_{};
};

}  // namespace kiv::bolt
