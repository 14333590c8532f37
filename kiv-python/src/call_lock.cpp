#include "call_lock.hpp"

#include <chrono>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"

namespace kivpy {

bool CallLock::enter() {
  const std::thread::id self = std::this_thread::get_id();
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return true;
  }
  if (!mutex_.try_lock()) {
    while (true) {
      bool taken = false;
      {
        // Only the mutex is touched while the interpreter's other threads run.
        kiv::UnlockedWait unlocked;
        taken = mutex_.try_lock_for(std::chrono::milliseconds(kiv::kInterruptPollMillis));
      }
      if (taken) break;
      if (kiv::interrupt_requested()) return false;
    }
  }
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

void CallLock::leave() {
  if (--depth_ > 0) return;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}

}  // namespace kivpy
