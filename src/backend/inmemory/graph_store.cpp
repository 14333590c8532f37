#include "backend/inmemory/graph_store.hpp"

#include <limits>

#include "backend/inmemory/store_checks.hpp"
#include "backend/inmemory/store_indexes.hpp"

namespace kiv {

namespace {

constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();

Result<std::int64_t> take_next(std::int64_t& counter, const char* exhausted) {
  // The counter's successor must exist before its value is handed out, so the
  // largest id is never handed out and the counter never wraps.
  if (counter == kMaxId) return fail(BackendError::backend(exhausted));
  return counter++;
}

bool raise_to_follow(std::int64_t& counter, std::int64_t id) {
  if (id == kMaxId) {
    counter = kMaxId;
    return false;
  }
  if (id + 1 > counter) counter = id + 1;
  return true;
}

}  // namespace

std::optional<StoredNode> store_put_node(GraphStore& store, NodeId id, StoredNode node) {
  if (store.undo_log_.is_open()) {
    if (const StoredNode* stored = store.nodes_.get(id)) {
      store.undo_log_.node_replaced(id, *stored);
    } else {
      store.undo_log_.node_added(id);
    }
  }
  std::optional<StoredNode> old;
  auto [it, inserted] = store.nodes_.try_emplace(id);
  raise_to_follow(store.next_node_id_, id);
  if (!inserted) {
    old = std::move(it->second);
    it->second = std::move(node);
    store.reindex_node(*old, it->second);
    KIV_CHECK_STORE("after a node put", node_entries_violation(store, id, nullptr));
    return old;
  }
  it->second = std::move(node);
  store.index_node_labels(it->second);
  // Built property indexes are kept in place; never-built ones wait for their first seek.
  if (!store.property_indexes_stale_) store.index_node_properties(it->second);
  KIV_CHECK_STORE("after a node put", node_entries_violation(store, id, nullptr));
  return old;
}

const StoredNode* store_merge_node_props(GraphStore& store, NodeId id, Props props) {
  StoredNode* node = store.nodes_.get(id);
  if (node == nullptr) return nullptr;
  if (store.undo_log_.is_open()) store.undo_log_.node_replaced(id, *node);
  for (auto& [name, value] : props) {
    auto [it, inserted] = node->props.try_emplace(name);
    store.reindex_node_property(*node, name, inserted ? nullptr : &it->second, &value);
    it->second = std::move(value);
  }
  KIV_CHECK_STORE("after a node merge", node_entries_violation(store, id, nullptr));
  return node;
}

std::optional<StoredNode> store_remove_node(GraphStore& store, NodeId id) {
  const auto it = store.nodes_.find(id);
  if (it == store.nodes_.end()) return std::nullopt;
  if (store.undo_log_.is_open()) store.undo_log_.node_replaced(id, it->second);
  StoredNode removed = std::move(it->second);
  store.nodes_.erase(it);
  store.unindex_node(removed);

  // The attached relationships, ascending by id, a self-loop once. The adjacency maps
  // list exactly the relationships whose start or end is the node (they are kept at
  // every write and rebuilt before a store built from saved records is used), so the
  // node's two entries give the same ids as a walk over all relationships, at the cost
  // of the node's own relationships only.
  IdSet attached;
  for (const AdjacencyIndex* adjacency : {&store.outgoing_index_, &store.incoming_index_}) {
    if (const IdSet* ids = adjacency->find(id)) attached.insert(ids->begin(), ids->end());
  }
  for (const RelId rel_id : attached) store_remove_rel(store, rel_id);
  KIV_CHECK_STORE("after a node removal", node_entries_violation(store, id, &removed));
  return removed;
}

std::optional<StoredRel> store_put_rel(GraphStore& store, RelId id, StoredRel rel) {
  if (store.undo_log_.is_open()) {
    if (const StoredRel* stored = store.rels_.get(id)) {
      store.undo_log_.rel_replaced(id, *stored);
    } else {
      store.undo_log_.rel_added(id);
    }
  }
  std::optional<StoredRel> old;
  auto [it, inserted] = store.rels_.try_emplace(id);
  raise_to_follow(store.next_rel_id_, id);
  if (!inserted) {
    old = std::move(it->second);
    store.unindex_rel(*old);
  }
  it->second = std::move(rel);
  store.index_rel(it->second);
  KIV_CHECK_STORE("after a relationship put", rel_entries_violation(store, id, nullptr));
  return old;
}

std::optional<StoredRel> store_remove_rel(GraphStore& store, RelId id) {
  const auto it = store.rels_.find(id);
  if (it == store.rels_.end()) return std::nullopt;
  if (store.undo_log_.is_open()) store.undo_log_.rel_replaced(id, it->second);
  StoredRel removed = std::move(it->second);
  store.rels_.erase(it);
  store.unindex_rel(removed);
  KIV_CHECK_STORE("after a relationship removal", rel_entries_violation(store, id, &removed));
  return removed;
}

const StoredRel* store_merge_rel_props(GraphStore& store, RelId id, Props props) {
  StoredRel* rel = store.rels_.get(id);
  if (rel == nullptr) return nullptr;
  if (store.undo_log_.is_open()) store.undo_log_.rel_replaced(id, *rel);
  for (auto& [name, value] : props) rel->props.insert_or_assign(name, std::move(value));
  return rel;
}

// Relationships naming the node stay; when an added node is taken back, those added
// after it were taken back already, and any other one named its id before.
void GraphStore::drop_node_record(NodeId id) {
  const auto it = nodes_.find(id);
  if (it == nodes_.end()) return;
  StoredNode removed = std::move(it->second);
  nodes_.erase(it);
  unindex_node(removed);
}

GraphStore GraphStore::from_saved_records(NodeId next_node_id, RelId next_rel_id, RecordTable<StoredNode> nodes,
                                          RecordTable<StoredRel> rels) {
  GraphStore store;
  store.next_node_id_ = next_node_id;
  store.next_rel_id_ = next_rel_id;
  store.nodes_ = std::move(nodes);
  store.rels_ = std::move(rels);
  rebuild_store_indexes(store);
  return store;
}

void open_store_undo_log(GraphStore& store) { store.undo_log_.open(store.next_node_id_, store.next_rel_id_); }

void keep_store_changes(GraphStore& store) noexcept { store.undo_log_.close(); }

void undo_store_changes(GraphStore& store) {
  if (!store.undo_log_.is_open()) return;
  const NodeId next_node_id = store.undo_log_.next_node_id();
  const RelId next_rel_id = store.undo_log_.next_rel_id();
  // The log is closed before the first step is undone, so the puts below log nothing.
  store.undo_log_.unwind([&store](const StoreUndoLog::Step& step, StoredNode* node, StoredRel* rel) {
    switch (step.kind) {
      case StoreUndoLog::Step::Kind::NodeAdded:
        store.drop_node_record(step.id);
        break;
      case StoreUndoLog::Step::Kind::NodeReplaced:
        store_put_node(store, step.id, std::move(*node));
        break;
      case StoreUndoLog::Step::Kind::RelAdded:
        store_remove_rel(store, step.id);
        break;
      case StoreUndoLog::Step::Kind::RelReplaced:
        store_put_rel(store, step.id, std::move(*rel));
        break;
    }
  });
  store.next_node_id_ = next_node_id;
  store.next_rel_id_ = next_rel_id;
}

GraphStore clone_graph_store(const GraphStore& store) { return store; }

Result<NodeId> take_next_node_id(GraphStore& store) {
  return take_next(store.next_node_id_, "node id space exhausted");
}

Result<RelId> take_next_rel_id(GraphStore& store) {
  return take_next(store.next_rel_id_, "relationship id space exhausted");
}

bool raise_next_node_id(GraphStore& store, NodeId id) { return raise_to_follow(store.next_node_id_, id); }

bool raise_next_rel_id(GraphStore& store, RelId id) { return raise_to_follow(store.next_rel_id_, id); }

bool raise_counters_above_stored_ids(GraphStore& store) {
  bool ok = true;
  if (!store.nodes().empty()) ok = raise_next_node_id(store, store.nodes().back().first) && ok;
  if (!store.rels().empty()) ok = raise_next_rel_id(store, store.rels().back().first) && ok;
  return ok;
}

}  // namespace kiv
