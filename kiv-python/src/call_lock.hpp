#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace kivpy {

// The lock of one session object that each call with a shared borrow holds for its whole
// run: two threads' calls on one session take turns, even while the one that runs waits
// on the network (or for a held path) with the interpreter lock given up.
//
// It is re-entrant on the thread that holds it: a call may run Python code (a signal
// handler, an argument's __index__ or __eq__) that calls the same session again, and that
// call goes ahead. Another thread waits for it with the interpreter lock given up, one poll
// interval at a time, and asks the interrupt check between tries: on the main thread
// Ctrl-C ends the wait (the check's exception stays pending); elsewhere the check answers
// false and the thread waits on, as a thread waiting on a Python socket does.
//
// No Python in here: the binding's hooks (UnlockedWait, the interrupt check) give up the
// interpreter lock and run the signal handlers. The state sits behind a plain mutex held
// only for a few instructions: a waiting thread sleeps with it released and lets it go
// before it takes the interpreter lock back. Uncontended, entering and leaving take it
// once each.
class CallLock {
 public:
  CallLock() = default;
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;

  // Takes the lock, or enters it once more on the thread that holds it. False when the
  // interrupt check stopped the wait; the lock is not held then.
  bool enter();
  // Undoes one enter() of the thread that holds the lock.
  void leave();

 private:
  // Takes the lock when it is free or this thread's; with mutex_ held.
  bool take(std::thread::id self);

  std::mutex mutex_;
  std::condition_variable released_;
  std::thread::id holder_{};  // none while the lock is free
  std::size_t depth_ = 0;     // how often the holder entered
};

}  // namespace kivpy
