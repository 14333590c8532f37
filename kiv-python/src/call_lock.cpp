#include "call_lock.hpp"

#include <algorithm>
#include <chrono>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"
#include "fork_generation.hpp"

namespace kivpy {

void CallLock::take(std::thread::id self, unsigned generation) {
  holder_ = self;
  holder_generation_ = generation;
  depth_ = 1;
}

void CallLock::wake_first() {
  if (holder_ == std::thread::id() && !queue_.empty()) queue_.front()->turn.notify_one();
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
    std::erase_if(queue_, [&](const Waiter* waiter) { return waiter->generation != generation; });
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
