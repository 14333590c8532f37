#pragma once

#include <map>

#include "backend/inmemory/graph_store.hpp"

namespace kiv {

// The pending writes of one in-memory transaction. An id is never both upserted and
// deleted at the same time.
struct ChangeSet {
  std::map<NodeId, StoredNode> upserted_nodes;  // created or updated, latest version
  IdSet deleted_nodes;
  std::map<RelId, StoredRel> upserted_rels;
  IdSet deleted_rels;

  bool empty() const {
    return upserted_nodes.empty() && deleted_nodes.empty() && upserted_rels.empty() && deleted_rels.empty();
  }
};

// Applies a change set to a store held exclusively, in this order: node deletions
// (with their stored relationships), relationship deletions, node upserts, then
// relationship upserts, each in ascending id order. Every stored record raises its
// counter past its id. There is no conflict check: a pending version replaces the
// stored record as a whole.
void apply_change_set(GraphStore& store, ChangeSet changes);

}  // namespace kiv
