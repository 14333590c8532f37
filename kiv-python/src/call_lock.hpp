#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

namespace kivpy {

// The lock of one session object that each call with a shared borrow holds for its whole
// run: two threads' calls on one session take turns, even while the one that runs waits
// on the network (or for a held path) with the interpreter lock given up.
//
// Waiters get the lock in the order they came: a thread that calls again at once goes to
// the back of the line instead of overtaking those already waiting. It is re-entrant on
// the thread that holds it: a call may run Python code (a signal handler, an argument's
// __index__ or __eq__) that calls the same session again, and that call goes ahead.
// Another thread waits for it with the interpreter lock given up, one poll interval at a
// time, and asks the interrupt check between tries: on the main thread Ctrl-C ends the
// wait (the check's exception stays pending) and the thread leaves the line; elsewhere
// the check answers false and the thread waits on, as a thread waiting on a Python
// socket does.
//
// In a forked child the lock may be held by a thread of the parent, which the child does
// not have: a call there is refused at once instead of waiting for good, and threads of
// the parent that were waiting are out of the line. The same holds for a thread that the
// interpreter stopped for good as it finalizes (kiv::thread_stopped): a finalizer that
// calls the session that thread was inside is refused, and stopped waiters leave the line.
//
// No Python in here: the binding's hooks (UnlockedWait, the interrupt check) give up the
// interpreter lock and run the signal handlers. The state sits behind a plain mutex held
// only for a few instructions: a waiting thread sleeps with it released and lets it go
// before it takes the interpreter lock back. Uncontended, entering and leaving take it
// once each.
class CallLock {
 public:
  // Every lock is known to the fork handlers, which hold its mutex across a fork: a child
  // never finds one locked by a thread it does not have.
  CallLock();
  ~CallLock();
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;

  enum class Entry {
    Entered,      // the lock is held (once more, on the thread that held it)
    Interrupted,  // the interrupt check stopped the wait; the lock is not held
    HolderGone,     // a thread of the parent process holds it: it is never let go here
    HolderStopped,  // a thread stopped for good holds it: it is never let go
  };
  // Takes the lock, or enters it once more on the thread that holds it.
  Entry enter();
  // Undoes one enter() of the thread that holds the lock.
  void leave();

 private:
  // One thread in line, on its own stack while it waits.
  struct Waiter {
    std::thread::id thread;
    unsigned generation;
    std::condition_variable turn;  // told when the lock may be its
  };

  // Whether `waiter` may take the lock now: it is free and the waiter is first in line.
  // With mutex_ held.
  bool turn_of(const Waiter& waiter) const { return holder_ == std::thread::id() && queue_.front() == &waiter; }
  void take(std::thread::id self, unsigned generation);
  // Tells the first in line that the lock is free. With mutex_ held.
  void wake_first();
  // Takes the waiters that can never come out of the line (a parent's threads in a forked
  // child, threads stopped for good). With mutex_ held.
  void drop_lost_waiters(unsigned generation);

  friend struct LiveCallLocks;

  std::mutex mutex_;
  std::deque<Waiter*> queue_;
  std::thread::id holder_{};       // none while the lock is free
  unsigned holder_generation_ = 0;  // the fork generation of the holder's process
  std::size_t depth_ = 0;           // how often the holder entered
};

}  // namespace kivpy
