#pragma once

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

// Lets the caller's interpreter run other threads for as long as it lives. A wait keeps
// one around the blocking call alone (a poll on its own socket, its own queue, a sleep)
// and nothing else: while it lives, no state that Python code or another session can
// reach may be touched, and the interrupt check (which runs Python signal handlers) is
// made only once it ended. Neither copied nor moved.
class UnlockedWait {
 public:
  UnlockedWait();
  ~UnlockedWait();
  UnlockedWait(const UnlockedWait&) = delete;
  UnlockedWait& operator=(const UnlockedWait&) = delete;

 private:
  void* token_ = nullptr;
  void (*take_back_)(void*) = nullptr;  // set when the lock was let go
};

}  // namespace kiv
