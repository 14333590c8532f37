#pragma once

#include <atomic>
#include <optional>
#include <thread>

namespace kiv {

// What a blocking wait does with its caller's interpreter while it sleeps. The binding
// installs a pair: `let_go` gives up the interpreter lock, so that the interpreter's other
// threads run meanwhile, and returns what `take_back` needs to take the lock again. The
// engine itself knows nothing of Python; with no hooks installed a wait keeps whatever it
// holds.
struct WaitHooks {
  void* (*let_go)() = nullptr;
  void (*take_back)(void*) = nullptr;
};

void set_wait_hooks(WaitHooks hooks);

// Whether a thread is inside one of its own waits: an UnlockedWait, from before it lets
// the interpreter lock go until it took it back, or the interrupt check made between two
// tries of a wait. Other threads read it to tell a thread that waits on its own work (the
// disk, the network, a held path) from one that runs its caller's code meanwhile.
class WaitMark {
 public:
  // The mark of the calling thread, which lives as long as the thread: whoever keeps a
  // reference to another thread's mark keeps it only while that thread is sure to live
  // (while it holds a session's call, say).
  static WaitMark& current();
  bool waiting() const { return depth_.load(std::memory_order_acquire) > 0; }

  // Marks the calling thread waiting for as long as it lives.
  class Scope {
   public:
    Scope() : mark_(current()) { mark_.depth_.fetch_add(1, std::memory_order_release); }
    ~Scope() { mark_.depth_.fetch_sub(1, std::memory_order_release); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    WaitMark& mark_;
  };

 private:
  std::atomic<int> depth_{0};
};

// Lets the caller's interpreter run other threads for as long as it lives. A wait keeps
// one around the blocking calls alone (a poll on its own socket, its own queue, a sleep,
// the steps of one file sequence) and nothing else: while it lives, no state that Python
// code or another session can reach may be touched, and the interrupt check (which runs
// Python signal handlers) is made only once it ended. One made while another lives on the
// same thread changes nothing: the outer one let the lock go and takes it back. Neither
// copied nor moved.
class UnlockedWait {
 public:
  UnlockedWait();
  ~UnlockedWait();
  UnlockedWait(const UnlockedWait&) = delete;
  UnlockedWait& operator=(const UnlockedWait&) = delete;

  // Whether one lives on this thread: the interrupt check may not be made then.
  static bool active();

 private:
  void* token_ = nullptr;
  void (*take_back_)(void*) = nullptr;  // set when the lock was let go
  bool outer_ = false;                  // the first on its thread
  std::optional<WaitMark::Scope> mark_;  // the outer one's, until the lock is taken back
};

// A thread that can never run on: the take-back hook parks a thread there once its
// interpreter is being finalized, whatever it held (the call lock of a session, the step
// of a writer). A wait for what such a thread holds would never end; these let the waits
// see it. Marked threads stay marked until the process ends.
void mark_this_thread_stopped();
bool thread_stopped(std::thread::id thread);

}  // namespace kiv
