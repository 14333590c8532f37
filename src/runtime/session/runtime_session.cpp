#include "runtime/session/runtime_session.hpp"

namespace kiv {

RuntimeSession new_runtime_session() { return RuntimeSession{}; }

RuntimeSession snapshot_runtime_session(const RuntimeSession& session) {
  RuntimeSession copy = new_runtime_session();
  // The source lock is released before the new store's lock is taken.
  replace_shared_store(copy.backend, snapshot_shared_store(session.backend));
  copy.catalog = session.catalog;
  return copy;
}

void restore_runtime_session(RuntimeSession& session, RuntimeSession snapshot) {
  replace_shared_store(session.backend, snapshot_shared_store(snapshot.backend));
  session.catalog = std::move(snapshot.catalog);
  // The snapshot's handle goes here; its store is freed with its last handle.
}

}  // namespace kiv
