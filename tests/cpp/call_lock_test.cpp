#include "call_lock.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"
#include "fork_generation.hpp"

using kivpy::CallLock;
using Entry = kivpy::CallLock::Entry;

namespace {

// Stand-ins for the interpreter's hooks: they count how often a wait gave up the lock and
// took it back, and note which threads did; a test decides when the interrupt check
// answers true.
std::atomic<int> g_let_go{0}, g_taken_back{0};
std::atomic<bool> g_stop{false};
std::mutex g_waited_mutex;
std::set<std::thread::id> g_waited;

void* count_let_go() {
  g_let_go.fetch_add(1);
  std::lock_guard guard(g_waited_mutex);
  g_waited.insert(std::this_thread::get_id());
  return nullptr;
}

// Returns once the thread sleeps in a wait for the lock.
void until_waiting(const std::thread& thread) {
  for (;;) {
    {
      std::lock_guard guard(g_waited_mutex);
      if (g_waited.contains(thread.get_id())) return;
    }
    std::this_thread::yield();
  }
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
    {
      std::lock_guard guard(g_waited_mutex);
      g_waited.clear();
    }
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
  ASSERT_EQ(lock.enter(), Entry::Entered);
  ASSERT_EQ(lock.enter(), Entry::Entered);  // a call of the same thread inside the first
  std::atomic<bool> entered{false};
  std::thread other([&] {
    ASSERT_EQ(lock.enter(), Entry::Entered);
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
  ASSERT_EQ(lock.enter(), Entry::Entered);
  Entry waited = Entry::Entered;
  std::thread other([&] { waited = lock.enter(); });
  until_a_thread_waits();
  g_stop = true;
  other.join();
  EXPECT_EQ(waited, Entry::Interrupted);
  g_stop = false;
  lock.leave();
  // The interrupted thread took nothing: the next thread enters at once.
  std::thread next([&] {
    EXPECT_EQ(lock.enter(), Entry::Entered);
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
        ASSERT_EQ(lock.enter(), Entry::Entered);
        ++inside;
        most_inside = std::max(most_inside, inside);
        ASSERT_EQ(lock.enter(), Entry::Entered);  // nested, as a callback's call would be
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

TEST_F(CallLockTest, WaitersTakeTheirTurnsInTheOrderTheyCame) {
  CallLock lock;
  ASSERT_EQ(lock.enter(), Entry::Entered);
  std::mutex order_mutex;
  std::vector<char> order;
  auto call = [&](char name) {
    ASSERT_EQ(lock.enter(), Entry::Entered);
    {
      std::lock_guard guard(order_mutex);
      order.push_back(name);
    }
    lock.leave();
  };
  std::thread first([&] { call('a'); });
  until_waiting(first);
  std::thread second([&] { call('b'); });
  until_waiting(second);
  // The holder calls again at once: it goes behind those already in line.
  lock.leave();
  call('h');
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'h'}));
}

TEST_F(CallLockTest, AForkedChildNeverWaitsForAThreadOfItsParent) {
  kivpy::count_forks();
  CallLock held_elsewhere, held_here;
  std::atomic<bool> entered{false}, release{false};
  std::thread holder([&] {
    ASSERT_EQ(held_elsewhere.enter(), Entry::Entered);
    entered = true;
    while (!release.load()) std::this_thread::yield();
    held_elsewhere.leave();
  });
  while (!entered.load()) std::this_thread::yield();
  ASSERT_EQ(held_here.enter(), Entry::Entered);
  const pid_t child = ::fork();
  if (child == 0) {
    // The other thread's hold is never let go here; this thread's own call goes on.
    const bool refused = held_elsewhere.enter() == Entry::HolderGone;
    const bool reentered = held_here.enter() == Entry::Entered;
    ::_exit(refused && reentered ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  held_here.leave();
  release = true;
  holder.join();
}

}  // namespace
