// The Bolt client against a scripted peer in a child process: a reply out of step closes
// the connection, and an interrupt check stops a wait on a silent peer. Each child ends
// itself after a few seconds, so no wait of the client can outlast it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "backend/neo4j/connection_pool.hpp"
#include "backend/neo4j/neo4j_backend.hpp"
#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"

namespace kiv {
namespace {

using bolt::List;
using bolt::Map;
using bolt::Structure;

std::string message(std::uint8_t tag, List fields) {
  std::string body;
  EXPECT_TRUE(bolt::pack(bolt::Value(Structure{tag, std::move(fields)}), body));
  std::string out;
  out.push_back(static_cast<char>(body.size() >> 8));
  out.push_back(static_cast<char>(body.size() & 0xFF));
  return out + body + std::string(2, '\0');
}

std::string success(Map meta = {}) { return message(bolt::kSuccess, List{std::move(meta)}); }

bool read_exact(int fd, std::size_t n) {
  char buffer[256];
  while (n > 0) {
    const ssize_t got = ::read(fd, buffer, std::min(n, sizeof buffer));
    if (got <= 0) return false;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads one request message (its chunks up to the empty one).
bool read_request(int fd) {
  while (true) {
    unsigned char header[2];
    if (::read(fd, header, 2) != 2) return false;
    const std::size_t n = (header[0] << 8) | header[1];
    if (n == 0) return true;
    if (!read_exact(fd, n)) return false;
  }
}

// A peer in a child process: it accepts one connection and runs `script` on it.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::function<void(int)> script) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    child_ = fork();
    if (child_ == 0) {
      alarm(5);
      const int fd = ::accept(listener_, nullptr, nullptr);
      script(fd);
      _exit(0);
    }
    ::close(listener_);
  }
  ~ScriptedPeer() {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  std::string uri() const { return "bolt://127.0.0.1:" + std::to_string(port_); }

 private:
  int listener_ = -1;
  int port_ = 0;
  pid_t child_ = -1;
};

// Handshake (Bolt 5.4), HELLO and LOGON answered.
bool greet(int fd) {
  if (!read_exact(fd, 20) || ::write(fd, "\x00\x00\x04\x05", 4) != 4) return false;
  for (int i = 0; i < 2; ++i)
    if (!read_request(fd)) return false;
  const std::string replies = success() + success();
  return ::write(fd, replies.data(), replies.size()) == static_cast<ssize_t>(replies.size());
}

// A request whose body is over the limit is refused before it is queued: nothing is
// appended to what the connection would write. The limit is kMaxBoltMessageBytes for a
// connection; a small one stands in for it here.
TEST(BoltConnection, ARequestOverTheMessageLimitIsRefusedBeforeItIsQueued) {
  std::string body;
  ASSERT_TRUE(bolt::pack(bolt::Value(Structure{bolt::request::kRun, List{std::string(1000, 'a'), Map{}, Map{}}}), body));
  for (const std::size_t limit : {body.size() - 1, body.size()}) {
    std::string out = "queued";
    auto encoded = bolt::encode_request(bolt::request::kRun, List{std::string(1000, 'a'), Map{}, Map{}}, out, limit);
    if (limit < body.size()) {
      ASSERT_FALSE(encoded);
      EXPECT_EQ(encoded.error(), "a Bolt message is larger than 256 MiB");
      EXPECT_EQ(out, "queued");
    } else {
      ASSERT_TRUE(encoded);
      EXPECT_EQ(out.size(), 6 + 2 + body.size() + 2);  // one chunk, then the end marker
    }
  }
}

TEST(BoltConnection, AReplyOutOfStepClosesTheConnection) {
  // BEGIN is answered, then the RUN gets a RECORD before its SUCCESS.
  ScriptedPeer peer([](int fd) {
    if (!greet(fd)) return;
    for (int i = 0; i < 3; ++i)
      if (!read_request(fd)) return;  // BEGIN, RUN, PULL
    const std::string replies = success() + message(bolt::kRecord, List{List{1}}) +
                                success(Map{{"fields", List{"x"}}}) + message(bolt::kRecord, List{List{1}}) +
                                success(Map{{"has_more", false}});
    (void)!::write(fd, replies.data(), replies.size());
    sleep(5);
  });
  auto backend = neo4j_connect(peer.uri(), "neo4j", "secret");
  ASSERT_TRUE(backend);
  auto rows = neo4j_execute_query(*backend, "RETURN 1", GraphValue::object({}));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().display(), "backend error: Neo4j error: unexpected response for RUN: RECORD [1]");
  EXPECT_EQ(backend->pool().test_only_lent(), 0u);
  EXPECT_EQ(backend->pool().test_only_idle(), 0u);  // closed, never parked
}

// A statement that fails leaves its transaction on the server: the server IGNOREs the
// ROLLBACK, and only a RESET ends it. The connection is reset as it is given back; it is
// parked when the RESET succeeds and closed when it fails.
TEST(BoltConnection, AConnectionThatReadAFailureIsResetBeforeItIsParked) {
  struct Case {
    std::string reset_reply;
    std::size_t parked;
  };
  const Case cases[] = {{success(), 1}, {message(bolt::kFailure, List{Map{{"code", "Neo.X"}}}), 0}};
  for (const Case& c : cases) {
    ScriptedPeer peer([&c](int fd) {
      if (!greet(fd)) return;
      for (int i = 0; i < 3; ++i)
        if (!read_request(fd)) return;  // BEGIN, RUN, PULL
      const std::string failed = success() + message(bolt::kFailure, List{Map{{"code", "Neo.X"}}}) +
                                 message(bolt::kIgnored, List{});
      if (::write(fd, failed.data(), failed.size()) != static_cast<ssize_t>(failed.size())) return;
      if (!read_request(fd)) return;  // ROLLBACK
      const std::string ignored = message(bolt::kIgnored, List{});
      if (::write(fd, ignored.data(), ignored.size()) != static_cast<ssize_t>(ignored.size())) return;
      if (!read_request(fd)) return;  // RESET
      (void)!::write(fd, c.reset_reply.data(), c.reset_reply.size());
      sleep(5);
    });
    auto backend = neo4j_connect(peer.uri(), "neo4j", "secret");
    ASSERT_TRUE(backend);
    const std::uint64_t resets = bolt::test_only::sent_request_count(bolt::request::kReset);
    auto tx = backend->begin();
    ASSERT_TRUE(tx);
    EXPECT_FALSE(tx->execute(Neo4jQuery{"RETURN 1", GraphValue::object({})}));
    auto rolled_back = std::move(*tx).rollback();
    ASSERT_FALSE(rolled_back);
    EXPECT_EQ(rolled_back.error().display(), "backend error: Neo4j error: unexpected response for ROLLBACK: IGNORED");
    EXPECT_EQ(bolt::test_only::sent_request_count(bolt::request::kReset), resets + 1);
    EXPECT_EQ(backend->pool().test_only_lent(), 0u);
    EXPECT_EQ(backend->pool().test_only_idle(), c.parked);
  }
}

std::atomic<int> checks{0};

TEST(BoltConnection, AnInterruptCheckStopsAWaitOnASilentPeer) {
  ScriptedPeer peer([](int) { sleep(5); });  // accepts, never answers
  auto backend = neo4j_connect(peer.uri(), "neo4j", "secret");
  ASSERT_TRUE(backend);
  checks = 0;
  set_interrupt_check([] { return ++checks >= 3; });
  auto rows = neo4j_execute_query(*backend, "RETURN 1", GraphValue::object({}));
  set_interrupt_check(nullptr);
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error().display(), std::string("backend error: Neo4j error: ") + kInterruptedText);
  EXPECT_TRUE(is_interruption(rows.error()));
  EXPECT_GE(checks.load(), 3);
  EXPECT_EQ(backend->pool().test_only_lent(), 0u);
  EXPECT_EQ(backend->pool().test_only_idle(), 0u);
}


// The interrupt check runs the interpreter's signal handlers, which may use the session
// again (its pool included): it is asked with no lock of the pool held. The wait gives the
// interpreter lock up and takes it back with no lock of the pool held either, since a
// thread holding the interpreter lock may be giving a connection back. The hooks here take
// the pool's lock each time. The wait runs in a child with a deadline, so that a check or
// hook made under the lock fails the test, not hangs it.
std::shared_ptr<bolt::ConnectionPool> g_pool;
std::atomic<int> g_pool_checks{0}, g_pool_let_go{0}, g_pool_taken_back{0};

TEST(BoltConnection, APoolWaitAsksTheInterruptCheckWithoutItsLock) {
  ScriptedPeer peer([](int fd) {
    if (greet(fd)) sleep(5);
  });
  const pid_t child = fork();
  if (child == 0) {
    auto address = bolt::parse_bolt_uri(peer.uri());
    if (!address) _exit(2);
    g_pool = std::make_shared<bolt::ConnectionPool>(bolt::ConnectionSettings{*address, nullptr, "neo4j", "pw"}, 1);
    auto lent = g_pool->acquire();  // the pool's only connection
    if (!lent) _exit(3);
    set_interrupt_check([] { return g_pool->test_only_lent() == 1 && ++g_pool_checks >= 2; });
    // Each hook takes the pool's lock, as a thread that gives a connection back would.
    set_wait_hooks({[]() -> void* {
                      (void)g_pool->test_only_lent();
                      ++g_pool_let_go;
                      return nullptr;
                    },
                    [](void*) {
                      (void)g_pool->test_only_idle();
                      ++g_pool_taken_back;
                    }});
    auto waited = g_pool->acquire();
    if (g_pool_let_go < 2 || g_pool_let_go != g_pool_taken_back) _exit(5);
    _exit(!waited && waited.error() == kInterruptedText ? 0 : 4);
  }
  int status = 0;
  for (int i = 0; i < 200 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(50000);
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the pool's wait did not end: the check or a hook ran under the pool's lock";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kiv
