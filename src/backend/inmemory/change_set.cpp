/*
 * Replays a transaction's pending writes through the store's own put and remove functions, so
 * indexes and id counters move with each record.
 */
#include "backend/inmemory/change_set.hpp"

namespace kiv {

void apply_change_set(GraphStore& store, ChangeSet changes) {
  for (const NodeId id : changes.deleted_nodes) store_remove_node(store, id);
  // An id already removed along with its node is simply absent here.
  for (const RelId id : changes.deleted_rels) store_remove_rel(store, id);
  for (auto& [id, node] : changes.upserted_nodes) {
    raise_next_node_id(store, id);
    store_put_node(store, id, std::move(node));
  }
  for (auto& [id, rel] : changes.upserted_rels) {
    raise_next_rel_id(store, id);
    store_put_rel(store, id, std::move(rel));
  }
}

}  // namespace kiv
