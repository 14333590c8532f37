#include "base/value/interrupt_check.hpp"

#include <atomic>

#include "base/value/unlocked_wait.hpp"

namespace kiv {
namespace {

std::atomic<InterruptCheck> g_check{nullptr};

}  // namespace

void set_interrupt_check(InterruptCheck check) { g_check.store(check, std::memory_order_release); }

bool interrupt_requested() {
  InterruptCheck check = g_check.load(std::memory_order_acquire);
  if (check == nullptr) return false;
  // The signal handlers it runs are part of the wait: the thread is still waiting on its
  // own work, not running its caller's code.
  WaitMark::Scope waiting;
  return check();
}

}  // namespace kiv
