#include "runtime/batch/atomic_snapshot.hpp"

#include <utility>

namespace kiv {

AtomicSnapshot::AtomicSnapshot(RuntimeSession& session, bool atomic) : session_(session) {
  if (atomic) snapshot_.emplace(snapshot_runtime_session(session));
}

void AtomicSnapshot::restore() noexcept {
  if (!snapshot_) return;
  GraphStore contents =
      snapshot_->backend.shared_store->with_lock([](GraphStore& store) { return std::move(store); });
  replace_shared_store(session_.backend, std::move(contents));
  session_.catalog = std::move(snapshot_->catalog);
  snapshot_.reset();
}

}  // namespace kiv
