#include "call_lock.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"

using kivpy::CallLock;

namespace {

// Stand-ins for the interpreter's hooks: they count how often a wait gave up the lock and
// took it back, and a test decides when the interrupt check answers true.
std::atomic<int> g_let_go{0}, g_taken_back{0};
std::atomic<bool> g_stop{false};

void* count_let_go() {
  g_let_go.fetch_add(1);
  return nullptr;
}
void count_take_back(void*) { g_taken_back.fetch_add(1); }
bool stop_requested() { return g_stop.load(); }

// Every test is bounded in time: a lock that never comes back ends the run by SIGALRM.
class CallLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::alarm(60);
    g_let_go = 0;
    g_taken_back = 0;
    g_stop = false;
    kiv::set_wait_hooks({&count_let_go, &count_take_back});
    kiv::set_interrupt_check(&stop_requested);
  }
  void TearDown() override {
    kiv::set_interrupt_check(nullptr);
    kiv::set_wait_hooks({});
    ::alarm(0);
  }

  // Returns once another thread sleeps in a wait for the lock.
  static void until_a_thread_waits() {
    while (g_let_go.load() == 0) std::this_thread::yield();
  }
};

TEST_F(CallLockTest, TheHolderEntersAgainAndAnotherThreadWaitsUntilItLeavesForGood) {
  CallLock lock;
  ASSERT_TRUE(lock.enter());
  ASSERT_TRUE(lock.enter());  // a call of the same thread inside the first
  std::atomic<bool> entered{false};
  std::thread other([&] {
    ASSERT_TRUE(lock.enter());
    entered = true;
    lock.leave();
  });
  until_a_thread_waits();
  lock.leave();
  EXPECT_FALSE(entered.load());  // the outer call still holds it
  lock.leave();
  other.join();
  EXPECT_TRUE(entered.load());
  // Uncontended entries never gave the interpreter lock up; the waiter gave it up and took
  // it back once per try.
  EXPECT_GE(g_let_go.load(), 1);
  EXPECT_EQ(g_let_go.load(), g_taken_back.load());
}

TEST_F(CallLockTest, TheInterruptCheckEndsAWaitAndTheLockStaysWithItsHolder) {
  CallLock lock;
  ASSERT_TRUE(lock.enter());
  bool waited = true;
  std::thread other([&] { waited = lock.enter(); });
  until_a_thread_waits();
  g_stop = true;
  other.join();
  EXPECT_FALSE(waited);
  g_stop = false;
  lock.leave();
  // The interrupted thread took nothing: the next thread enters at once.
  std::thread next([&] {
    EXPECT_TRUE(lock.enter());
    lock.leave();
  });
  next.join();
}

TEST_F(CallLockTest, CallsOfManyThreadsRunOneAtATime) {
  CallLock lock;
  constexpr int kThreads = 4, kCalls = 2000;
  int inside = 0, most_inside = 0;  // written only while the lock is held
  long total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(lock.enter());
        ++inside;
        most_inside = std::max(most_inside, inside);
        ASSERT_TRUE(lock.enter());  // nested, as a callback's call would be
        ++total;
        lock.leave();
        --inside;
        lock.leave();
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(total, long{kThreads} * kCalls);
  EXPECT_EQ(most_inside, 1);
}

}  // namespace
