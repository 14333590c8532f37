#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backend/binding_row.hpp"
#include "backend/graph_backend.hpp"
#include "backend/inmemory/change_set.hpp"
#include "backend/inmemory/inmemory_backend.hpp"
#include "base/dsl/graph.hpp"
#include "base/value/backend_error.hpp"

namespace kiv {

// A transaction on the in-memory store. Writes collect in the change set and reach the
// shared store only at commit; reads look at the change set first (deleted, then
// pending) and fall back to the shared store. Ids are taken from the store's counters
// when a record is created, so a dropped transaction leaves a gap.
//
// Each operation that touches the shared store takes its lock for one short step; no
// lock is held between operations. Transactions are not isolated from each other.
class InMemoryTx {
 public:
  // The native query of the in-memory backend and the rows it yields.
  using Query = GraphQuery;
  using Rows = std::vector<BindingRow>;

  explicit InMemoryTx(SharedStoreHandle shared_store) : shared_store_(std::move(shared_store)) {}

  // Take the store's next id and move its counter on; fails with a Backend error when
  // the id space is exhausted.
  Result<NodeId> allocate_node_id();
  Result<RelId> allocate_rel_id();

  // The record as this transaction sees it, or none.
  std::optional<StoredNode> read_node(NodeId id) const;
  std::optional<StoredRel> read_rel(RelId id) const;

  // Calls `inspect` with the node as this transaction sees it (the rule of `read_node`)
  // or with null when it sees none, and returns what `inspect` returns. Nothing is
  // copied, so a check of a node costs no copy of its properties. When the node comes
  // from the shared store `inspect` runs under the store's lock and must not reach the
  // store again.
  template <class F>
  auto inspect_node(NodeId id, F&& inspect) const {
    if (changes_.deleted_nodes.contains(id)) return inspect(static_cast<const StoredNode*>(nullptr));
    if (const auto it = changes_.upserted_nodes.find(id); it != changes_.upserted_nodes.end()) {
      return inspect(static_cast<const StoredNode*>(&it->second));
    }
    return shared_store_->with_lock([&](const GraphStore& store) { return inspect(find_stored_node(store, id)); });
  }

  // Runs the query through the in-memory executor; writes nothing.
  Result<Rows> execute(const GraphQuery& query) const;

  Result<StoredNode> create_node(std::vector<std::string> labels, Props props);
  // Merges `props` into the node (a given null is stored as null); none when the node
  // is not visible, in which case nothing is recorded.
  Result<std::optional<StoredNode>> update_node(NodeId id, Props props);
  // Deletes the node and every relationship attached to it as this transaction sees it.
  Status delete_node(NodeId id);
  Result<std::optional<StoredNode>> get_node(NodeId id);

  // The end nodes are not checked here; the edge writes check them first.
  Result<StoredRel> create_rel(std::string rel_type, NodeId from, NodeId to, Props props);
  Result<std::optional<StoredRel>> update_rel(RelId id, Props props);
  Status delete_rel(RelId id);

  // Applies the change set to the shared store under one holding of its lock.
  Status commit() &&;
  // Discards the change set; the store is not touched.
  Status rollback() &&;

  const ChangeSet& changes() const { return changes_; }
  const SharedStoreHandle& shared_store() const { return shared_store_; }

 private:
  std::vector<RelId> attached_rel_ids(NodeId id) const;
  void drop_rel(RelId id);

  SharedStoreHandle shared_store_;
  ChangeSet changes_;
  // Ids created by this transaction: deleting one only drops its pending version,
  // while deleting any other id (even one with a pending update) records a deletion.
  IdSet created_nodes_;
  IdSet created_rels_;
};

static_assert(GraphBackend<InMemoryBackend>);

}  // namespace kiv
