/*
 * Speaks the client side of Bolt over one non-blocking socket, plain or under TLS. Opening a
 * connection connects, agrees on a version and logs in; later requests are encoded into an output
 * buffer and written together by a flush. Replies are matched in order against the queue of
 * awaited request tags. A mismatch, an I/O error or an interrupt closes the socket and marks the
 * connection broken, after which queueing, flushing and reading refuse to run. Where the socket
 * would block, control passes to one poll loop that also asks for interrupts.
 */
#include "backend/neo4j/bolt_connection.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "backend/neo4j/host_lookup.hpp"
#include "base/json/json_writer.hpp"
#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"

namespace kiv::bolt {
namespace {

using namespace request;

// The name this client gives the server.
constexpr char kUserAgent[] = "kiv-bolt/1.0";

constexpr char kMessageTooLargeText[] = "a Bolt message is larger than 256 MiB";

// Requests written in full, per signature; read by tests only (test_only::sent_request_count).
std::array<std::atomic<std::uint64_t>, 256> sent_requests{};

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Takes the oldest entry of the thread's OpenSSL error queue and drops the rest, so that leftovers
// are not taken for the outcome of a later call.
std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "TLS failure";
  std::array<char, 256> buffer{};
  ERR_error_string_n(code, buffer.data(), buffer.size());
  return buffer.data();
}

// A compact, JSON-like rendering of a value for error texts.
void render(const Value& value, std::string& out) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          JsonWriter w(JsonLayout::Compact);
          w.f64(v);
          out += w.text();
        } else if constexpr (std::is_same_v<T, std::string>) {
          append_json_string(out, v);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          // Bytes show only their length: five of them render as bytes[5].
          out += "bytes[" + std::to_string(v.size()) + "]";
        } else if constexpr (std::is_same_v<T, List>) {
          out += '[';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            render(v[i], out);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, Map>) {
          out += '{';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            append_json_string(out, v[i].first);
            out += ':';
            render(v[i].second, out);
          }
          out += '}';
        } else {
          // What remains is a structure. Its tag is written as two hex digits, high half first, so
          // tag 0x4E with the single field 7 renders as Structure(0x4E,7).
          out += "Structure(0x";
          static constexpr char digits[] = "0123456789ABCDEF";
          out += digits[v.tag >> 4];
          out += digits[v.tag & 0xF];
          for (const Value& field : v.fields) {
            out += ',';
            render(field, out);
          }
          out += ')';
        }
      },
      value.v);
}

// Looks up a string in the metadata map that is the reply's first field. Null covers every miss:
// no fields, a first field that is no map, an absent key, or a value of another type. The pointer
// leads into the reply and is good only while the reply lives.
const std::string* text_entry(const Reply& reply, std::string_view key) {
  if (reply.fields.empty()) return nullptr;
  const Map* meta = reply.fields[0].get_if<Map>();
  if (!meta) return nullptr;
  const Value* v = map_find(*meta, key);
  return v ? v->get_if<std::string>() : nullptr;
}

}  // namespace

ClientResult<std::shared_ptr<SSL_CTX>> make_tls_context(Encryption encryption) {
  // No encryption is a success holding a null pointer, which connect() later reads as plain TCP.
  if (encryption == Encryption::None) return std::shared_ptr<SSL_CTX>();
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!ctx) return std::unexpected<std::string>("an IO error occurred: " + openssl_error_text());
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  if (encryption == Encryption::Verified) {
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1)
      return std::unexpected<std::string>("an IO error occurred: " + openssl_error_text());
    // The mode set here is read back by tls_handshake(), which then also ties the certificate to
    // the host.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  }
  return ctx;
}

const char* request_name(std::uint8_t tag) {
  switch (tag) {
    case kHello:
      return "HELLO";
    case kGoodbye:
      return "GOODBYE";
    case kReset:
      return "RESET";
    case kRun:
      return "RUN";
    case kBegin:
      return "BEGIN";
    case kCommit:
      return "COMMIT";
    case kRollback:
      return "ROLLBACK";
    case kDiscard:
      return "DISCARD";
    case kPull:
      return "PULL";
    case kLogon:
      return "LOGON";
    default:
      return "request";
  }
}

std::string render_reply(const Reply& reply) {
  std::string out;
  switch (reply.tag) {
    case kSuccess:
      out = "SUCCESS ";
      break;
    case kRecord:
      out = "RECORD ";
      break;
    case kIgnored:
      out = "IGNORED";
      return out;
    case kFailure:
      out = "FAILURE ";
      break;
    default:
      out = "message " + std::to_string(reply.tag) + " ";
  }
  for (std::size_t i = 0; i < reply.fields.size(); ++i) {
    if (i) out += ' ';
    render(reply.fields[i], out);
  }
  return out;
}

// Missing entries become empty text, so a failure without metadata still gives a readable line.
// Code X with message m gives "Neo4j error `X`: m".
std::string failure_text(const Reply& reply) {
  // Servers of protocol 5.7 and later name the status code "neo4j_code".
  const std::string* code = text_entry(reply, "neo4j_code");
  if (!code) code = text_entry(reply, "code");
  const std::string* message = text_entry(reply, "message");
  return "Neo4j error `" + (code ? *code : std::string()) + "`: " + (message ? *message : std::string());
}

namespace {

// Tells whether a summary names result columns, which next_reply() uses to recognise the summary
// of a RUN.
bool has_fields_entry(const Reply& reply) {
  const Map* meta = reply.fields.empty() ? nullptr : reply.fields[0].get_if<Map>();
  return meta && map_find(*meta, "fields") != nullptr;
}

// A reply message has the fields its signature calls for.
bool well_formed(const Reply& reply) {
  switch (reply.tag) {
    case kSuccess:
    case kFailure:
      return reply.fields.size() == 1 && reply.fields[0].get_if<Map>() != nullptr;
    case kRecord:
      return reply.fields.size() == 1 && reply.fields[0].get_if<List>() != nullptr;
    case kIgnored:
      return reply.fields.empty();
    // An unknown signature counts as malformed, so next_reply() treats it as out of step.
    default:
      return false;
  }
}

}  // namespace

BoltConnection::~BoltConnection() {
  // A broken connection has no socket left to greet, and a forked child must stay silent: its
  // bytes would land in the session its parent is still using.
  if (fd_ >= 0 && !broken_ && opened_here()) {
    // A courtesy GOODBYE, written only when the socket takes it at once: closing never waits.
    static constexpr char goodbye[] = {0x00, 0x02, static_cast<char>(0xB0), kGoodbye, 0x00, 0x00};
    if (ssl_) {
      std::size_t written = 0;
      (void)SSL_write_ex(ssl_, goodbye, sizeof goodbye, &written);
      // A refused write may leave an entry in the thread's error queue, where a later call on
      // another connection would find it.
      ERR_clear_error();
    } else {
      (void)::send(fd_, goodbye, sizeof goodbye, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
  }
  close();
}

// Frees the TLS state before the descriptor it works on, and resets both, so a second call does
// nothing. It leaves broken_ alone, because connect() also uses it between two addresses.
void BoltConnection::close() {
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// Ends the connection after a failed system or TLS call. The text is built by the caller before
// close() runs, so errno and the OpenSSL queue are read while they still describe the failure.
std::unexpected<std::string> BoltConnection::io_failure(std::string text) {
  broken_ = true;
  close();
  return std::unexpected<std::string>("an IO error occurred: " + text);
}

// Ends the connection when the exchange can no longer be followed. Once one reply is misread,
// nothing tells which request the next one answers, so the socket is not kept. The text goes out
// without the I/O prefix.
std::unexpected<std::string> BoltConnection::out_of_step(std::string text) {
  broken_ = true;
  close();
  return std::unexpected<std::string>(std::move(text));
}

// Ends the connection on an interrupt. The exchange may be cut in the middle of a message and
// cannot be resumed; interrupted_ keeps this case apart from a failure.
std::unexpected<std::string> BoltConnection::stopped() {
  interrupted_ = true;
  broken_ = true;
  close();
  return std::unexpected<std::string>(kInterruptedText);
}

// Asks for an interrupt at most once per poll interval and answers false in between, so transfer
// loops can call it after each read or write at little cost.
bool BoltConnection::interrupt_due() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_interrupt_check_ < std::chrono::milliseconds(kInterruptPollMillis)) return false;
  last_interrupt_check_ = now;
  return interrupt_requested();
}

// Waits until the socket has one of the given events. There is no overall deadline: it ends on
// readiness, a poll failure, an interrupt or a fork. An error or hang-up on the socket also counts
// as ready, and the caller's next socket call then reports it.
ClientResult<void> BoltConnection::wait_ready(short events) {
  while (true) {
    // A signal handler run by the check below may have forked: in the child the exchange
    // goes on in the parent alone, and the child's copy of the socket is closed unused.
    if (!opened_here()) return out_of_step("connection error");
    pollfd p{fd_, events, 0};
    int rc = 0, error = 0;
    {
      // The interpreter's other threads run while this connection's own socket is polled.
      UnlockedWait unlocked;
      rc = ::poll(&p, 1, kInterruptPollMillis);
      // Copied before the scope ends, since the destructor of the unlocked wait may change errno.
      error = errno;
    }
    if (rc > 0) {
      // A peer that trickles bytes wakes every wait; the check still runs on time.
      if (interrupt_due()) return stopped();
      return {};
    }
    if (rc < 0 && error != EINTR) return io_failure(os_error_text(error));
    // A quiet interval or a signal: ask now.
    last_interrupt_check_ = std::chrono::steady_clock::now();
    if (interrupt_requested()) return stopped();
  }
}

// The order matters: the version agreed in the handshake decides how authentication is laid out.
// On a failure the half-open connection is destroyed on return, which closes its socket.
ClientResult<std::unique_ptr<BoltConnection>> BoltConnection::open(const ConnectionSettings& settings) {
  std::unique_ptr<BoltConnection> conn(new BoltConnection());
  if (auto r = conn->connect(settings); !r) return std::unexpected(std::move(r.error()));
  if (auto r = conn->handshake(); !r) return std::unexpected(std::move(r.error()));
  if (auto r = conn->authenticate(settings); !r) return std::unexpected(std::move(r.error()));
  return conn;
}

// Tries the resolved addresses in order and keeps the first that accepts, then starts TLS when the
// settings carry a context. If none accepts, the error of the last attempt is reported.
ClientResult<void> BoltConnection::connect(const ConnectionSettings& settings) {
  // A name lookup may wait long on the resolver: it waits as the socket waits below, with
  // the interpreter's other threads running and the interrupt check asked as it goes.
  const auto addresses = look_up_host(settings.address.host, std::to_string(settings.address.port));
  if (!addresses) {
    const LookupFailure& failure = addresses.error();
    if (failure.interrupted) return stopped();
    // With EAI_SYSTEM the cause is in the saved errno; the resolver's other codes have their own
    // texts.
    return io_failure(failure.code == EAI_SYSTEM ? os_error_text(failure.os_error)
                                                 : std::string(gai_strerror(failure.code)));
  }
  // Reported when the address list yields no attempt at all.
  int last_error = ECONNREFUSED;
  for (addrinfo* a = addresses->get(); a; a = a->ai_next) {
    // Non-blocking from the start, so that every wait below can be interrupted.
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    // Stored before connecting, because wait_ready() polls fd_ and close() must find it on a
    // failure.
    fd_ = fd;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    // After either of these codes the connection attempt goes on in the background, so it is
    // waited for instead of being started again.
    if (errno != EINPROGRESS && errno != EINTR) {
      last_error = errno;
      close();
      continue;
    }
    // A failed wait has already closed and broken the connection, so the remaining addresses are
    // not tried.
    if (auto ready = wait_ready(POLLOUT); !ready) return ready;
    int error = 0;
    socklen_t length = sizeof error;
    // Writability says only that the attempt has ended; SO_ERROR says how. A refused connection
    // also polls as writable.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error == 0) break;
    last_error = error;
    close();
  }
  // A successful attempt leaves the loop with fd_ set, so a negative one means that each address
  // failed.
  if (fd_ < 0) return io_failure(os_error_text(last_error));
  const int one = 1;
  // Small requests go out at once instead of waiting for earlier data to be acknowledged.
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!settings.tls) return {};
  return tls_handshake(settings);
}

ClientResult<void> BoltConnection::tls_handshake(const ConnectionSettings& settings) {
  ssl_ = SSL_new(settings.tls.get());
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return io_failure(openssl_error_text());
  const std::string& host = settings.address.host;
  in_addr v4{};
  in6_addr v6{};
  const bool is_ip = inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
  // The server name extension carries host names only, so an address literal is not sent.
  if (!is_ip) SSL_set_tlsext_host_name(ssl_, host.c_str());
  // Checking the chain alone would accept a valid certificate issued for another host. The
  // expected name or address is set before the handshake, which does the comparison; an address is
  // matched against the certificate's IP entries, not its names.
  if (SSL_CTX_get_verify_mode(settings.tls.get()) & SSL_VERIFY_PEER) {
    const int ok = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str())
                         : SSL_set1_host(ssl_, host.c_str());
    if (ok != 1) return io_failure(openssl_error_text());
  }
  while (true) {
    // SSL_get_error also looks at the thread's error queue, so an old entry would make a plain
    // "would block" look like a failure.
    ERR_clear_error();
    const int rc = SSL_connect(ssl_);
    if (rc == 1) return {};
    const int error = SSL_get_error(ssl_, rc);
    // Either direction can be asked for, whatever step the handshake has reached, so the wait
    // follows the error code.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      if (auto ready = wait_ready(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT); !ready) return ready;
      continue;
    }
    // A certificate problem gets its specific reason here instead of the general TLS error.
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return io_failure(std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify));
    }
    return io_failure(openssl_error_text());
  }
}

// Writes all the bytes or fails. Partial writes advance the pointer: when send takes 4000 of 10000
// bytes, the next round offers the remaining 6000. After a failure part of a message may be out,
// which is why the failing paths give up the connection.
ClientResult<void> BoltConnection::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    if (fd_ < 0) return std::unexpected<std::string>("connection error");
    if (ssl_) {
      std::size_t n = 0;
      ERR_clear_error();
      const int rc = SSL_write_ex(ssl_, data, size, &n);
      if (rc == 1) {
        data += n;
        size -= n;
      } else {
        const int error = SSL_get_error(ssl_, rc);
        // TLS may need to read before it can write, so both directions are waited for.
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return io_failure(openssl_error_text());
        // A retry passes the same bytes, as TLS requires.
        if (auto ready = wait_ready(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT); !ready) return ready;
      }
    } else {
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
      // which ends the process by default.
      const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n >= 0) {
        data += n;
        size -= static_cast<std::size_t>(n);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ready = wait_ready(POLLOUT); !ready) return ready;
      } else if (errno != EINTR) {
        return io_failure(os_error_text(errno));
      }
    }
    // Asked only while bytes remain, so a write that has just finished is not turned into an
    // interrupt.
    if (size > 0 && interrupt_due()) return stopped();
  }
  return {};
}

// Adds at least one byte to the input buffer, waiting for it if need be. Unread bytes may move to
// the front first, so pointers into the buffer do not survive a call.
ClientResult<void> BoltConnection::fill() {
  if (!in_buf_) in_buf_ = std::make_unique<char[]>(kInputCapacity);
  if (in_begin_ == in_end_) {
    in_begin_ = in_end_ = 0;
  } else if (in_begin_ > 0) {
    // With unread bytes at 100 to 103, the three bytes move to offset 0 and in_end_ becomes 3,
    // which frees the rest of the buffer for the read.
    std::memmove(in_buf_.get(), in_buf_.get() + in_begin_, in_end_ - in_begin_);
    in_end_ -= in_begin_;
    in_begin_ = 0;
  }
  while (true) {
    if (fd_ < 0) return std::unexpected<std::string>("connection error");
    char* at = in_buf_.get() + in_end_;
    // This must not be zero, since a recv into no space returns 0 and would pass for a closed
    // connection. Callers come here with fewer than four unread bytes.
    const std::size_t room = kInputCapacity - in_end_;
    if (ssl_) {
      std::size_t n = 0;
      ERR_clear_error();
      const int rc = SSL_read_ex(ssl_, at, room, &n);
      if (rc == 1) {
        in_end_ += n;
        acknowledge_now();
        break;
      }
      const int error = SSL_get_error(ssl_, rc);
      // The peer has ended the TLS session in an orderly way; there is no OpenSSL error to report.
      if (error == SSL_ERROR_ZERO_RETURN) {
        broken_ = true;
        close();
        return std::unexpected<std::string>("connection error");
      }
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return io_failure(openssl_error_text());
      if (auto ready = wait_ready(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT); !ready) return ready;
    } else {
      const ssize_t n = ::recv(fd_, at, room, 0);
      if (n > 0) {
        in_end_ += static_cast<std::size_t>(n);
        acknowledge_now();
        break;
      }
      // Zero bytes means that the peer has closed its side, so errno says nothing here.
      if (n == 0) {
        broken_ = true;
        close();
        return std::unexpected<std::string>("connection error");
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ready = wait_ready(POLLIN); !ready) return ready;
      } else if (errno != EINTR) {
        return io_failure(os_error_text(errno));
      }
    }
  }
  // A peer that never stops sending is still interruptible.
  if (interrupt_due()) return stopped();
  return {};
}

void BoltConnection::acknowledge_now() {
  // Replies to pipelined requests arrive as several small writes. A server that leaves
  // Nagle's algorithm on holds each one back until the previous is acknowledged, and a
  // delayed acknowledgement would then stall every reply by tens of milliseconds; the
  // kernel turns quick acknowledgement off again by itself, so it is asked for after
  // every read.
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// Makes at least `size` unread bytes available in one piece, reading as often as that takes. It
// consumes nothing: the caller advances in_begin_. The size must fit the input buffer.
ClientResult<void> BoltConnection::need(std::size_t size) {
  while (in_end_ - in_begin_ < size)
    if (auto r = fill(); !r) return r;
  return {};
}

ClientResult<void> BoltConnection::handshake() {
  // The magic preamble, then four proposals of (range, minor, major): 5.8 down to 5.0,
  // then 4.4, then two empty slots.
  static constexpr unsigned char hello[20] = {0x60, 0x60, 0xB0, 0x17, 0, 8, 8, 5, 0, 0, 4, 4,
                                              0,    0,    0,    0,    0, 0, 0, 0};
  if (auto r = write_all(reinterpret_cast<const char*>(hello), sizeof hello); !r) return r;
  if (auto r = need(4); !r) return r;
  // The pointer stays good after in_begin_ moves on, because the buffer is not refilled before its
  // last use below.
  const unsigned char* reply = reinterpret_cast<const unsigned char*>(in_buf_.get() + in_begin_);
  in_begin_ += 4;
  // A web server answers the preamble with an HTTP status line, whose first four bytes would
  // otherwise be read as a version.
  if (std::memcmp(reply, "HTTP", 4) == 0) return out_of_step("the server does not speak Bolt");
  // The version comes with the major number last: the bytes 0, 0, 8, 5 mean 5.8.
  major_ = reply[3];
  minor_ = reply[2];
  // Four zero bytes are the server's refusal and fail here as major 0, as does a version that was
  // not offered.
  const bool accepted = (major_ == 5 && minor_ <= 8) || (major_ == 4 && minor_ == 4);
  if (!accepted) return out_of_step("the server accepts none of the offered Bolt versions");
  return {};
}

// Sends the greeting and the credentials in the form the agreed version expects, then reads one
// reply for each request sent.
ClientResult<void> BoltConnection::authenticate(const ConnectionSettings& settings) {
  Map auth{{"scheme", "basic"}, {"principal", settings.user}, {"credentials", settings.password}};
  Map extra{{"user_agent", kUserAgent}};
  // From 5.1 on the credentials travel in a LOGON of their own; 5.0 and 4.4 take them inside
  // HELLO.
  const bool separate_logon = major_ == 5 && minor_ >= 1;
  if (major_ == 5 && minor_ >= 3)
    extra.emplace_back("bolt_agent", Map{{"product", kUserAgent}, {"language", "C++"}});
  // Asks a 4.4 server for the UTC-based encoding of date-times, which version 5 uses without being
  // asked.
  if (major_ == 4) extra.emplace_back("patch_bolt", List{"utc"});
  if (!separate_logon)
    for (auto& entry : auth) extra.push_back(entry);
  // HELLO and LOGON go out together; a failed HELLO makes the server ignore the LOGON.
  if (auto r = queue(kHello, List{std::move(extra)}); !r) return r;
  if (separate_logon)
    if (auto r = queue(kLogon, List{std::move(auth)}); !r) return r;
  for (const char* name : {"HELLO", "LOGON"}) {
    // When the credentials went inside HELLO there is no second reply, and reading one would break
    // the connection.
    if (awaiting_.empty()) break;
    auto reply = next_reply();
    if (!reply) return std::unexpected(std::move(reply.error()));
    // A refusal gives up the connection, so the reply still owed to a LOGON after a failed HELLO
    // need not be read.
    if (reply->tag != kSuccess)
      return out_of_step(reply->tag == kFailure ? failure_text(*reply)
                                                : "unexpected response for " + std::string(name) + ": " +
                                                      render_reply(*reply));
  }
  return {};
}

// Packs one request and appends it to `out` in chunks. Packing and the size check come first, on a
// separate body, so a request that fails leaves the requests already in `out` untouched.
ClientResult<void> encode_request(std::uint8_t tag, List fields, std::string& out, std::size_t max_body) {
  std::string body;
  if (auto r = pack(Value(Structure{tag, std::move(fields)}), body); !r) return r;
  if (body.size() > max_body) return std::unexpected<std::string>(kMessageTooLargeText);
  // A chunk's length has two bytes, high byte first, so it holds at most 65535 bytes. A body of
  // 70000 bytes becomes one chunk headed FF FF and one of 4465 bytes headed 11 71.
  for (std::size_t pos = 0; pos < body.size(); pos += 0xFFFF) {
    const std::size_t n = std::min<std::size_t>(0xFFFF, body.size() - pos);
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
    out.append(body, pos, n);
  }
  // A chunk of length zero ends the message.
  out.append(2, '\0');
  return {};
}

std::uint64_t test_only::sent_request_count(std::uint8_t tag) { return sent_requests[tag].load(std::memory_order_relaxed); }

// Encodes a request without sending it. The tag enters both queues only once encoding has
// succeeded: unsent_ is emptied by flush(), while awaiting_ keeps the tag until the final reply is
// read.
ClientResult<void> BoltConnection::queue(std::uint8_t tag, List fields) {
  if (broken_) return std::unexpected<std::string>("connection error");
  if (auto r = encode_request(tag, std::move(fields), out_); !r) return r;
  unsent_.push_back(tag);
  awaiting_.push_back(tag);
  // While a RESET is awaited, next_reply() accepts IGNORED for the requests ahead of it.
  if (tag == kReset) ++resets_awaited_;
  return {};
}

// Writes all queued requests in one go. next_reply() calls it, so a caller needs it only to send
// before it is ready to read.
ClientResult<void> BoltConnection::flush() {
  if (broken_) return std::unexpected<std::string>("connection error");
  if (out_.empty()) return {};
  // Bytes that arrived while no reply was due answer no request.
  if (awaiting_.size() == unsent_.size() && in_end_ > in_begin_)
    return out_of_step("the server sent a message that no request asked for");
  if (auto r = write_all(out_.data(), out_.size()); !r) return r;
  // Counted only after the whole buffer has been written.
  for (const std::uint8_t tag : unsent_) sent_requests[tag].fetch_add(1, std::memory_order_relaxed);
  unsent_.clear();
  out_.clear();
  return {};
}

// Joins the chunks of one message into body_ and decodes it. It checks only that the message is a
// structure; whether it fits the request is for next_reply() to judge.
ClientResult<Reply> BoltConnection::read_message() {
  body_.clear();
  while (true) {
    if (auto r = need(2); !r) return std::unexpected(std::move(r.error()));
    const auto* header = reinterpret_cast<const unsigned char*>(in_buf_.get() + in_begin_);
    // The high byte comes first: 01 02 announces 258 bytes. The length is taken out before the
    // header is consumed, because a later refill may overwrite it.
    const std::size_t n = (static_cast<std::size_t>(header[0]) << 8) | header[1];
    in_begin_ += 2;
    if (n == 0) {
      if (body_.empty()) continue;  // a keep-alive between messages
      break;
    }
    // Checked on the announced length, before any byte of the chunk is stored.
    if (body_.size() + n > kMaxBoltMessageBytes) return out_of_step(kMessageTooLargeText);
    // A chunk is read in pieces as it arrives; the body grows only by bytes received.
    std::size_t left = n;
    while (left > 0) {
      if (in_begin_ == in_end_)
        if (auto r = fill(); !r) return std::unexpected(std::move(r.error()));
      const std::size_t take = std::min(left, in_end_ - in_begin_);
      body_.append(in_buf_.get() + in_begin_, take);
      in_begin_ += take;
      left -= take;
    }
  }
  auto value = unpack(body_);
  // No large buffer stays with an idle connection.
  if (body_.capacity() > 4 * kInputCapacity) std::string().swap(body_);
  if (!value) return out_of_step(std::move(value.error()));
  Structure* message = std::get_if<Structure>(&value->v);
  if (!message) return out_of_step("a Bolt message is not a structure");
  return Reply{message->tag, std::move(message->fields)};
}

// Reads one reply and checks that it can answer the oldest awaited request. A FAILURE from the
// server is returned as a normal reply; the error result means that the connection is no longer
// usable.
ClientResult<Reply> BoltConnection::next_reply() {
  if (broken_) return std::unexpected<std::string>("connection error");
  if (awaiting_.empty()) return out_of_step("a reply was read where none was due");
  // The request must be on its way before its reply is waited for, or the wait would have nothing
  // to end it.
  if (auto r = flush(); !r) return std::unexpected(std::move(r.error()));
  auto reply = read_message();
  if (!reply) return reply;
  const std::uint8_t request = awaiting_.front();
  bool in_step = well_formed(*reply);
  if (in_step) {
    if (request == kReset) {
      in_step = reply->tag == kSuccess;
    } else if (reply->tag == kIgnored) {
      // The server ignores requests after a failure, and those still queued before a RESET.
      in_step = failed_ || resets_awaited_ > 0;
    } else if (failed_) {
      // After a FAILURE nothing but IGNORED may come until the RESET is answered.
      in_step = false;
    } else if (reply->tag == kRecord) {
      // Records belong to a PULL alone.
      in_step = request == kPull;
    } else if (reply->tag == kSuccess) {
      // Only a RUN's summary names the result's fields: a reply shifted by one is caught.
      in_step = (request == kRun) == has_fields_entry(*reply);
    }
  }
  if (!in_step)
    return out_of_step("unexpected response for " + std::string(request_name(request)) + ": " +
                       render_reply(*reply));
  if (reply->tag == kFailure) failed_ = true;
  // A record leaves its request at the front, as more may follow. A PULL that yields two records
  // takes three calls, and the summary read by the third removes it.
  if (reply->tag != kRecord) {
    awaiting_.pop_front();
    if (request == kReset) {
      --resets_awaited_;
      // For RUN, PULL and RESET where the RUN fails, the replies are FAILURE, IGNORED and SUCCESS,
      // and the last one makes the connection usable for new work.
      failed_ = false;
    }
  }
  return reply;
}

// Sends a request and returns its first reply. For a PULL that may be a record, and the caller
// reads the rest with next_reply(). If a dropped reply was a FAILURE, this request's own answer is
// IGNORED.
ClientResult<Reply> BoltConnection::request(std::uint8_t tag, List fields) {
  if (auto r = queue(tag, std::move(fields)); !r) return std::unexpected(std::move(r.error()));
  while (awaiting_.size() > 1)  // replies still owed to earlier requests are read and dropped
    if (auto dropped = next_reply(); !dropped) return dropped;
  return next_reply();
}

// Queues a RESET and reads everything still owed, its own reply included. On success no reply is
// outstanding and an earlier failure is forgotten; the replies in between are dropped, even
// failures.
ClientResult<void> BoltConnection::reset() {
  if (auto r = queue(kReset, {}); !r) return r;
  while (!awaiting_.empty())
    if (auto reply = next_reply(); !reply) return std::unexpected(std::move(reply.error()));
  return {};
}

// Tells, without waiting, whether an idle connection can take new requests. Any other finding
// closes it, so false is final.
bool BoltConnection::quiet() {
  if (broken_ || fd_ < 0) return false;
  // A reply still owed, or bytes already buffered, would be taken for the answer to the next
  // request.
  if (!awaiting_.empty() || in_end_ > in_begin_) {
    (void)out_of_step("");
    return false;
  }
  if (ssl_) {
    // TLS records that carry no data (session tickets) are consumed here.
    char byte = 0;
    std::size_t n = 0;
    ERR_clear_error();
    const int rc = SSL_read_ex(ssl_, &byte, 1, &n);
    // Only "nothing to read yet" counts as quiet. A byte that was read is data nobody asked for,
    // and since it has been consumed the stream could not be followed any further.
    if (rc == 1 || SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ) {
      ERR_clear_error();
      (void)out_of_step("");
      return false;
    }
    return true;
  }
  char byte = 0;
  // Peeking leaves the stream as it is. A result of 0 means that the peer has closed and 1 that it
  // sent something unasked; neither is quiet.
  const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  (void)out_of_step("");
  return false;
}

}  // namespace kiv::bolt
