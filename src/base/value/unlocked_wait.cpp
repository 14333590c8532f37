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
  // The take-back is kept from here on, so that hooks changed or cleared meanwhile never
  // leave the lock let go for good.
  void* (*let_go)() = g_let_go.load(std::memory_order_acquire);
  void (*take_back)(void*) = g_take_back.load(std::memory_order_acquire);
  if (let_go == nullptr || take_back == nullptr) return;
  token_ = let_go();
  take_back_ = take_back;
}

UnlockedWait::~UnlockedWait() {
  if (take_back_ != nullptr) take_back_(token_);
}

}  // namespace kiv
