#pragma once

#include <string>
#include <vector>

#include "backend/inmemory/inmemory_backend.hpp"
#include "backend/storednode.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/function_ref.hpp"

namespace kiv {

// Creates and updates that need no transaction. Each runs under one holding of the store's lock and
// leaves the store as a transaction making the same one change and committing it would:
// the id is taken from the counter (an exhausted counter fails and changes nothing) and
// the record is stored with its index entries. The stored record is returned.
Result<StoredNode> create_node_direct(const InMemoryBackend& backend, NodeLabels labels, Props props);

// Checks the node an update is about to change (null when no node has the id) before
// anything changes; an error refuses the update, and a null node must be refused.
using AdmitNode = FunctionRef<Status(const StoredNode* node)>;

// Merges `props` into the stored node of that id, each given property replacing the
// stored one, and stores the result with its index entries, as a transaction updating
// the node and committing would. The updated record is returned.
Result<StoredNode> update_node_direct(const InMemoryBackend& backend, NodeId id, Props props, AdmitNode admit);

// Checks the end nodes of a new relationship (each null when no node has its id) before
// anything changes; an error refuses the create.
using AdmitEnds = FunctionRef<Status(const StoredNode* from, const StoredNode* to)>;

Result<StoredRel> create_rel_direct(const InMemoryBackend& backend, std::string rel_type, NodeId from, NodeId to,
                                    Props props, AdmitEnds admit);

// Checks the relationship an update or delete is about to change (null when no
// relationship has the id) before anything changes; a null relationship must be refused.
using AdmitRel = FunctionRef<Status(const StoredRel* rel)>;

// Merges `props` into the stored relationship of that id, each given property replacing
// the stored one, as a transaction updating it and committing would; its ends and type,
// and so its index entries, stay. The updated record is returned.
Result<StoredRel> update_rel_direct(const InMemoryBackend& backend, RelId id, Props props, AdmitRel admit);

// Removes the relationship of that id with its index entries.
Status delete_rel_direct(const InMemoryBackend& backend, RelId id, AdmitRel admit);

// Removes the node of that id together with every relationship that starts or ends at
// it, as a transaction deleting the node and committing would.
Status delete_node_direct(const InMemoryBackend& backend, NodeId id, AdmitNode admit);

}  // namespace kiv
