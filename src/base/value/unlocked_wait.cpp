#include "base/value/unlocked_wait.hpp"

#include <atomic>

namespace kiv {
namespace {

std::atomic<void* (*)()> g_let_go{nullptr};
std::atomic<void (*)(void*)> g_take_back{nullptr};

}  // namespace

void set_wait_hooks(WaitHooks hooks) {
  g_take_back.store(hooks.take_back, std::memory_order_release);
  g_let_go.store(hooks.let_go, std::memory_order_release);
}

UnlockedWait::UnlockedWait() {
  if (auto let_go = g_let_go.load(std::memory_order_acquire); let_go != nullptr) {
    token_ = let_go();
    let_go_ = true;
  }
}

UnlockedWait::~UnlockedWait() {
  if (let_go_) g_take_back.load(std::memory_order_acquire)(token_);
}

}  // namespace kiv
