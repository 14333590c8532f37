#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "absl/container/btree_map.h"

#include "backend/inmemory/id_set.hpp"
#include "backend/inmemory/property_index.hpp"
#include "backend/inmemory/value_key.hpp"
#include "backend/storednode.hpp"
#include "runtime/ops/backend_error.hpp"

namespace kiv {

// The label, type and adjacency maps, B-trees as well (their entries move on writes;
// nothing keeps a reference into them). Every key maps to a non-empty set; composite
// keys order component by component. The comparators are transparent so that lookups
// can pass views. The property indexes are described in property_index.hpp. The
// records themselves stay in node-based maps, whose entries never move.
using LabelIndex = absl::btree_map<std::string, IdSet, std::less<>>;
using TypeIndex = absl::btree_map<std::string, IdSet, std::less<>>;
using NodeTypeIndex = absl::btree_map<std::tuple<NodeId, std::string>, IdSet, std::less<>>;
using NodeIndex = absl::btree_map<NodeId, IdSet>;

// Pointers to the records of one map by id, kept beside it so that a lookup by id is a
// single read. A slot is null or points at the map's entry for its id (the map's
// entries never move). A copy starts without slots, as it must not point into the map
// it was copied from; a moved store keeps them with its maps. Ids far above the number
// of records get no slot and are found through the map.
template <class Record>
class RecordSlots {
 public:
  RecordSlots() = default;
  RecordSlots(const RecordSlots&) {}
  RecordSlots& operator=(const RecordSlots&) {
    slots_.clear();
    return *this;
  }
  RecordSlots(RecordSlots&&) noexcept = default;
  RecordSlots& operator=(RecordSlots&&) noexcept = default;

  const Record* get(std::int64_t id) const {
    return id >= 0 && static_cast<std::uint64_t>(id) < slots_.size() ? slots_[static_cast<std::size_t>(id)] : nullptr;
  }
  void set(std::int64_t id, const Record* record, std::size_t record_count) {
    if (id < 0) return;
    const auto at = static_cast<std::uint64_t>(id);
    if (at >= slots_.size()) {
      if (at > 2 * static_cast<std::uint64_t>(record_count) + 1024) return;
      slots_.resize(static_cast<std::size_t>(at) + 1, nullptr);
    }
    slots_[static_cast<std::size_t>(at)] = record;
  }
  void clear(std::int64_t id) {
    if (id >= 0 && static_cast<std::uint64_t>(id) < slots_.size()) slots_[static_cast<std::size_t>(id)] = nullptr;
  }
  void reset() { slots_.clear(); }

 private:
  std::vector<const Record*> slots_;
};

// The whole graph of one local session: the id counters, the records keyed by id and
// the index maps kept beside them.
//
// The label, type and adjacency maps always reflect the records. The two property
// indexes reflect the nodes while `property_indexes_stale` is false, and node writes
// keep them so in place. The flag is set only when the indexes were never built (a
// store refilled from saved records); the first property seek then rebuilds them once.
struct GraphStore {
  NodeId next_node_id = 1;
  RelId next_rel_id = 1;
  std::map<NodeId, StoredNode> nodes;
  std::map<RelId, StoredRel> rels;

  LabelIndex label_index;
  LabelPropertyIndex label_property_index;
  PropertyValueIndex property_value_index;
  TypeIndex type_index;
  NodeTypeIndex outgoing_type_index;
  NodeTypeIndex incoming_type_index;
  NodeIndex outgoing_index;
  NodeIndex incoming_index;

  bool property_indexes_stale = false;

  // Lookup slots of `nodes` and `rels`, kept by the put and remove operations.
  RecordSlots<StoredNode> node_slots;
  RecordSlots<StoredRel> rel_slots;
};

// The stored node (relationship) of an id, or null: through its slot when it has one,
// else through the map.
inline const StoredNode* find_stored_node(const GraphStore& store, NodeId id) {
  if (const StoredNode* node = store.node_slots.get(id)) return node;
  const auto it = store.nodes.find(id);
  return it == store.nodes.end() ? nullptr : &it->second;
}
inline const StoredRel* find_stored_rel(const GraphStore& store, RelId id) {
  if (const StoredRel* rel = store.rel_slots.get(id)) return rel;
  const auto it = store.rels.find(id);
  return it == store.rels.end() ? nullptr : &it->second;
}

// Refills the lookup slots from the records (after the maps were filled directly).
void rebuild_record_slots(GraphStore& store);

// Stores the node under `id` (the node's own id), replacing any node stored there, and
// keeps the label index, and the property indexes unless they were never built.
// Returns the replaced node.
// The counters are not touched.
std::optional<StoredNode> store_put_node(GraphStore& store, NodeId id, StoredNode node);

// Removes the node and every relationship that starts or ends at it, found through the
// node's adjacency entries. An absent id changes nothing (relationships naming it stay)
// and returns none.
std::optional<StoredNode> store_remove_node(GraphStore& store, NodeId id);

// Stores the relationship under `id`, replacing any relationship stored there, with
// its index entries. Returns the replaced relationship. The counters are not touched.
std::optional<StoredRel> store_put_rel(GraphStore& store, RelId id, StoredRel rel);

// Removes the relationship and its index entries; none when absent.
std::optional<StoredRel> store_remove_rel(GraphStore& store, RelId id);

// An independent deep copy: counters, records, every index map and the stale flag,
// with lookup slots of its own.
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
