#pragma once

#include <optional>

#include "runtime/session/runtime_session.hpp"

namespace kiv {

// What an atomic batch puts back, taken when the guard is made: the store's undo log is
// opened (the id counters are noted, and from then on every write logs the records it
// replaces) and the catalog, a few models, is copied. Nothing of the store is copied, so
// the guard costs what the batch changes, not what the store holds.
//
// The session is put back on every way out of the run except a completed one: at the
// first failed operation (`restore`) and when the guard is destroyed still holding the
// log, for instance while an exception (running out of memory) leaves the run midway.
// A completed run keeps its changes with `release`. Without `atomic` the guard opens
// nothing and copies nothing.
class AtomicSnapshot {
 public:
  AtomicSnapshot(RuntimeSession& session, bool atomic);
  AtomicSnapshot(const AtomicSnapshot&) = delete;
  AtomicSnapshot& operator=(const AtomicSnapshot&) = delete;
  ~AtomicSnapshot();

  // Undoes the store's changes since the guard was made (records with their index
  // entries, counters included) and puts the catalog copy back, keeping the session's
  // store handle. Afterwards the guard holds nothing.
  void restore();
  // Keeps the changes; afterwards the guard holds nothing.
  void release() noexcept;

 private:
  RuntimeSession& session_;
  std::optional<SessionModelCatalog> catalog_;
};

}  // namespace kiv
