/*
 * Opens transactions on the shared store, copies or replaces it as a whole, and reads nodes and
 * relationships outside any transaction. A direct fetch takes the store's lock, gathers pointers
 * to the matching records through the narrowest lookup its arguments allow, and copies the records
 * before the lock is released. The candidate functions take an already locked store, so they can
 * also serve callers that read records in place.
 */
#include "backend/inmemory/inmemory_backend.hpp"

#include "backend/inmemory/inmemory_tx.hpp"
#include "backend/inmemory/store_indexes.hpp"

namespace kiv {

// The transaction gets its own copy of the handle, which keeps the store alive even if the backend
// goes away first.
Result<InMemoryTx> InMemoryBackend::begin() const { return InMemoryTx(shared_store); }

GraphStore snapshot_shared_store(const InMemoryBackend& backend) {
  // Cloning under the lock keeps writers out until the copy is complete, so its records and
  // indexes belong to the same state.
  return backend.shared_store->with_lock([](const GraphStore& store) { return clone_graph_store(store); });
}

void replace_shared_store(const InMemoryBackend& backend, GraphStore store) {
  // The previous store is moved out under the lock and dropped after it is released.
  GraphStore previous = backend.shared_store->with_lock([&store](GraphStore& current) {
    GraphStore old = std::move(current);
    current = std::move(store);
    return old;
  });
}

std::vector<const StoredNode*> node_candidates(const LockedStore& locked, std::string_view label,
                                               std::optional<NodeId> id, const std::optional<PropertySeek>& seek) {
  GraphStore& store = locked.store();
  std::vector<const StoredNode*> out;
  // An id settles the answer at once: one node, or none when it is missing or lacks the label.
  if (id) {
    const StoredNode* node = find_stored_node(store, *id);
    if (node != nullptr && node->labels.contains(label)) out.push_back(node);
    return out;
  }
  if (!seek) {
    // When the label covers at least half of the nodes, one walk over the nodes in id
    // order reads the same nodes (the label index lists exactly the nodes that carry
    // the label) without a search per id.
    const auto labelled = store.label_index().find(label);
    if (labelled == store.label_index().end()) return out;
    // With 10 nodes, 5 labelled ones give 5 * 2 >= 10 and the walk is taken; 4 give 8 and fall
    // through to the id list.
    if (labelled->second.size() * 2 >= store.nodes().size()) {
      out.reserve(labelled->second.size());
      for (const auto& [node_id, node] : store.nodes()) {
        if (node.labels.contains(label)) out.push_back(&node);
      }
      return out;
    }
  }
  const std::vector<NodeId> ids =
      seek ? label_property_seek_ids(store, label, seek->first, seek->second) : label_scan_ids(store, label);
  out.reserve(ids.size());
  for (const NodeId node_id : ids) {
    if (const StoredNode* node = find_stored_node(store, node_id)) out.push_back(node);
  }
  return out;
}

std::vector<const StoredRel*> rel_candidates(const LockedStore& locked, std::string_view rel_type,
                                             std::optional<RelId> id, std::optional<NodeId> from,
                                             std::optional<NodeId> to) {
  const GraphStore& store = locked.store();
  // An end that is not given matches anything. Each path below applies this test, because the list
  // it reads may be narrowed by only some of the arguments.
  const auto matches = [&](const StoredRel& rel) {
    return rel.rel_type == rel_type && (!from || rel.from == *from) && (!to || rel.to == *to);
  };
  std::vector<const StoredRel*> out;
  if (id) {
    const StoredRel* rel = find_stored_rel(store, *id);
    if (rel != nullptr && matches(*rel)) out.push_back(rel);
    return out;
  }
  std::vector<RelId> ids;
  if (from && to) {
    // Read the shorter adjacency list; the outgoing one on a tie.
    std::vector<RelId> outgoing = outgoing_rel_ids(store, *from, rel_type);
    std::vector<RelId> incoming = incoming_rel_ids(store, *to, rel_type);
    // With 5 outgoing and 3 incoming ids the incoming list is read. Either list fixes just one
    // end, so the test below must still compare the other.
    ids = incoming.size() < outgoing.size() ? std::move(incoming) : std::move(outgoing);
  } else if (from) {
    ids = outgoing_rel_ids(store, *from, rel_type);
  } else if (to) {
    ids = incoming_rel_ids(store, *to, rel_type);
  } else {
    ids = type_scan_ids(store, rel_type);
  }
  out.reserve(ids.size());
  for (const RelId rel_id : ids) {
    const StoredRel* rel = find_stored_rel(store, rel_id);
    if (rel != nullptr && matches(*rel)) out.push_back(rel);
  }
  return out;
}

namespace {

template <class Row>
std::vector<Row> copy_rows(const std::vector<const Row*>& rows) {
  std::vector<Row> out;
  out.reserve(rows.size());
  // Copies whole records, so the result stays valid after the lock is released, unlike the
  // pointers it is made from.
  for (const Row* row : rows) out.push_back(*row);
  return out;
}

}  // namespace

std::vector<StoredNode> fetch_nodes_direct(const InMemoryBackend& backend, std::string_view label,
                                           std::optional<NodeId> id, const std::optional<PropertySeek>& seek) {
  return read_nodes_direct(backend, label, id, seek, copy_rows<StoredNode>);
}

std::vector<StoredRel> fetch_rels_direct(const InMemoryBackend& backend, std::string_view rel_type,
                                         std::optional<RelId> id, std::optional<NodeId> from,
                                         std::optional<NodeId> to) {
  return read_rels_direct(backend, rel_type, id, from, to, copy_rows<StoredRel>);
}

}  // namespace kiv
