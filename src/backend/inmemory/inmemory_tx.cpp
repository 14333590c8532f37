/*
 * Carries out reads and writes of one transaction over a change set that hides or replaces stored
 * records. An update reads the visible record, merges the new properties and records the complete
 * result as pending. Deleting a node also drops its relationships, and the sets of created ids
 * decide whether a deletion has to be recorded for the store. Commit hands the whole change set
 * over under the lock, while rollback just empties it.
 */
#include "backend/inmemory/inmemory_tx.hpp"

#include "backend/inmemory/query_executor.hpp"

namespace kiv {

Result<NodeId> InMemoryTx::allocate_node_id() {
  // Reading and advancing the counter is one step under the lock, so two open transactions do not
  // draw the same id.
  return shared_store_->with_lock([](GraphStore& store) { return take_next_node_id(store); });
}

Result<RelId> InMemoryTx::allocate_rel_id() {
  return shared_store_->with_lock([](GraphStore& store) { return take_next_rel_id(store); });
}

std::optional<StoredNode> InMemoryTx::read_node(NodeId id) const {
  return inspect_node(id, [](const StoredNode* node) -> std::optional<StoredNode> {
    if (node == nullptr) return std::nullopt;
    // The copy is made inside the callback because a pointer into the shared store may be used
    // only while the lock is held.
    return *node;
  });
}

std::optional<StoredRel> InMemoryTx::read_rel(RelId id) const {
  if (changes_.deleted_rels.contains(id)) return std::nullopt;
  if (const auto it = changes_.upserted_rels.find(id); it != changes_.upserted_rels.end()) return it->second;
  return shared_store_->with_lock([id](const GraphStore& store) -> std::optional<StoredRel> {
    const StoredRel* rel = find_stored_rel(store, id);
    if (rel == nullptr) return std::nullopt;
    return *rel;
  });
}

Result<InMemoryTx::Rows> InMemoryTx::execute(const GraphQuery& query) const {
  return execute_graph_query(*this, query);
}

Result<StoredNode> InMemoryTx::create_node(std::vector<std::string> labels, Props props) {
  auto id = allocate_node_id();
  if (!id) return fail(std::move(id.error()));
  StoredNode node{*id, std::move(labels), std::move(props)};
  // A deletion can be recorded for an id this transaction never saw, so the new id may already be
  // marked. Reads test that mark first and would hide the new node.
  changes_.deleted_nodes.erase(*id);
  changes_.upserted_nodes.insert_or_assign(*id, node);
  created_nodes_.insert(*id);
  return node;
}

Result<std::optional<StoredNode>> InMemoryTx::update_node(NodeId id, Props props) {
  std::optional<StoredNode> node = read_node(id);
  if (!node) return std::optional<StoredNode>();
  // Properties that are not named keep their values: {a: 1, b: 2} updated with {b: 3} becomes {a:
  // 1, b: 3}.
  for (auto& [name, value] : props) node->props.insert_or_assign(name, std::move(value));
  changes_.upserted_nodes.insert_or_assign(id, *node);
  return node;
}

Result<std::optional<StoredNode>> InMemoryTx::get_node(NodeId id) { return read_node(id); }

std::vector<RelId> InMemoryTx::attached_rel_ids(NodeId id) const {
  // A node already deleted here lists nothing, so deleting it again drops no further
  // relationships.
  if (changes_.deleted_nodes.contains(id)) return {};
  const bool pending = changes_.upserted_nodes.contains(id);
  IdSet attached;
  const bool visible = shared_store_->with_lock([&](const GraphStore& store) {
    // A node that this transaction cannot see has no relationships to take along.
    if (!pending && !store.nodes().contains(id)) return false;
    // The adjacency maps list stored relationships only, so such a relationship is
    // visible here unless this transaction has deleted it. Judging that inside this
    // one holding of the lock spares a locked read and a copy per relationship.
    for (const AdjacencyIndex* adjacency : {&store.outgoing_index(), &store.incoming_index()}) {
      const IdSet* ids = adjacency->find(id);
      if (ids == nullptr) continue;
      for (const RelId rel : *ids) {
        // A relationship from a node to itself stands in both maps; collecting into a set lists it
        // once.
        if (!changes_.deleted_rels.contains(rel)) attached.insert(rel);
      }
    }
    return true;
  });
  if (!visible) return {};
  // Relationships created here are missing from the stored maps and are added now. Updated ones
  // may be in the set already, and their ends are unchanged because an update touches only
  // properties.
  for (const auto& [rel_id, rel] : changes_.upserted_rels) {
    if (rel.from == id || rel.to == id) attached.insert(rel_id);
  }
  return {attached.begin(), attached.end()};
}

void InMemoryTx::drop_rel(RelId id) {
  changes_.upserted_rels.erase(id);
  // A relationship created here never reached the store; any other one (also one
  // updated earlier in this transaction) must be removed from it at commit.
  if (!created_rels_.contains(id)) changes_.deleted_rels.insert(id);
}

Status InMemoryTx::delete_node(NodeId id) {
  // The list must be taken before the node is removed from the change set or marked deleted, since
  // either would make the node look invisible and leave its relationships behind.
  const std::vector<RelId> attached = attached_rel_ids(id);
  changes_.upserted_nodes.erase(id);
  if (!created_nodes_.contains(id)) changes_.deleted_nodes.insert(id);
  for (const RelId rel : attached) drop_rel(rel);
  return {};
}

Result<StoredRel> InMemoryTx::create_rel(std::string rel_type, NodeId from, NodeId to, Props props) {
  auto id = allocate_rel_id();
  if (!id) return fail(std::move(id.error()));
  StoredRel rel{*id, std::move(rel_type), from, to, std::move(props)};
  // As for nodes, an earlier deletion mark on this id would hide the new relationship from reads.
  changes_.deleted_rels.erase(*id);
  changes_.upserted_rels.insert_or_assign(*id, rel);
  created_rels_.insert(*id);
  return rel;
}

Result<std::optional<StoredRel>> InMemoryTx::update_rel(RelId id, Props props) {
  std::optional<StoredRel> rel = read_rel(id);
  if (!rel) return std::optional<StoredRel>();
  for (auto& [name, value] : props) rel->props.insert_or_assign(name, std::move(value));
  changes_.upserted_rels.insert_or_assign(id, *rel);
  return rel;
}

Status InMemoryTx::delete_rel(RelId id) {
  // Visibility is not checked: an unknown id still gets a recorded deletion, and the call
  // succeeds.
  drop_rel(id);
  return {};
}

Status InMemoryTx::commit() && {
  ChangeSet changes = std::move(changes_);
  // A moved-from change set has no guaranteed contents, so a fresh one is put in its place.
  changes_ = ChangeSet{};
  shared_store_->with_lock([&changes](GraphStore& store) { apply_change_set(store, std::move(changes)); });
  return {};
}

Status InMemoryTx::rollback() && {
  changes_ = ChangeSet{};
  return {};
}

}  // namespace kiv
