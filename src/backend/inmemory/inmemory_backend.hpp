#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/inmemory/graph_store.hpp"
#include "backend/inmemory/shared_graph_store.hpp"
#include "base/value/backend_error.hpp"

namespace kiv {

class InMemoryTx;

using SharedStoreHandle = std::shared_ptr<SharedGraphStore>;

// The in-memory backend of one local session: a shared handle to its lock-guarded
// store. Copies of the backend share the same store; each open transaction holds one.
struct InMemoryBackend {
  using Tx = InMemoryTx;

  SharedStoreHandle shared_store = std::make_shared<SharedGraphStore>();

  // Opens a transaction with an empty change set. Nothing is locked or read; it never
  // fails.
  Result<InMemoryTx> begin() const;
};

// A property to seek: its name and the value it must hold.
using PropertySeek = std::pair<std::string, GraphValue>;

// A deep copy of the current store (counters, records, indexes and stale flag).
GraphStore snapshot_shared_store(const InMemoryBackend& backend);

// Installs `store` unchanged in place of the current one; every holder of the handle
// sees it from then on.
void replace_shared_store(const InMemoryBackend& backend, GraphStore store);

// The nodes `fetch_nodes_direct` returns, as pointers into the locked store, read while
// `locked` exists. The property seek may rebuild never-built indexes.
std::vector<const StoredNode*> node_candidates(const LockedStore& locked, std::string_view label,
                                               std::optional<NodeId> id, const std::optional<PropertySeek>& seek);
// The relationships `fetch_rels_direct` returns, as pointers into the locked store.
std::vector<const StoredRel*> rel_candidates(const LockedStore& locked, std::string_view rel_type,
                                             std::optional<RelId> id, std::optional<NodeId> from,
                                             std::optional<NodeId> to);

// Runs `read` on the candidate nodes (see `fetch_nodes_direct`) under the store's lock,
// so that it reads them in place; the pointers must not outlive the call.
template <class Read>
decltype(auto) read_nodes_direct(const InMemoryBackend& backend, std::string_view label, std::optional<NodeId> id,
                                 const std::optional<PropertySeek>& seek, Read&& read) {
  return backend.shared_store->with_lock(
      [&](LockedStore& locked) { return std::forward<Read>(read)(node_candidates(locked, label, id, seek)); });
}

// As above for the candidate relationships of `fetch_rels_direct`.
template <class Read>
decltype(auto) read_rels_direct(const InMemoryBackend& backend, std::string_view rel_type, std::optional<RelId> id,
                                std::optional<NodeId> from, std::optional<NodeId> to, Read&& read) {
  return backend.shared_store->with_lock([&](LockedStore& locked) {
    return std::forward<Read>(read)(rel_candidates(locked, rel_type, id, from, to));
  });
}

// Copies of the nodes carrying `label`, in ascending id order, outside any transaction.
// With an id: the node of that id when it carries the label (the seek is not used).
// Otherwise with a seek: the labelled nodes whose property equals the value.
// Otherwise: every node carrying the label.
std::vector<StoredNode> fetch_nodes_direct(const InMemoryBackend& backend, std::string_view label,
                                           std::optional<NodeId> id, const std::optional<PropertySeek>& seek);

// Copies of the relationships of `rel_type`, in ascending id order, outside any
// transaction; the id, start node and end node narrow the result where given.
std::vector<StoredRel> fetch_rels_direct(const InMemoryBackend& backend, std::string_view rel_type,
                                         std::optional<RelId> id, std::optional<NodeId> from, std::optional<NodeId> to);

}  // namespace kiv
