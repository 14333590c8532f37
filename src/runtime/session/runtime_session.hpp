#pragma once

#include "backend/inmemory/inmemory_backend.hpp"
#include "runtime/catalog/session_model_catalog.hpp"

namespace kiv {

// The whole state of one local graph session: the shared handle on its lock-guarded
// store and its model catalog. The session holds one store handle for its whole life;
// restoring or loading replaces the store's contents behind that handle.
//
// Copying is disabled: a plain copy would share the store with the original, while a
// copy of the state must be independent (`snapshot_runtime_session`). Moving hands the
// whole state, store handle included, to the new owner.
struct RuntimeSession {
  InMemoryBackend backend;
  SessionModelCatalog catalog;

  RuntimeSession() = default;
  RuntimeSession(InMemoryBackend backend_, SessionModelCatalog catalog_)
      : backend(std::move(backend_)), catalog(std::move(catalog_)) {}
  RuntimeSession(const RuntimeSession&) = delete;
  RuntimeSession& operator=(const RuntimeSession&) = delete;
  RuntimeSession(RuntimeSession&&) = default;
  RuntimeSession& operator=(RuntimeSession&&) = default;
};

// A session with an empty store (both counters at 1) and an empty catalog.
RuntimeSession new_runtime_session();

// An independent copy of the session: its own store holding a copy of the store's
// contents (counters, records, indexes, stale flag) and a deep copy of the catalog.
// Each store's lock is held only while that store is read or written.
RuntimeSession snapshot_runtime_session(const RuntimeSession& session);

// Puts the snapshot's store contents and catalog in place of the session's. The
// session keeps its store handle, so every holder of it sees the restored contents,
// counters included. The snapshot is consumed.
void restore_runtime_session(RuntimeSession& session, RuntimeSession snapshot);

}  // namespace kiv
