#include "base/value/unlocked_wait.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace kiv {
namespace {

std::atomic<void* (*)()> g_let_go{nullptr};
std::atomic<void (*)(void*)> g_take_back{nullptr};

thread_local bool t_let_go = false;

// The stopped threads: few (daemon threads that a finalizing interpreter caught in a
// wait), and looked for only by a wait that found what it waits for held.
struct StoppedThreads {
  std::mutex mutex;
  std::vector<std::thread::id> threads;
};

void lock_stopped_for_fork();
void unlock_stopped_after_fork();
void clear_stopped_in_child();

StoppedThreads& stopped() {
  static auto* threads = [] {
    // Held across a fork, so that a child never finds it locked by a thread it lacks.
    ::pthread_atfork(&lock_stopped_for_fork, &unlock_stopped_after_fork, &clear_stopped_in_child);
    return new StoppedThreads();  // never destroyed: parked threads outlive exit
  }();
  return *threads;
}

void lock_stopped_for_fork() { stopped().mutex.lock(); }
void unlock_stopped_after_fork() { stopped().mutex.unlock(); }
// The parent's threads are not in the child, whose new threads may get their ids.
void clear_stopped_in_child() {
  stopped().threads.clear();
  stopped().mutex.unlock();
}

}  // namespace

void set_wait_hooks(WaitHooks hooks) {
  g_take_back.store(hooks.take_back, std::memory_order_release);
  g_let_go.store(hooks.let_go, std::memory_order_release);
}

WaitMark& WaitMark::current() {
  thread_local WaitMark mark;
  return mark;
}

UnlockedWait::UnlockedWait() {
  if (t_let_go) return;
  outer_ = true;
  t_let_go = true;
  mark_.emplace();
  // The take-back is kept from here on, so that hooks changed or cleared meanwhile never
  // leave the lock let go for good.
  void* (*let_go)() = g_let_go.load(std::memory_order_acquire);
  void (*take_back)(void*) = g_take_back.load(std::memory_order_acquire);
  if (let_go == nullptr || take_back == nullptr) return;
  token_ = let_go();
  take_back_ = take_back;
}

UnlockedWait::~UnlockedWait() {
  if (!outer_) return;
  t_let_go = false;
  // Marked waiting until the interpreter lock is back: a thread that holds it meanwhile
  // sees this one in its wait, not in its caller's code.
  if (take_back_ != nullptr) take_back_(token_);
  mark_.reset();
}

bool UnlockedWait::active() { return t_let_go; }

void mark_this_thread_stopped() {
  StoppedThreads& s = stopped();
  std::lock_guard guard(s.mutex);
  s.threads.push_back(std::this_thread::get_id());
}

bool thread_stopped(std::thread::id thread) {
  StoppedThreads& s = stopped();
  std::lock_guard guard(s.mutex);
  return std::ranges::find(s.threads, thread) != s.threads.end();
}

}  // namespace kiv
