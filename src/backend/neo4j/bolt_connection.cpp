#include "backend/neo4j/bolt_connection.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "backend/persisted/json_writer.hpp"

namespace kiv::bolt {
namespace {

// Request signatures.
constexpr std::uint8_t kHello = 0x01, kGoodbye = 0x02, kLogon = 0x6A, kReset = 0x0F;

// The name this client gives the server.
constexpr char kUserAgent[] = "kiv-bolt/1.0";

std::string os_error_text(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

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

const std::string* text_entry(const Reply& reply, std::string_view key) {
  if (reply.fields.empty()) return nullptr;
  const Map* meta = reply.fields[0].get_if<Map>();
  if (!meta) return nullptr;
  const Value* v = map_find(*meta, key);
  return v ? v->get_if<std::string>() : nullptr;
}

}  // namespace

ClientResult<std::shared_ptr<SSL_CTX>> make_tls_context(Encryption encryption) {
  if (encryption == Encryption::None) return std::shared_ptr<SSL_CTX>();
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
  if (!ctx) return std::unexpected<std::string>("an IO error occurred: " + openssl_error_text());
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  if (encryption == Encryption::Verified) {
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1)
      return std::unexpected<std::string>("an IO error occurred: " + openssl_error_text());
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  }
  return ctx;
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

std::string failure_text(const Reply& reply) {
  // Servers of protocol 5.7 and later name the status code "neo4j_code".
  const std::string* code = text_entry(reply, "neo4j_code");
  if (!code) code = text_entry(reply, "code");
  const std::string* message = text_entry(reply, "message");
  return "Neo4j error `" + (code ? *code : std::string()) + "`: " + (message ? *message : std::string());
}

BoltConnection::~BoltConnection() {
  if (fd_ >= 0 && !broken_) (void)send(kGoodbye, {});
  close();
}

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

std::unexpected<std::string> BoltConnection::io_failure(std::string text) {
  broken_ = true;
  return std::unexpected<std::string>("an IO error occurred: " + text);
}

ClientResult<std::unique_ptr<BoltConnection>> BoltConnection::open(const ConnectionSettings& settings) {
  std::unique_ptr<BoltConnection> conn(new BoltConnection());
  if (auto r = conn->connect(settings); !r) return std::unexpected(std::move(r.error()));
  if (auto r = conn->handshake(); !r) return std::unexpected(std::move(r.error()));
  if (auto r = conn->authenticate(settings); !r) return std::unexpected(std::move(r.error()));
  return conn;
}

ClientResult<void> BoltConnection::connect(const ConnectionSettings& settings) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(settings.address.port);
  if (const int rc = getaddrinfo(settings.address.host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return io_failure(rc == EAI_SYSTEM ? os_error_text(errno) : std::string(gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
  int last_error = ECONNREFUSED;
  for (addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    int rc;
    do rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      fd_ = fd;
      break;
    }
    last_error = errno;
    ::close(fd);
  }
  if (fd_ < 0) return io_failure(os_error_text(last_error));
  const int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  if (!settings.tls) return {};
  ssl_ = SSL_new(settings.tls.get());
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return io_failure(openssl_error_text());
  const std::string& host = settings.address.host;
  in_addr v4{};
  in6_addr v6{};
  const bool is_ip = inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
  if (!is_ip) SSL_set_tlsext_host_name(ssl_, host.c_str());
  if (SSL_CTX_get_verify_mode(settings.tls.get()) & SSL_VERIFY_PEER) {
    const int ok = is_ip ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str())
                         : SSL_set1_host(ssl_, host.c_str());
    if (ok != 1) return io_failure(openssl_error_text());
  }
  if (SSL_connect(ssl_) != 1) {
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
      ERR_clear_error();
      return io_failure(std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify));
    }
    return io_failure(openssl_error_text());
  }
  return {};
}

ClientResult<void> BoltConnection::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    if (ssl_) {
      const int n = SSL_write(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (n <= 0) return io_failure(openssl_error_text());
      data += n;
      size -= static_cast<std::size_t>(n);
    } else {
      const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return io_failure(os_error_text(errno));
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  return {};
}

ClientResult<void> BoltConnection::read_exact(char* data, std::size_t size) {
  while (size > 0) {
    if (ssl_) {
      const int n = SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      if (n <= 0) {
        if (SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN) {
          broken_ = true;
          return std::unexpected<std::string>("connection error");
        }
        return io_failure(openssl_error_text());
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    } else {
      const ssize_t n = ::recv(fd_, data, size, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return io_failure(os_error_text(errno));
      }
      if (n == 0) {
        broken_ = true;
        return std::unexpected<std::string>("connection error");
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }
  return {};
}

ClientResult<void> BoltConnection::handshake() {
  // The magic preamble, then four proposals of (range, minor, major): 5.8 down to 5.0,
  // then 4.4, then two empty slots.
  static constexpr unsigned char hello[20] = {0x60, 0x60, 0xB0, 0x17, 0, 8, 8, 5, 0, 0, 4, 4,
                                              0,    0,    0,    0,    0, 0, 0, 0};
  if (auto r = write_all(reinterpret_cast<const char*>(hello), sizeof hello); !r) return r;
  unsigned char reply[4];
  if (auto r = read_exact(reinterpret_cast<char*>(reply), sizeof reply); !r) return r;
  if (std::memcmp(reply, "HTTP", 4) == 0) {
    broken_ = true;
    return std::unexpected<std::string>("the server does not speak Bolt");
  }
  major_ = reply[3];
  minor_ = reply[2];
  const bool accepted = (major_ == 5 && minor_ <= 8) || (major_ == 4 && minor_ == 4);
  if (!accepted) {
    broken_ = true;
    return std::unexpected<std::string>("the server accepts none of the offered Bolt versions");
  }
  return {};
}

ClientResult<void> BoltConnection::authenticate(const ConnectionSettings& settings) {
  Map auth{{"scheme", "basic"}, {"principal", settings.user}, {"credentials", settings.password}};
  Map extra{{"user_agent", kUserAgent}};
  const bool separate_logon = major_ == 5 && minor_ >= 1;
  if (major_ == 5 && minor_ >= 3)
    extra.emplace_back("bolt_agent", Map{{"product", kUserAgent}, {"language", "C++"}});
  if (major_ == 4) extra.emplace_back("patch_bolt", List{"utc"});
  if (!separate_logon)
    for (auto& entry : auth) extra.push_back(entry);
  auto hello = request(kHello, List{std::move(extra)});
  if (!hello) return std::unexpected(std::move(hello.error()));
  if (hello->tag != kSuccess) {
    broken_ = true;
    return std::unexpected(hello->tag == kFailure ? failure_text(*hello)
                                                  : "unexpected response for HELLO: " + render_reply(*hello));
  }
  if (!separate_logon) return {};
  auto logon = request(kLogon, List{std::move(auth)});
  if (!logon) return std::unexpected(std::move(logon.error()));
  if (logon->tag != kSuccess) {
    broken_ = true;
    return std::unexpected(logon->tag == kFailure ? failure_text(*logon)
                                                  : "unexpected response for LOGON: " + render_reply(*logon));
  }
  return {};
}

ClientResult<void> BoltConnection::send(std::uint8_t tag, List fields) {
  if (broken_) return std::unexpected<std::string>("connection error");
  std::string body;
  if (auto r = pack(Value(Structure{tag, std::move(fields)}), body); !r) return r;
  out_.clear();
  for (std::size_t pos = 0; pos < body.size(); pos += 0xFFFF) {
    const std::size_t n = std::min<std::size_t>(0xFFFF, body.size() - pos);
    out_.push_back(static_cast<char>(n >> 8));
    out_.push_back(static_cast<char>(n & 0xFF));
    out_.append(body, pos, n);
  }
  out_.append(2, '\0');
  return write_all(out_.data(), out_.size());
}

ClientResult<Reply> BoltConnection::receive() {
  if (broken_) return std::unexpected<std::string>("connection error");
  std::string body;
  while (true) {
    unsigned char header[2];
    if (auto r = read_exact(reinterpret_cast<char*>(header), 2); !r) return std::unexpected(std::move(r.error()));
    const std::size_t n = (static_cast<std::size_t>(header[0]) << 8) | header[1];
    if (n == 0) {
      if (body.empty()) continue;  // a keep-alive between messages
      break;
    }
    const std::size_t at = body.size();
    body.resize(at + n);
    if (auto r = read_exact(body.data() + at, n); !r) return std::unexpected(std::move(r.error()));
  }
  auto value = unpack(body);
  if (!value) {
    broken_ = true;
    return std::unexpected(std::move(value.error()));
  }
  Structure* message = std::get_if<Structure>(&value->v);
  if (!message) {
    broken_ = true;
    return std::unexpected<std::string>("a Bolt message is not a structure");
  }
  return Reply{message->tag, std::move(message->fields)};
}

ClientResult<Reply> BoltConnection::request(std::uint8_t tag, List fields) {
  if (auto r = send(tag, std::move(fields)); !r) return std::unexpected(std::move(r.error()));
  return receive();
}

ClientResult<Reply> BoltConnection::request_streaming(std::uint8_t tag, List fields, std::deque<List>& records) {
  if (auto r = send(tag, std::move(fields)); !r) return std::unexpected(std::move(r.error()));
  while (true) {
    auto reply = receive();
    if (!reply || reply->tag != kRecord) return reply;
    List row;
    if (!reply->fields.empty())
      if (List* data = std::get_if<List>(&reply->fields[0].v)) row = std::move(*data);
    records.push_back(std::move(row));
  }
}

ClientResult<void> BoltConnection::reset() {
  auto reply = request(kReset, {});
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->tag != kSuccess) {
    broken_ = true;
    return std::unexpected<std::string>("unexpected response for RESET: " + render_reply(*reply));
  }
  return {};
}

}  // namespace kiv::bolt
