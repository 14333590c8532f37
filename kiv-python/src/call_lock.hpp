#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace kivpy {

// The lock of one session object that each call holds for its whole run: two threads'
// calls on one session take turns, even while the one that runs waits on the network, on
// the disk or for a held path with the interpreter lock given up.
//
// A call waits for another thread's call only where that wait cannot deadlock, as the
// interpreter lock alone would have made it wait: the call it waits for is in the
// module's own work or waits (kiv::WaitMark), and the waiting thread holds and waits for
// no other call. Otherwise the call is refused at once (Busy), as a borrowed session
// refuses it:
// - a call made from inside a call of the same thread (a signal handler, an argument's
//   __index__ or __eq__, a callback) on a session that another thread holds, also one
//   made by a signal handler while its thread waits in line;
// - any call, those already in line included, while the holder runs its caller's Python
//   code (its arguments' hooks); a signal handler run inside one of the holder's waits
//   is part of that wait, and the line keeps its places.
// The holder itself enters again at once: the borrow counter decides about such a call.
//
// Waiters get the lock in the order they came: a thread that calls again at once goes to
// the back of the line instead of overtaking those already waiting. A waiter sleeps with
// the interpreter lock given up, one poll interval at a time, and between tries, with it
// taken back, asks whether it may still wait and then the interrupt check: on the main
// thread Ctrl-C ends the wait (the check's exception stays pending) and the thread leaves
// the line; elsewhere the check answers false and the thread waits on, as a thread
// waiting on a Python socket does.
//
// A call never waits for a thread that cannot come back: one that the interpreter stopped
// for good as it finalizes (kiv::thread_stopped), any other thread once the interpreter
// finalizes (HolderStopped), or a thread of the parent in a forked child (HolderGone).
// A child starts with locks of its own: a lock that another thread of the parent held is
// refused for good there, the parent's line is gone, and a wait of the forking thread
// that was under way (a fork from a signal handler) ends with HolderGone.
//
// No Python in here: the binding's hooks (UnlockedWait, the interrupt check, the
// finalizing check) give up the interpreter lock and run the signal handlers. The state
// sits behind a plain mutex held only for a few instructions: a waiting thread sleeps
// with it released and lets it go before it takes the interpreter lock back. Uncontended,
// entering and leaving take it once each. enter() and leave() are called with the
// interpreter lock held.
class CallLock {
 public:
  // Every lock is known to the fork handlers, which hold its mutex across a fork and give
  // the child's copy a state of its own.
  CallLock();
  ~CallLock();
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;

  enum class Entry {
    Entered,        // the lock is held (once more, on the thread that held it)
    Busy,           // another thread's call holds it, and waiting for it could deadlock
    Interrupted,    // the interrupt check stopped the wait; the lock is not held
    HolderGone,     // a thread of the parent process held it at the fork
    HolderStopped,  // a thread that cannot come back holds it
  };
  // Takes the lock, or enters it once more on the thread that holds it.
  Entry enter();
  // Undoes one enter() of the thread that holds the lock.
  void leave();

  // The check whether the interpreter finalizes: from then on no call waits for another
  // thread's. Without one it never does.
  static void set_finalizing_check(bool (*check)());

 private:
  // What one thread does with calls, for every lock.
  struct Caller;

  // One thread in line, on its own stack while it waits.
  struct Waiter {
    Caller* caller;
    bool dropped = false;          // the line was cleared by a fork: the wait ends
    std::condition_variable turn;  // told when the lock may be its
  };

  // The decisions made without a wait, with mutex_ held: the holder enters again, the lock
  // is free, or the call is refused; none when it is to wait for its turn.
  std::optional<Entry> enter_now(Caller& self);
  // enter_now under the mutex; where the call is to wait and `me` is given, it lines up.
  std::optional<Entry> enter_or_line_up(Caller& self, Waiter* me);
  // Sleeps in line until the lock is this waiter's, or it may no longer wait.
  Entry wait_for_turn(Waiter& me);
  // Why a waiter in line may not wait on, if it may not; with mutex_ held.
  std::optional<Entry> refusal_in_line(const Waiter& me) const;
  // Takes the waiter out of the line (it waits for no call any more) and tells the next
  // one; with mutex_ held.
  void leave_line(Waiter& me);

  bool turn_of(const Waiter& waiter) const {
    return holder_ == nullptr && !queue_.empty() && queue_.front() == &waiter;
  }
  void take(Caller& self);
  // Tells the first in line that the lock is free. With mutex_ held.
  void wake_first();
  // Takes the waiters stopped for good out of the line. With mutex_ held.
  void drop_stopped_waiters();
  // The child's copy after a fork made by `forking`: the parent's line is gone, and a
  // hold of any other thread is never let go. With mutex_ held.
  void start_in_child(const Caller& forking);

  friend struct LiveCallLocks;

  std::mutex mutex_;
  std::deque<Waiter*> queue_;
  Caller* holder_ = nullptr;  // none while the lock is free
  std::size_t depth_ = 0;     // how often the holder entered
  bool gone_ = false;         // held by a thread of the parent at the fork
};

}  // namespace kivpy
