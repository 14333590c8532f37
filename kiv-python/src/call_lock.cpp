#include "call_lock.hpp"

#include <chrono>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"

namespace kivpy {

bool CallLock::take(std::thread::id self) {
  if (holder_ != std::thread::id() && holder_ != self) return false;
  holder_ = self;
  ++depth_;
  return true;
}

bool CallLock::enter() {
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard guard(mutex_);
    if (take(self)) return true;
  }
  while (true) {
    bool taken = false;
    {
      // Only this lock's state is touched while the interpreter's other threads run; the
      // mutex is free again before the interpreter lock is taken back.
      kiv::UnlockedWait unlocked;
      std::unique_lock guard(mutex_);
      released_.wait_for(guard, std::chrono::milliseconds(kiv::kInterruptPollMillis),
                         [this] { return holder_ == std::thread::id(); });
      taken = take(self);
    }
    if (taken) return true;
    if (kiv::interrupt_requested()) return false;
  }
}

void CallLock::leave() {
  std::lock_guard guard(mutex_);
  if (--depth_ > 0) return;
  holder_ = std::thread::id();
  released_.notify_one();
}

}  // namespace kivpy
