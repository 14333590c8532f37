#include "call_lock.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"
#include "fork_generation.hpp"

namespace kivpy {

// The locks that live, for the fork handlers. A fork while a waiting thread holds a lock's
// mutex for the few instructions of a poll would leave the child's copy locked for good.
struct LiveCallLocks {
  std::mutex mutex;
  std::set<CallLock*> locks;

  static LiveCallLocks& get() {
    static auto* live = new LiveCallLocks();  // never destroyed: sessions may outlive exit
    return *live;
  }
  static void lock_for_fork() {
    LiveCallLocks& live = get();
    live.mutex.lock();
    for (CallLock* lock : live.locks) lock->mutex_.lock();
  }
  static void unlock_after_fork() {
    LiveCallLocks& live = get();
    for (CallLock* lock : live.locks) lock->mutex_.unlock();
    live.mutex.unlock();
  }
};

CallLock::CallLock() {
  static const bool handlers = [] {
    // The stopped-thread marks are made first: fork handlers prepare in the reverse order
    // of their making, and a lock's mutex is taken before the marks' (enter() asks them
    // with its mutex held).
    (void)kiv::thread_stopped(std::thread::id());
    return ::pthread_atfork(&LiveCallLocks::lock_for_fork, &LiveCallLocks::unlock_after_fork,
                            &LiveCallLocks::unlock_after_fork) == 0;
  }();
  (void)handlers;
  LiveCallLocks& live = LiveCallLocks::get();
  std::lock_guard guard(live.mutex);
  live.locks.insert(this);
}

CallLock::~CallLock() {
  LiveCallLocks& live = LiveCallLocks::get();
  std::lock_guard guard(live.mutex);
  live.locks.erase(this);
}

void CallLock::take(std::thread::id self, unsigned generation) {
  holder_ = self;
  holder_generation_ = generation;
  depth_ = 1;
}

void CallLock::wake_first() {
  if (holder_ == std::thread::id() && !queue_.empty()) queue_.front()->turn.notify_one();
}

void CallLock::drop_lost_waiters(unsigned generation) {
  std::erase_if(queue_, [&](const Waiter* waiter) {
    return waiter->generation != generation || kiv::thread_stopped(waiter->thread);
  });
}

CallLock::Entry CallLock::enter() {
  const std::thread::id self = std::this_thread::get_id();
  const unsigned generation = fork_generation();
  Waiter me{self, generation, {}};
  {
    std::lock_guard guard(mutex_);
    // The thread that forked keeps its id in the child, and a call it was inside goes on
    // there: only another thread's hold is one the child never sees let go.
    if (holder_ == self) {
      ++depth_;
      return Entry::Entered;
    }
    if (holder_ != std::thread::id() && holder_generation_ != generation) return Entry::HolderGone;
    if (holder_ != std::thread::id() && kiv::thread_stopped(holder_)) return Entry::HolderStopped;
    if (!queue_.empty()) drop_lost_waiters(generation);
    if (holder_ == std::thread::id() && queue_.empty()) {
      take(self, generation);
      return Entry::Entered;
    }
    queue_.push_back(&me);
  }
  while (true) {
    bool taken = false;
    {
      // Only this lock's state is touched while the interpreter's other threads run; the
      // mutex is free again before the interpreter lock is taken back.
      kiv::UnlockedWait unlocked;
      std::unique_lock guard(mutex_);
      me.turn.wait_for(guard, std::chrono::milliseconds(kiv::kInterruptPollMillis), [&] { return turn_of(me); });
      if (turn_of(me)) {
        queue_.pop_front();
        take(self, generation);
        taken = true;
      }
    }
    if (taken) return Entry::Entered;
    {
      // Looked at between polls only: a thread is stopped while the interpreter finalizes.
      std::lock_guard guard(mutex_);
      if (holder_ != std::thread::id() && kiv::thread_stopped(holder_)) {
        std::erase(queue_, &me);
        return Entry::HolderStopped;
      }
      drop_lost_waiters(generation);
      wake_first();
    }
    if (kiv::interrupt_requested()) {
      std::lock_guard guard(mutex_);
      std::erase(queue_, &me);
      wake_first();  // the lock may have come free for this thread meanwhile
      return Entry::Interrupted;
    }
  }
}

void CallLock::leave() {
  std::lock_guard guard(mutex_);
  if (--depth_ > 0) return;
  holder_ = std::thread::id();
  wake_first();
}

}  // namespace kivpy
