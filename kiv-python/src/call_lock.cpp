#include "call_lock.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"

namespace kivpy {

// A thread's part in the calls: known to a lock by the address of its record, which no
// other thread of the process has while this one lives (in a forked child the parent's
// threads are gone, and no lock keeps a record of theirs there).
struct CallLock::Caller {
  std::thread::id id = std::this_thread::get_id();
  const kiv::WaitMark* mark = &kiv::WaitMark::current();
  unsigned calls = 0;  // the calls it holds or waits for, on any session; its own alone

  static Caller& current() {
    thread_local Caller caller;
    return caller;
  }
  // Whether the thread, while the asking thread holds the interpreter lock, runs its
  // caller's Python code rather than waiting in the module's own work.
  bool in_callers_code() const { return !mark->waiting(); }
  bool stopped() const { return kiv::thread_stopped(id); }
};

namespace {

std::atomic<bool (*)()> g_finalizing{nullptr};

bool interpreter_finalizing() {
  bool (*check)() = g_finalizing.load(std::memory_order_acquire);
  return check != nullptr && check();
}

}  // namespace

// The locks that live, for the fork handlers. A fork while a waiting thread holds a lock's
// mutex for the few instructions of a poll would leave the child's copy locked for good.
struct LiveCallLocks {
  std::mutex mutex;
  std::set<CallLock*> locks;

  static LiveCallLocks& get() {
    static auto* live = new LiveCallLocks();  // never destroyed: sessions may outlive exit
    return *live;
  }
  static void lock_for_fork() {
    LiveCallLocks& live = get();
    live.mutex.lock();
    for (CallLock* lock : live.locks) lock->mutex_.lock();
  }
  static void unlock_in_parent() {
    LiveCallLocks& live = get();
    for (CallLock* lock : live.locks) lock->mutex_.unlock();
    live.mutex.unlock();
  }
  static void start_in_child() {
    LiveCallLocks& live = get();
    const CallLock::Caller& forking = CallLock::Caller::current();
    for (CallLock* lock : live.locks) {
      lock->start_in_child(forking);
      lock->mutex_.unlock();
    }
    live.mutex.unlock();
  }
};

CallLock::CallLock() {
  static const bool handlers = [] {
    // The stopped-thread marks are made first: fork handlers prepare in the reverse order
    // of their making, and a lock's mutex is taken before the marks' (enter() asks them
    // with its mutex held).
    (void)kiv::thread_stopped(std::thread::id());
    return ::pthread_atfork(&LiveCallLocks::lock_for_fork, &LiveCallLocks::unlock_in_parent,
                            &LiveCallLocks::start_in_child) == 0;
  }();
  (void)handlers;
  LiveCallLocks& live = LiveCallLocks::get();
  std::lock_guard guard(live.mutex);
  live.locks.insert(this);
}

CallLock::~CallLock() {
  LiveCallLocks& live = LiveCallLocks::get();
  std::lock_guard guard(live.mutex);
  live.locks.erase(this);
}

void CallLock::set_finalizing_check(bool (*check)()) { g_finalizing.store(check, std::memory_order_release); }

void CallLock::take(Caller& self) {
  holder_ = &self;
  depth_ = 1;
}

void CallLock::wake_first() {
  if (holder_ == nullptr && !queue_.empty()) queue_.front()->turn.notify_one();
}

void CallLock::drop_stopped_waiters() {
  std::erase_if(queue_, [](const Waiter* waiter) { return waiter->caller->stopped(); });
}

void CallLock::start_in_child(const Caller& forking) {
  // The parent's waiters are not in the child; the forking thread's own wait, if it was
  // in one (a fork from a signal handler), ends as it comes back to it.
  for (Waiter* waiter : queue_)
    if (waiter->caller == &forking) waiter->dropped = true;
  queue_.clear();
  if (holder_ != nullptr && holder_ != &forking) {
    holder_ = nullptr;
    depth_ = 0;
    gone_ = true;
  }
}

std::optional<CallLock::Entry> CallLock::enter_now(Caller& self) {
  if (holder_ == &self) {
    ++depth_;
    return Entry::Entered;
  }
  if (gone_) return Entry::HolderGone;
  if (holder_ != nullptr && holder_->stopped()) return Entry::HolderStopped;
  if (!queue_.empty()) drop_stopped_waiters();
  if (holder_ == nullptr && queue_.empty()) {
    take(self);
    return Entry::Entered;
  }
  // A thread inside a call may be what the holder waits for: it never waits itself.
  if (self.calls > 0) return Entry::Busy;
  // The holder runs its caller's code, which may wait for this very thread.
  if (holder_ != nullptr && holder_->in_callers_code()) return Entry::Busy;
  return std::nullopt;
}

std::optional<CallLock::Entry> CallLock::refusal_in_line(const Waiter& me) const {
  if (me.dropped) return Entry::HolderGone;
  if (holder_ == nullptr) return std::nullopt;
  if (holder_->stopped()) return Entry::HolderStopped;
  if (holder_->in_callers_code()) return Entry::Busy;
  return std::nullopt;
}

void CallLock::leave_line(Waiter& me) {
  std::erase(queue_, &me);
  --me.caller->calls;
  wake_first();  // the lock may have come free for this thread meanwhile
}

CallLock::Entry CallLock::wait_for_turn(Waiter& me) {
  while (true) {
    {
      // Only this lock's state is touched while the interpreter's other threads run; the
      // mutex is free again before the interpreter lock is taken back.
      kiv::UnlockedWait unlocked;
      std::unique_lock guard(mutex_);
      me.turn.wait_for(guard, std::chrono::milliseconds(kiv::kInterruptPollMillis),
                       [&] { return me.dropped || turn_of(me); });
      if (!me.dropped && turn_of(me)) {
        queue_.pop_front();
        take(*me.caller);
        return Entry::Entered;
      }
    }
    {
      // With the interpreter lock held, the holder is either in its own wait or in its
      // caller's code.
      std::lock_guard guard(mutex_);
      if (auto refused = refusal_in_line(me)) {
        leave_line(me);
        return *refused;
      }
      drop_stopped_waiters();
      wake_first();
    }
    if (kiv::interrupt_requested()) {
      std::lock_guard guard(mutex_);
      leave_line(me);
      return me.dropped ? Entry::HolderGone : Entry::Interrupted;
    }
  }
}

std::optional<CallLock::Entry> CallLock::enter_or_line_up(Caller& self, Waiter* me) {
  std::lock_guard guard(mutex_);
  std::optional<Entry> now = enter_now(self);
  if (now == Entry::Entered || (!now && me != nullptr)) ++self.calls;  // a thread in line waits for a call too
  if (!now && me != nullptr) queue_.push_back(me);
  return now;
}

CallLock::Entry CallLock::enter() {
  Caller& self = Caller::current();
  if (auto now = enter_or_line_up(self, nullptr)) return *now;
  // A wait once the interpreter finalizes could be for a thread that never comes back.
  if (interpreter_finalizing()) return Entry::HolderStopped;
  Waiter me{&self, false, {}};
  if (auto now = enter_or_line_up(self, &me)) return *now;
  return wait_for_turn(me);
}

void CallLock::leave() {
  --Caller::current().calls;
  std::lock_guard guard(mutex_);
  if (--depth_ > 0) return;
  holder_ = nullptr;
  wake_first();
}

}  // namespace kivpy
