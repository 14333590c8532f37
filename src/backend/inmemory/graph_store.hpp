#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "absl/container/btree_map.h"

#include "backend/inmemory/adjacency_index.hpp"
#include "backend/inmemory/id_set.hpp"
#include "backend/inmemory/name_table.hpp"
#include "backend/inmemory/property_index.hpp"
#include "backend/inmemory/record_table.hpp"
#include "backend/inmemory/store_undo_log.hpp"
#include "backend/inmemory/typed_adjacency_index.hpp"
#include "backend/inmemory/value_key.hpp"
#include "backend/storednode.hpp"
#include "base/value/backend_error.hpp"

namespace kiv {

// The label and type maps are B-trees (their entries move on writes; nothing keeps a
// reference into them); the adjacency is described in adjacency_index.hpp and
// typed_adjacency_index.hpp. Every key maps to a non-empty set; composite keys order
// component by component. The comparators are transparent so that lookups can pass
// views. The property indexes are described in property_index.hpp. The records
// themselves stay in record tables, where they never move.
using LabelIndex = absl::btree_map<std::string, IdSet, std::less<>>;
using TypeIndex = absl::btree_map<std::string, IdSet, std::less<>>;
// The typed adjacency as (node, type) to the ascending relationship ids: the form in
// which checks and tests read it.
using NodeTypeEntries = std::map<std::tuple<NodeId, std::string>, std::vector<RelId>>;

// The whole graph of one local session: the id counters, the records keyed by id and
// the index maps kept beside them.
//
// The label, type and adjacency maps always reflect the records. The property index by
// label reflects the nodes while `property_indexes_stale()` is false, and node writes
// keep it so in place; so does the index by name alone once it is kept
// (`name_index_kept()`), and it is empty before. The stale flag is set only when the
// indexes were never built (a store refilled from saved records); the first property
// seek then rebuilds them once.
//
// While the undo log is open, every put and remove logs what it replaces, so that
// `undo_store_changes` can put back exactly what changed since it was opened.
//
// The records, maps, counters, flag and log are private: they change only through the
// operations declared below (puts, removes, merges, the undo log, the counters, the
// rebuilds and the refill from saved records), which keep them in step with each other.
// Readers get read-only references, so that the finds read in place.
class GraphStore {
 public:
  GraphStore() = default;
  // A copy holds copies of everything but the undo log, which starts closed.
  GraphStore(const GraphStore&) = default;
  GraphStore& operator=(const GraphStore&) = default;
  GraphStore(GraphStore&&) noexcept = default;
  GraphStore& operator=(GraphStore&&) noexcept = default;
  ~GraphStore() = default;

  // A store refilled from saved records, with the saved counters as they were (the
  // caller raises them above the records where its rules ask), every label, type and
  // adjacency map built from the records, and the property indexes left to their first
  // seek (stale when there are nodes).
  static GraphStore from_saved_records(NodeId next_node_id, RelId next_rel_id, RecordTable<StoredNode> nodes,
                                       RecordTable<StoredRel> rels);

  NodeId next_node_id() const { return next_node_id_; }
  RelId next_rel_id() const { return next_rel_id_; }
  const RecordTable<StoredNode>& nodes() const { return nodes_; }
  const RecordTable<StoredRel>& rels() const { return rels_; }

  const LabelIndex& label_index() const { return label_index_; }
  const LabelPropertyIndex& label_property_index() const { return label_property_index_; }
  const PropertyValueIndex& property_value_index() const { return property_value_index_; }
  const TypeIndex& type_index() const { return type_index_; }
  // The node's relationships of the type leaving it (entering it), or null when it has
  // none.
  const IdSet* typed_rels(bool outgoing, NodeId node, std::string_view rel_type) const {
    const std::optional<NameTable::Id> type = rel_types_.find(rel_type);
    if (!type) return nullptr;
    return outgoing ? outgoing_typed_.find(outgoing_index_, node, *type)
                    : incoming_typed_.find(incoming_index_, node, *type);
  }
  // Every (node, type) entry of the typed adjacency, for checks and tests; the cost
  // follows the store.
  NodeTypeEntries outgoing_type_entries() const;
  NodeTypeEntries incoming_type_entries() const;
  // The relationship types the store has met, each under its small id.
  const NameTable& rel_type_names() const { return rel_types_; }
  const AdjacencyIndex& outgoing_index() const { return outgoing_index_; }
  const AdjacencyIndex& incoming_index() const { return incoming_index_; }

  bool property_indexes_stale() const { return property_indexes_stale_; }
  // Whether the property index by name alone is kept (see `property_value_index_`).
  bool name_index_kept() const { return name_index_kept_; }
  const StoreUndoLog& undo_log() const { return undo_log_; }

 private:
  // The tests' seam: reaches the members directly, to set up states (a counter at its
  // end, an index out of step) that the operations never produce.
  friend struct GraphStoreTestSeam;

  friend std::optional<StoredNode> store_put_node(GraphStore& store, NodeId id, StoredNode node);
  friend const StoredNode* store_merge_node_props(GraphStore& store, NodeId id, Props props);
  friend std::optional<StoredNode> store_remove_node(GraphStore& store, NodeId id);
  friend std::optional<StoredRel> store_put_rel(GraphStore& store, RelId id, StoredRel rel);
  friend std::optional<StoredRel> store_remove_rel(GraphStore& store, RelId id);
  friend const StoredRel* store_merge_rel_props(GraphStore& store, RelId id, Props props);
  friend void open_store_undo_log(GraphStore& store);
  friend void keep_store_changes(GraphStore& store) noexcept;
  friend void undo_store_changes(GraphStore& store);
  friend Result<NodeId> take_next_node_id(GraphStore& store);
  friend Result<RelId> take_next_rel_id(GraphStore& store);
  friend bool raise_next_node_id(GraphStore& store, NodeId id);
  friend bool raise_next_rel_id(GraphStore& store, RelId id);
  friend void rebuild_property_indexes(GraphStore& store);
  friend void rebuild_store_indexes(GraphStore& store);
  friend void keep_property_name_index(GraphStore& store);

  // Index upkeep of the puts, removes and rebuilds (store_indexes.cpp).
  void index_node_labels(const StoredNode& node);
  void index_node_properties(const StoredNode& node);
  // Removes the node from the label index and from both property indexes (whether or
  // not they are stale); keys whose set empties are dropped.
  void unindex_node(const StoredNode& node);
  // Moves the indexes of a node from its `before` record to its `after` record (same
  // id), leaving the entries the two share untouched: with equal labels only the
  // properties whose index keys differ are moved. The indexes end as
  // `unindex_node(before)` followed by indexing `after` would leave them.
  void reindex_node(const StoredNode& before, const StoredNode& after);
  // Moves the property index entries of one property of the node from its `before`
  // value to its `after` value (each null when the node has no such property); nothing
  // moves when both have the same index key or when the property indexes are stale.
  void reindex_node_property(const StoredNode& node, std::string_view name, const GraphValue* before,
                             const GraphValue* after);
  void index_rel(const StoredRel& rel);
  void unindex_rel(const StoredRel& rel);
  // Removes a node record with its own index entries and nothing else: the undo of an
  // added node.
  void drop_node_record(NodeId id);

  NodeId next_node_id_ = 1;
  RelId next_rel_id_ = 1;
  RecordTable<StoredNode> nodes_;
  RecordTable<StoredRel> rels_;

  LabelIndex label_index_;
  LabelPropertyIndex label_property_index_;
  PropertyValueIndex property_value_index_;
  TypeIndex type_index_;
  // The relationship types, each stored once; the typed adjacency refers to them by id.
  NameTable rel_types_;
  TypedAdjacencyIndex outgoing_typed_;
  TypedAdjacencyIndex incoming_typed_;
  AdjacencyIndex outgoing_index_;
  AdjacencyIndex incoming_index_;

  bool property_indexes_stale_ = false;
  // The index by property name alone serves only finds whose nodes have no label, so a
  // store keeps it only once such a find asked for it (its entries would double those of
  // the label index for every labelled node). Kept through rebuilds and copies.
  bool name_index_kept_ = false;

  StoreUndoLog undo_log_;
};

// The stored node (relationship) of an id, or null.
inline const StoredNode* find_stored_node(const GraphStore& store, NodeId id) { return store.nodes().get(id); }
inline const StoredRel* find_stored_rel(const GraphStore& store, RelId id) { return store.rels().get(id); }

// Stores the node under `id` (the node's own id), replacing any node stored there, and
// keeps the label index, and the property indexes unless they were never built.
// Returns the replaced node. The node counter is raised above the id as
// `raise_next_node_id` raises it, so that no id handed out later names a stored node.
std::optional<StoredNode> store_put_node(GraphStore& store, NodeId id, StoredNode node);

// Merges `props` into the stored node of `id` in place, each given property replacing
// the stored one, and moves the property index entries whose keys change; the labels
// stay. Returns the node, or null (and changes nothing) when no node has the id. The
// counters are not touched.
const StoredNode* store_merge_node_props(GraphStore& store, NodeId id, Props props);

// Removes the node and every relationship that starts or ends at it, found through the
// node's adjacency entries. An absent id changes nothing (relationships naming it stay)
// and returns none.
std::optional<StoredNode> store_remove_node(GraphStore& store, NodeId id);

// Stores the relationship under `id`, replacing any relationship stored there, with
// its index entries. Returns the replaced relationship. The relationship counter is
// raised above the id.
std::optional<StoredRel> store_put_rel(GraphStore& store, RelId id, StoredRel rel);

// Removes the relationship and its index entries; none when absent.
std::optional<StoredRel> store_remove_rel(GraphStore& store, RelId id);

// Merges `props` into the stored relationship of `id` in place, each given property
// replacing the stored one; its type and ends, and so its index entries, stay. Returns
// the relationship, or null (and changes nothing) when none has the id.
const StoredRel* store_merge_rel_props(GraphStore& store, RelId id, Props props);

// Opens the store's undo log: from now on each put and remove logs what it replaces,
// at the cost of that record, and the counters are noted as they are. An open log is
// started afresh.
void open_store_undo_log(GraphStore& store);

// Closes the undo log and keeps every change made since it was opened.
void keep_store_changes(GraphStore& store) noexcept;

// Puts back what changed since the undo log was opened and closes it: the logged
// records, last change first, each with its index entries, and both counters as they
// were. The cost follows the number of changes, not the size of the store. Property
// indexes built since (by a seek) stay built: putting records back keeps them in step.
// Without an open log nothing happens.
void undo_store_changes(GraphStore& store);

// An independent deep copy: counters, records, every index map and the stale flag. The
// copy's undo log is closed.
GraphStore clone_graph_store(const GraphStore& store);

// Hands out the next node (relationship) id and moves the counter past it. The counter
// never wraps: when no id follows the current one the id space is exhausted and the
// call fails with a Backend error, leaving the counter as it is.
Result<NodeId> take_next_node_id(GraphStore& store);
Result<RelId> take_next_rel_id(GraphStore& store);

// Raises the node (relationship) counter to at least `id` plus one; never lowers it.
// For the largest id, which has no successor, the counter is set to its maximum, where
// no further id is handed out, and false is returned.
bool raise_next_node_id(GraphStore& store, NodeId id);
bool raise_next_rel_id(GraphStore& store, RelId id);

// Raises both counters above the largest stored node and relationship id. False when
// a stored id has no successor (the counter concerned is then exhausted).
bool raise_counters_above_stored_ids(GraphStore& store);

}  // namespace kiv
