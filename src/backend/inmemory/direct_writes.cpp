/*
 * Runs single graph writes straight against the shared store, with no change set in between.
 * Updates, deletes and relationship creates first pass the stored records to the caller's admit
 * check, then call the matching store function, all inside one lock callback, so the record
 * checked is the record changed. Errors come back before the store is modified, and successful
 * creates and updates return a copy of the record.
 */
#include "backend/inmemory/direct_writes.hpp"

#include <utility>

namespace kiv {

Result<StoredNode> create_node_direct(const InMemoryBackend& backend, NodeLabels labels, Props props) {
  return backend.shared_store->with_lock([&](GraphStore& store) -> Result<StoredNode> {
    // With the counter at 7, the node gets id 7 and the counter moves to 8.
    auto id = take_next_node_id(store);
    if (!id) return fail(std::move(id.error()));
    StoredNode node{*id, std::move(labels), std::move(props)};
    store_put_node(store, *id, node);
    return node;
  });
}

Result<StoredNode> update_node_direct(const InMemoryBackend& backend, NodeId id, Props props, AdmitNode admit) {
  return backend.shared_store->with_lock([&](GraphStore& store) -> Result<StoredNode> {
    if (auto admitted = admit(find_stored_node(store, id)); !admitted) return fail(std::move(admitted.error()));
    const StoredNode* node = store_merge_node_props(store, id, std::move(props));
    // Reached when the check let a null node through; the merge has changed nothing.
    if (node == nullptr) return fail(BackendError::not_found());
    // The merge leaves the counters alone, so this does what a committed upsert would: for id 9, a
    // counter of 5 becomes 10 and one of 12 stays.
    raise_next_node_id(store, id);
    return *node;
  });
}

Result<StoredRel> create_rel_direct(const InMemoryBackend& backend, std::string rel_type, NodeId from, NodeId to,
                                    Props props, AdmitEnds admit) {
  return backend.shared_store->with_lock([&](GraphStore& store) -> Result<StoredRel> {
    // Checked before an id is taken, so a refused create uses none up. No later step here tests
    // the ends for null.
    if (auto admitted = admit(find_stored_node(store, from), find_stored_node(store, to)); !admitted)
      return fail(std::move(admitted.error()));
    auto id = take_next_rel_id(store);
    if (!id) return fail(std::move(id.error()));
    StoredRel rel{*id, std::move(rel_type), from, to, std::move(props)};
    store_put_rel(store, *id, rel);
    return rel;
  });
}

Result<StoredRel> update_rel_direct(const InMemoryBackend& backend, RelId id, Props props, AdmitRel admit) {
  return backend.shared_store->with_lock([&](GraphStore& store) -> Result<StoredRel> {
    if (auto admitted = admit(find_stored_rel(store, id)); !admitted) return fail(std::move(admitted.error()));
    const StoredRel* rel = store_merge_rel_props(store, id, std::move(props));
    if (rel == nullptr) return fail(BackendError::not_found());
    raise_next_rel_id(store, id);
    // Copied while the lock is still held, since the pointer refers to the record inside the
    // store.
    return *rel;
  });
}

Status delete_rel_direct(const InMemoryBackend& backend, RelId id, AdmitRel admit) {
  return backend.shared_store->with_lock([&](GraphStore& store) -> Status {
    if (auto admitted = admit(find_stored_rel(store, id)); !admitted) return admitted;
    if (!store_remove_rel(store, id)) return fail(BackendError::not_found());
    return {};
  });
}

Status delete_node_direct(const InMemoryBackend& backend, NodeId id, AdmitNode admit) {
  return backend.shared_store->with_lock([&](GraphStore& store) -> Status {
    if (auto admitted = admit(find_stored_node(store, id)); !admitted) return admitted;
    // The attached relationships go in this same call; the check above was given only the node.
    if (!store_remove_node(store, id)) return fail(BackendError::not_found());
    return {};
  });
}

}  // namespace kiv
