#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include "backend/inmemory/graph_store.hpp"
#include "backend/inmemory/store_checks.hpp"

namespace kiv {

// The store of a shared store while its lock is held. Only `SharedGraphStore::with_lock`
// makes one, for the length of its call, and it can be neither copied nor moved: code
// handed a LockedStore runs under the lock. Reads that hand out pointers into the store
// take one, so that the pointers are read while it exists and the lock is held; code
// that only reads or writes the store in place takes the GraphStore it converts to.
class LockedStore {
 public:
  LockedStore(const LockedStore&) = delete;
  LockedStore& operator=(const LockedStore&) = delete;
  ~LockedStore() = default;

  GraphStore& store() const noexcept { return store_; }
  operator GraphStore&() const noexcept { return store_; }  // NOLINT(google-explicit-constructor)

 private:
  friend class SharedGraphStore;
  explicit LockedStore(GraphStore& store) noexcept : store_(store) {}

  GraphStore& store_;
};

// One graph store behind its mutex. The mutex is not re-entrant: code running under
// `with_lock` must not reach the same store's lock again; checked builds stop the
// process when the thread that holds the lock asks for it again, where it would hang.
class SharedGraphStore {
 public:
  SharedGraphStore() = default;
  explicit SharedGraphStore(GraphStore store) : store_(std::move(store)) {}
  SharedGraphStore(const SharedGraphStore&) = delete;
  SharedGraphStore& operator=(const SharedGraphStore&) = delete;

  // Runs `f` on the locked store for the whole call and returns its result. `f` takes
  // a LockedStore (or a GraphStore, to which it converts).
  template <class F>
  decltype(auto) with_lock(F&& f) {
#ifdef KIV_STORE_CHECKS
    if (holder_.load(std::memory_order_relaxed) == std::this_thread::get_id())
      store_check_failed("on taking a store's lock", "the thread holds the lock already");
#endif
    std::lock_guard<std::mutex> guard(mutex_);
    Holding holding(holder_);
    LockedStore locked(store_);
    return std::forward<F>(f)(locked);
  }

 private:
  // Notes the thread that holds the lock (in checked builds) until the call ends.
  class Holding {
   public:
    explicit Holding([[maybe_unused]] std::atomic<std::thread::id>& holder) noexcept : holder_(holder) {
#ifdef KIV_STORE_CHECKS
      holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
#endif
    }
    ~Holding() {
#ifdef KIV_STORE_CHECKS
      holder_.store(std::thread::id(), std::memory_order_relaxed);
#endif
    }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

   private:
    [[maybe_unused]] std::atomic<std::thread::id>& holder_;
  };

  std::mutex mutex_;
  // The thread inside `with_lock`, kept only by checked builds.
  std::atomic<std::thread::id> holder_{};
  GraphStore store_;
};

}  // namespace kiv
