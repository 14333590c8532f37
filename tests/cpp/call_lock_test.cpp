#include "call_lock.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"

using kivpy::CallLock;
using Entry = kivpy::CallLock::Entry;

namespace {

// A stand-in for the interpreter lock: every thread of a test runs holding it, as Python
// code does, and the lock's waits give it up and take it back through the wait hooks. A
// thread that gives it up otherwise (GivenUp) stands for a thread running its caller's
// Python code, which lets other threads run too.
std::mutex g_interpreter;
std::atomic<int> g_let_go{0}, g_taken_back{0};
std::mutex g_waited_mutex;
std::set<std::thread::id> g_waited;
std::function<bool()> g_interrupt_check;  // asked between tries; set before threads start
std::atomic<bool> g_finalizing{false};

void* let_go() {
  g_let_go.fetch_add(1);
  {
    std::lock_guard guard(g_waited_mutex);
    g_waited.insert(std::this_thread::get_id());
  }
  g_interpreter.unlock();
  return nullptr;
}
void take_back(void*) {
  g_interpreter.lock();
  g_taken_back.fetch_add(1);
}
bool interrupt_check() { return g_interrupt_check && g_interrupt_check(); }
bool finalizing() { return g_finalizing.load(); }

// Held for a thread's whole run.
struct Interpreter {
  Interpreter() { g_interpreter.lock(); }
  ~Interpreter() { g_interpreter.unlock(); }
};

// Given up by a thread's own code, not a wait of the module.
struct GivenUp {
  GivenUp() { g_interpreter.unlock(); }
  ~GivenUp() { g_interpreter.lock(); }
};

bool has_waited(std::thread::id thread) {
  std::lock_guard guard(g_waited_mutex);
  return g_waited.contains(thread);
}

// Returns once the thread sleeps in a wait for a lock. The caller is in a wait of its own
// meanwhile, as the module's waits are.
void until_waiting(const std::thread& thread) {
  kiv::UnlockedWait waiting;
  while (!has_waited(thread.get_id())) std::this_thread::yield();
}

// Joins a thread from inside a wait of the module, the interpreter given up.
void join_waiting(std::thread& thread) {
  kiv::UnlockedWait waiting;
  thread.join();
}

// Runs `body` on a thread of its own that holds the interpreter while it runs.
std::thread python_thread(std::function<void()> body) {
  return std::thread([body = std::move(body)] {
    Interpreter held;
    body();
  });
}

// Another thread inside a call on each of the locks, waiting in the module's own work (a
// system call, say) from when it is made until it is let go.
class HeldElsewhere {
 public:
  explicit HeldElsewhere(std::vector<CallLock*> locks)
      : thread_(python_thread([this, locks] {
          for (CallLock* lock : locks) ASSERT_EQ(lock->enter(), Entry::Entered);
          holding_ = true;
          {
            kiv::UnlockedWait in_a_system_call;
            while (!let_go_.load()) std::this_thread::yield();
          }
          for (CallLock* lock : locks) lock->leave();
        })) {
    kiv::UnlockedWait waiting;
    while (!holding_.load()) std::this_thread::yield();
  }
  ~HeldElsewhere() { join(); }
  // Ends the holder's wait; it then leaves its calls.
  void let_go() { let_go_ = true; }
  void join() {
    let_go();
    if (thread_.joinable()) join_waiting(thread_);
  }

 private:
  std::atomic<bool> let_go_{false}, holding_{false};
  std::thread thread_;
};

// Every test is bounded in time: a lock that never comes back ends the run by SIGALRM.
class CallLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::alarm(60);
    g_let_go = 0;
    g_taken_back = 0;
    g_interrupt_check = nullptr;
    g_finalizing = false;
    {
      std::lock_guard guard(g_waited_mutex);
      g_waited.clear();
    }
    kiv::set_wait_hooks({&let_go, &take_back});
    kiv::set_interrupt_check(&interrupt_check);
    CallLock::set_finalizing_check(&finalizing);
    g_interpreter.lock();
  }
  void TearDown() override {
    g_interpreter.unlock();
    CallLock::set_finalizing_check(nullptr);
    kiv::set_interrupt_check(nullptr);
    kiv::set_wait_hooks({});
    ::alarm(0);
  }
};

TEST_F(CallLockTest, TheHolderEntersAgainAndAnotherThreadWaitsUntilItLeavesForGood) {
  CallLock lock;
  ASSERT_EQ(lock.enter(), Entry::Entered);
  ASSERT_EQ(lock.enter(), Entry::Entered);  // a call of the same thread inside the first
  std::atomic<bool> entered{false};
  std::thread other = python_thread([&] {
    ASSERT_EQ(lock.enter(), Entry::Entered);
    entered = true;
    lock.leave();
  });
  until_waiting(other);
  lock.leave();
  {
    kiv::UnlockedWait waiting;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(entered.load());  // the outer call still holds it
  lock.leave();
  join_waiting(other);
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(g_let_go.load(), g_taken_back.load());
}

TEST_F(CallLockTest, TheInterruptCheckEndsAWaitAndTheLockStaysWithItsHolder) {
  CallLock lock;
  ASSERT_EQ(lock.enter(), Entry::Entered);
  std::atomic<bool> stop{false};
  g_interrupt_check = [&] { return stop.load(); };
  Entry waited = Entry::Entered;
  std::thread other = python_thread([&] { waited = lock.enter(); });
  until_waiting(other);
  stop = true;
  join_waiting(other);
  EXPECT_EQ(waited, Entry::Interrupted);
  stop = false;
  lock.leave();
  // The interrupted thread took nothing: the next thread enters at once.
  std::thread next = python_thread([&] {
    EXPECT_EQ(lock.enter(), Entry::Entered);
    lock.leave();
  });
  join_waiting(next);
}

TEST_F(CallLockTest, CallsOfManyThreadsRunOneAtATimeWithoutRefusals) {
  CallLock lock;
  constexpr int kThreads = 4, kCalls = 500;
  int inside = 0, most_inside = 0;  // written only while the lock is held
  long total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.push_back(python_thread([&] {
      for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(lock.enter(), Entry::Entered);
        ++inside;
        most_inside = std::max(most_inside, inside);
        ASSERT_EQ(lock.enter(), Entry::Entered);  // nested, as a callback's call would be
        ++total;
        lock.leave();
        {
          kiv::UnlockedWait on_the_disk;  // the call's own wait: others line up meanwhile
          std::this_thread::yield();
        }
        --inside;
        lock.leave();
      }
    }));
  for (std::thread& thread : threads) join_waiting(thread);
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
  std::thread first = python_thread([&] { call('a'); });
  until_waiting(first);
  std::thread second = python_thread([&] { call('b'); });
  until_waiting(second);
  // The holder calls again at once: it goes behind those already in line.
  lock.leave();
  call('h');
  join_waiting(first);
  join_waiting(second);
  EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'h'}));
}

// Where a wait could deadlock the call is refused at once: from inside a call of the same
// thread (on any lock, from a handler run while its thread waits in line too), and while
// the holder runs its caller's code, for new callers and those already in line alike.
TEST_F(CallLockTest, ACallThatCouldDeadlockIsRefusedAtOnce) {
  CallLock first, second;
  HeldElsewhere holder({&second});
  // From inside a call on another lock.
  ASSERT_EQ(first.enter(), Entry::Entered);
  EXPECT_EQ(second.enter(), Entry::Busy);
  first.leave();
  // From a handler run while this thread waits in line for `second` itself.
  std::vector<Entry> from_handler;
  g_interrupt_check = [&] {
    if (from_handler.empty()) from_handler.push_back(second.enter());
    holder.let_go();
    return false;
  };
  EXPECT_EQ(second.enter(), Entry::Entered);  // the line goes on once the holder is done
  second.leave();
  EXPECT_EQ(from_handler, std::vector<Entry>{Entry::Busy});
  g_interrupt_check = nullptr;
  holder.join();

  // The holder runs its caller's code: a new call and one in line are both refused.
  ASSERT_EQ(first.enter(), Entry::Entered);
  Entry in_line = Entry::Entered;
  std::thread waiter = python_thread([&] { in_line = first.enter(); });
  until_waiting(waiter);
  Entry arriving = Entry::Entered;
  {
    GivenUp callers_code;  // a hook that joins a thread calling the same session
    waiter.join();
    python_thread([&] { arriving = first.enter(); }).join();
  }
  EXPECT_EQ(in_line, Entry::Busy);
  EXPECT_EQ(arriving, Entry::Busy);
  first.leave();
}

TEST_F(CallLockTest, NoCallWaitsOnceTheInterpreterFinalizes) {
  CallLock lock;
  HeldElsewhere holder({&lock});
  g_finalizing = true;
  EXPECT_EQ(lock.enter(), Entry::HolderStopped);
  holder.join();
  EXPECT_EQ(lock.enter(), Entry::Entered);  // a free lock is entered whenever
  lock.leave();
}

// Runs `child` in a forked child and expects it to exit 0.
void in_child(const std::function<bool()>& child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    ::_exit(child() ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Entered from a new thread of the calling process, which Python code of the calling
// thread starts and joins.
Entry enter_from_new_thread(CallLock& lock) {
  Entry entry = Entry::Entered;
  std::thread thread = python_thread([&] {
    entry = lock.enter();
    if (entry == Entry::Entered) lock.leave();
  });
  GivenUp callers_code;
  thread.join();
  return entry;
}

TEST_F(CallLockTest, AForkedChildStartsWithLocksOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer starts no thread in a child forked from a threaded process";
#endif
  CallLock held_elsewhere, held_here, waited_for;
  HeldElsewhere holder({&held_elsewhere, &waited_for});
  // A thread of the parent waits in line for `waited_for` at the fork.
  Entry in_line = Entry::Entered;
  std::thread waiter = python_thread([&] {
    in_line = waited_for.enter();
    if (in_line == Entry::Entered) waited_for.leave();
  });
  until_waiting(waiter);
  ASSERT_EQ(held_here.enter(), Entry::Entered);
  in_child([&] {
    // Another thread's hold is never let go here, whichever thread of the child asks (a
    // new one may get the id or the stack of a thread of the parent); this thread's own
    // call goes on.
    const bool refused = held_elsewhere.enter() == Entry::HolderGone &&
                         enter_from_new_thread(held_elsewhere) == Entry::HolderGone &&
                         enter_from_new_thread(held_here) == Entry::Busy;
    const bool reentered = held_here.enter() == Entry::Entered;
    held_here.leave();
    return refused && reentered;
  });
  held_here.leave();
  holder.join();
  join_waiting(waiter);
  EXPECT_EQ(in_line, Entry::Entered);  // the parent's line went on
}

// A fork made by a signal handler while its thread waits in line: the child's wait ends at
// once, and the parent's goes on.
TEST_F(CallLockTest, AWaitUnderWayAtAForkEndsInTheChild) {
  CallLock lock;
  HeldElsewhere holder({&lock});
  pid_t child = -1;
  g_interrupt_check = [&] {
    if (child != -1) {
      holder.let_go();
      return false;
    }
    child = ::fork();
    return false;  // back into the wait, in the child and in the parent
  };
  const Entry entry = lock.enter();
  if (child == 0) ::_exit(entry == Entry::HolderGone ? 0 : 1);
  EXPECT_EQ(entry, Entry::Entered);
  lock.leave();
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  g_interrupt_check = nullptr;
}

}  // namespace
