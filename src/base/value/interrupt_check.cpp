#include "base/value/interrupt_check.hpp"

#include <atomic>

namespace kiv {
namespace {

std::atomic<InterruptCheck> g_check{nullptr};

}  // namespace

void set_interrupt_check(InterruptCheck check) { g_check.store(check, std::memory_order_release); }

bool interrupt_requested() {
  InterruptCheck check = g_check.load(std::memory_order_acquire);
  return check != nullptr && check();
}

}  // namespace kiv
