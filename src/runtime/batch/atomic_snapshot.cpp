#include "runtime/batch/atomic_snapshot.hpp"

#include <utility>

#include "backend/inmemory/store_checks.hpp"
#include "backend/inmemory/store_indexes.hpp"

namespace kiv {

AtomicSnapshot::AtomicSnapshot(RuntimeSession& session, bool atomic) : session_(session) {
  if (!atomic) return;
  catalog_.emplace(session.catalog);
  session.backend.shared_store->with_lock([](GraphStore& store) { open_store_undo_log(store); });
}

AtomicSnapshot::~AtomicSnapshot() {
  if (!catalog_) return;
  // Only an exception leaves the run with the log still open, and it may have stopped a
  // write between its record and its index entries: once the records are back, the
  // index maps are rebuilt from them (the property indexes on their next seek).
  session_.backend.shared_store->with_lock([](GraphStore& store) {
    undo_store_changes(store);
    rebuild_store_indexes(store);
    KIV_CHECK_STORE("after a failed atomic batch", store_invariant_violation(store));
  });
  session_.catalog = std::move(*catalog_);
}

void AtomicSnapshot::restore() {
  if (!catalog_) return;
  session_.backend.shared_store->with_lock([](GraphStore& store) {
    undo_store_changes(store);
    KIV_CHECK_STORE("after a failed atomic batch", store_invariant_violation(store));
  });
  session_.catalog = std::move(*catalog_);
  catalog_.reset();
}

void AtomicSnapshot::release() noexcept {
  if (!catalog_) return;
  session_.backend.shared_store->with_lock([](GraphStore& store) { keep_store_changes(store); });
  catalog_.reset();
}

}  // namespace kiv
