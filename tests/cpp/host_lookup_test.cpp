// The Bolt client's host lookup: it answers as getaddrinfo does, and a lookup that the
// resolver does not answer is left by its caller when the interrupt check says so (its
// answer freed when it comes), or waited for when the check says nothing.
#include "backend/neo4j/host_lookup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"

namespace kiv::bolt {
namespace {

// The addresses of a list (family, socket type, address bytes), as comparable texts.
std::vector<std::string> address_bytes(const addrinfo* list) {
  std::vector<std::string> out;
  for (const addrinfo* a = list; a; a = a->ai_next)
    out.push_back(std::to_string(a->ai_family) + "/" + std::to_string(a->ai_socktype) + "/" +
                  std::string(reinterpret_cast<const char*>(a->ai_addr), a->ai_addrlen));
  return out;
}

// A resolver that answers only once a test lets it: then as getaddrinfo does for 127.0.0.1.
std::mutex g_gate_mutex;
std::condition_variable g_gate_opened;
bool g_gate_open = false;
std::atomic<int> g_resolver_calls{0};

int gated_resolver(const char*, const char* port, const addrinfo* hints, addrinfo** found) {
  g_resolver_calls.fetch_add(1);
  std::unique_lock lock(g_gate_mutex);
  g_gate_opened.wait(lock, [] { return g_gate_open; });
  return getaddrinfo("127.0.0.1", port, hints, found);
}

void open_gate() {
  std::lock_guard lock(g_gate_mutex);
  g_gate_open = true;
  g_gate_opened.notify_all();
}

// A resolver that fails at once with the code a test sets.
std::atomic<int> g_failure_code{0};
int failing_resolver(const char*, const char*, const addrinfo*, addrinfo**) {
  errno = ENOMEM;
  return g_failure_code.load();
}

// Stand-ins for the interpreter's hooks: a wait's let-go and take-back are counted, and a
// test decides from which check on the interrupt check answers true (0: never).
std::atomic<int> g_let_go{0}, g_taken_back{0}, g_checks{0}, g_stop_at{0};
void* lookup_let_go() {
  g_let_go.fetch_add(1);
  return nullptr;
}
void lookup_take_back(void*) { g_taken_back.fetch_add(1); }
bool lookup_stop_requested() {
  const int check = g_checks.fetch_add(1) + 1;
  return g_stop_at.load() != 0 && check >= g_stop_at.load();
}

// Every test is bounded in time: a lookup that never returns ends the run by SIGALRM.
class HostLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::alarm(60);
    g_let_go = 0;
    g_taken_back = 0;
    g_checks = 0;
    g_stop_at = 0;
    g_resolver_calls = 0;
    g_gate_open = false;
    set_wait_hooks({&lookup_let_go, &lookup_take_back});
    set_interrupt_check(&lookup_stop_requested);
  }
  void TearDown() override {
    open_gate();
    // Every lookup thread has ended (and freed what it was left) before the next test.
    while (test_only::lookup_threads_running() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    test_only::set_resolver(nullptr);
    set_interrupt_check(nullptr);
    set_wait_hooks({});
    ::alarm(0);
  }
};

TEST_F(HostLookupTest, AnswersAsGetaddrinfoDoes) {
  struct Case {
    const char* host;
    const char* port;
  };
  for (const Case& c : {Case{"localhost", "7687"}, Case{"127.0.0.1", "7687"}, Case{"::1", "1"},
                        Case{"localhost", "no-such-service"}}) {
    SCOPED_TRACE(std::string(c.host) + " " + c.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* expected = nullptr;
    const int code = getaddrinfo(c.host, c.port, &hints, &expected);
    auto got = look_up_host(c.host, c.port);
    if (code != 0) {
      ASSERT_FALSE(got);
      EXPECT_FALSE(got.error().interrupted);
      EXPECT_EQ(got.error().code, code);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(address_bytes(got->get()), address_bytes(expected));
      freeaddrinfo(expected);
    }
  }
  // Every wait that let the interpreter lock go took it back.
  EXPECT_EQ(g_let_go.load(), g_taken_back.load());
}

TEST_F(HostLookupTest, AResolversFailureComesBackWithItsCode) {
  test_only::set_resolver(&failing_resolver);
  for (const int code : {EAI_AGAIN, EAI_NONAME, EAI_FAIL, EAI_SYSTEM}) {
    g_failure_code = code;
    auto got = look_up_host("name.test", "7687");
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().interrupted);
    EXPECT_EQ(got.error().code, code);
    if (code == EAI_SYSTEM) {
      EXPECT_EQ(got.error().os_error, ENOMEM);
    }
  }
}

TEST_F(HostLookupTest, TheInterruptCheckEndsAWaitForAnUnansweredLookup) {
  test_only::set_resolver(&gated_resolver);
  g_stop_at = 2;
  auto got = look_up_host("name.test", "7687");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().interrupted);
  EXPECT_EQ(g_checks.load(), 2);
  EXPECT_EQ(g_let_go.load(), g_taken_back.load());
  // The lookup is still out; its answer, when it comes, is freed by its own thread (a
  // leak here shows in the sanitizer build). TearDown waits for that thread to end.
  EXPECT_EQ(test_only::lookup_threads_running(), 1);
}

TEST_F(HostLookupTest, WithoutAnInterruptTheCallerWaitsForTheAnswer) {
  test_only::set_resolver(&gated_resolver);
  std::thread opener([] {
    // Once the caller has asked the check a few times, the resolver answers.
    while (g_checks.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    open_gate();
  });
  auto got = look_up_host("name.test", "7687");
  opener.join();
  ASSERT_TRUE(got);
  EXPECT_GE(g_checks.load(), 3);
  EXPECT_EQ(g_resolver_calls.load(), 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* expected = nullptr;
  ASSERT_EQ(getaddrinfo("127.0.0.1", "7687", &hints, &expected), 0);
  EXPECT_EQ(address_bytes(got->get()), address_bytes(expected));
  freeaddrinfo(expected);
  EXPECT_EQ(g_let_go.load(), g_taken_back.load());
}

}  // namespace
}  // namespace kiv::bolt
