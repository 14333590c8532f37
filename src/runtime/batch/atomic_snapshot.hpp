#pragma once

#include <optional>

#include "runtime/session/runtime_session.hpp"

namespace kiv {

// The snapshot of an atomic batch, taken when the guard is made. It is put back on
// every way out of the run except a completed one: at the first failed operation
// (`restore`) and when the guard is destroyed still holding it, for instance while an
// exception (running out of memory) leaves the run midway. A completed run drops it
// with `release`. Without `atomic` the guard holds nothing and copies nothing.
class AtomicSnapshot {
 public:
  AtomicSnapshot(RuntimeSession& session, bool atomic);
  AtomicSnapshot(const AtomicSnapshot&) = delete;
  AtomicSnapshot& operator=(const AtomicSnapshot&) = delete;
  ~AtomicSnapshot() { restore(); }

  // Puts the snapshot's store contents (counters included) and catalog in place of the
  // session's, keeping the session's store handle. The snapshot belongs to the guard
  // alone, so its contents are moved, not copied, and this cannot fail.
  void restore() noexcept;
  void release() noexcept { snapshot_.reset(); }

 private:
  RuntimeSession& session_;
  std::optional<RuntimeSession> snapshot_;
};

}  // namespace kiv
