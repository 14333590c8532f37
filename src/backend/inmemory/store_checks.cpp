/*
 * Compares a graph store's records with its indexes and can stop the process when they disagree.
 * The checks return a broken rule as text, or an empty string when the rules they test hold. The
 * whole-store check goes from records to their entries and then from entries back to records; the
 * per-record checks use the first direction for one id, or look for leftovers when the record is
 * gone. They read through a const reference and take no lock here, so the store must not be
 * written while they run.
 */
#include "backend/inmemory/store_checks.hpp"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace kiv {

namespace {

// The highest id there can be, and so the point past which a counter cannot move.
constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();

std::string id_text(std::int64_t id) { return std::to_string(id); }

// A key that is absent counts as not listed, the same as a set without the id.
template <class Map, class Key>
bool listed(const Map& map, const Key& key, std::int64_t id) {
  const auto it = map.find(key);
  return it != map.end() && it->second.contains(id);
}

// The index answers a node without relationships with a null pointer, which counts as not listed.
bool adjacency_lists(const AdjacencyIndex& index, NodeId node, RelId id) {
  const IdSet* ids = index.find(node);
  return ids != nullptr && ids->contains(id);
}

bool typed_lists(const GraphStore& store, bool outgoing, NodeId node, std::string_view type, RelId id) {
  const IdSet* ids = store.typed_rels(outgoing, node, type);
  return ids != nullptr && ids->contains(id);
}

// With id 7 stored, the counter must be 8 or more. Once the largest id is stored no counter can be
// above it, so a counter standing at that maximum is accepted for every id.
bool counter_covers(std::int64_t counter, std::int64_t id) { return id < counter || counter == kMaxId; }

// The entries of one stored node: under each label, and under each indexable property
// unless the property indexes are stale.
std::string node_entries(const GraphStore& store, const StoredNode& node) {
  for (const std::string& label : node.labels) {
    if (!listed(store.label_index(), std::string_view(label), node.id))
      return "node " + id_text(node.id) + " is missing from the label index under " + label;
  }
  // Stale property indexes are empty by rule, so looking for entries in them would report every
  // indexable property as missing.
  if (store.property_indexes_stale()) return {};
  for (const auto& [name, value] : node.props) {
    const auto key = ValueKey::view(value);
    // A value that yields no key, such as an array or object, has no entry to look for.
    if (!key) continue;
    // Until the index by name is kept it holds nothing, while the one by label and name is filled
    // regardless.
    if (store.name_index_kept()) {
      const IdSet* by_name = store.property_value_index().find(std::string_view(name), *key);
      if (by_name == nullptr || !by_name->contains(node.id))
        return "node " + id_text(node.id) + " is missing from the property index under " + name;
    }
    for (const std::string& label : node.labels) {
      const IdSet* by_label =
          store.label_property_index().find(std::tuple<std::string_view, std::string_view>(label, name), *key);
      if (by_label == nullptr || !by_label->contains(node.id))
        return "node " + id_text(node.id) + " is missing from the label property index under " + label + "." + name;
    }
  }
  return {};
}

// A relationship has five entries: one under its type, and at each end one typed and one untyped.
// The start node is looked up in the outgoing indexes and the end node in the incoming ones.
std::string rel_entries(const GraphStore& store, const StoredRel& rel) {
  const std::string_view type(rel.rel_type);
  if (!listed(store.type_index(), type, rel.id) ||
      !typed_lists(store, true, rel.from, type, rel.id) || !typed_lists(store, false, rel.to, type, rel.id) ||
      !adjacency_lists(store.outgoing_index(), rel.from, rel.id) ||
      !adjacency_lists(store.incoming_index(), rel.to, rel.id))
    return "relationship " + id_text(rel.id) + " is missing from its type or adjacency entries";
  return {};
}

// Covers the direction from property entries back to nodes, for both property indexes. `which`
// names the index in the message.
template <class Fields>
std::string property_entries(const GraphStore& store, const Fields& index, const char* which) {
  std::string out;
  index.for_each_field([&](const auto& field, const auto& keys, std::size_t counted) {
    // The walk over fields cannot be left early, so once a failure is noted the remaining fields
    // are skipped here.
    if (!out.empty()) return;
    std::size_t ids = 0;
    if (keys.empty()) out = std::string(which) + " keeps a field without keys";
    for (const auto& [key, set] : keys) {
      if (set.empty()) out = std::string(which) + " keeps a key without ids";
      ids += set.size();
      for (const std::int64_t id : set) {
        const StoredNode* node = find_stored_node(store, id);
        bool holds = false;
        if (node != nullptr) {
          // The field type tells the two indexes apart: a plain string is a property name,
          // anything else is a pair of label and name, and then the node must carry the label too.
          if constexpr (std::is_same_v<std::decay_t<decltype(field)>, std::string>) {
            const auto it = node->props.find(field);
            holds = it != node->props.end() && ValueKey::view(it->second) == key;
          } else {
            const auto& [label, name] = field;
            const auto it = node->props.find(name);
            holds = node->labels.contains(label) && it != node->props.end() && ValueKey::view(it->second) == key;
          }
        }
        if (!holds && out.empty()) out = std::string(which) + " lists node " + id_text(id) + " under a value it lacks";
      }
    }
    // The index keeps its own id count per field. Two keys with 2 and 3 ids must have a count of
    // 5.
    if (out.empty() && ids != counted) out = std::string(which) + " counts its ids wrongly";
  });
  return out;
}

}  // namespace

// `removed` matters only when no node is stored under `id`: it is the record as it was, and
// supplies the labels to search for leftovers. A null `removed` then leaves nothing to check.
std::string node_entries_violation(const GraphStore& store, NodeId id, const StoredNode* removed) {
  if (const StoredNode* node = find_stored_node(store, id)) {
    if (node->id != id) return "node " + id_text(node->id) + " is stored under id " + id_text(id);
    return node_entries(store, *node);
  }
  if (removed == nullptr) return {};
  for (const std::string& label : removed->labels) {
    if (listed(store.label_index(), std::string_view(label), id))
      return "removed node " + id_text(id) + " is still in the label index under " + label;
  }
  return {};
}

// Works as the node check does, with the removed record supplying the type and the two ends to
// search under.
std::string rel_entries_violation(const GraphStore& store, RelId id, const StoredRel* removed) {
  if (const StoredRel* rel = find_stored_rel(store, id)) {
    if (rel->id != id) return "relationship " + id_text(rel->id) + " is stored under id " + id_text(id);
    return rel_entries(store, *rel);
  }
  if (removed == nullptr) return {};
  if (listed(store.type_index(), std::string_view(removed->rel_type), id) ||
      adjacency_lists(store.outgoing_index(), removed->from, id) ||
      adjacency_lists(store.incoming_index(), removed->to, id))
    return "removed relationship " + id_text(id) + " is still in its type or adjacency entries";
  return {};
}

// Both directions are needed: a missing entry shows only when starting from the record, and a
// leftover entry only when starting from the index.
std::string store_invariant_violation(const GraphStore& store) {
  // Every record under its own id, with all of its entries, below the counters.
  for (const auto& [id, node] : store.nodes()) {
    if (node.id != id) return "node " + id_text(node.id) + " is stored under id " + id_text(id);
    if (!counter_covers(store.next_node_id(), id))
      return "node id " + id_text(id) + " is not below the node counter " + id_text(store.next_node_id());
    if (std::string broken = node_entries(store, node); !broken.empty()) return broken;
  }
  for (const auto& [id, rel] : store.rels()) {
    if (rel.id != id) return "relationship " + id_text(rel.id) + " is stored under id " + id_text(id);
    if (!counter_covers(store.next_rel_id(), id))
      return "relationship id " + id_text(id) + " is not below the relationship counter " +
             id_text(store.next_rel_id());
    if (std::string broken = rel_entries(store, rel); !broken.empty()) return broken;
  }

  // Every entry names a live record that has what it is listed under.
  for (const auto& [label, ids] : store.label_index()) {
    // Removing the last id drops its key as well, so an empty set means that a removal was not
    // carried through.
    if (ids.empty()) return "the label index keeps " + label + " without ids";
    for (const NodeId id : ids) {
      const StoredNode* node = find_stored_node(store, id);
      if (node == nullptr || !node->labels.contains(label))
        return "the label index lists node " + id_text(id) + " under " + label + ", which it does not carry";
    }
  }
  for (const auto& [type, ids] : store.type_index()) {
    if (ids.empty()) return "the type index keeps " + type + " without ids";
    for (const RelId id : ids) {
      const StoredRel* rel = find_stored_rel(store, id);
      if (rel == nullptr || rel->rel_type != type)
        return "the type index lists relationship " + id_text(id) + " under " + type + ", which it lacks";
    }
  }
  // Relationship 5 from node 1 to node 2 belongs to node 1 in the outgoing pass and to node 2 in
  // the incoming one, hence the choice between `from` and `to` below.
  for (const bool outgoing : {true, false}) {
    const NodeTypeEntries typed = outgoing ? store.outgoing_type_entries() : store.incoming_type_entries();
    for (const auto& [key, ids] : typed) {
      const auto& [node, type] = key;
      if (ids.empty()) return "a typed adjacency entry keeps no ids";
      for (const RelId id : ids) {
        const StoredRel* rel = find_stored_rel(store, id);
        if (rel == nullptr || rel->rel_type != type || (outgoing ? rel->from : rel->to) != node)
          return "a typed adjacency entry of node " + id_text(node) + " lists relationship " + id_text(id) +
                 ", which does not end there";
      }
    }
    // A return inside the callback would leave only the callback, so the first failure is kept
    // here and returned after the walk.
    std::string broken;
    (outgoing ? store.outgoing_index() : store.incoming_index()).for_each([&](NodeId node, const IdSet& ids) {
      for (const RelId id : ids) {
        const StoredRel* rel = find_stored_rel(store, id);
        if (broken.empty() && (rel == nullptr || (outgoing ? rel->from : rel->to) != node))
          broken = "the adjacency entry of node " + id_text(node) + " lists relationship " + id_text(id) +
                   ", which does not end there";
      }
    });
    if (!broken.empty()) return broken;
  }

  // Property updates pass stale indexes by, so an entry left in one would go out of date
  // unnoticed.
  if (store.property_indexes_stale()) {
    if (!store.property_value_index().empty() || !store.label_property_index().empty())
      return "stale property indexes hold entries";
  } else {
    if (!store.name_index_kept() && !store.property_value_index().empty())
      return "the property index by name holds entries before it is kept";
    if (std::string broken = property_entries(store, store.property_value_index(), "the property index");
        !broken.empty())
      return broken;
    if (std::string broken = property_entries(store, store.label_property_index(), "the label property index");
        !broken.empty())
      return broken;
  }

  if (!store.undo_log().is_open() && store.undo_log().size() != 0) return "a closed undo log holds steps";
  return {};
}

// Writes the message before aborting, since std::abort runs no destructors or exit handlers that
// could still report it.
void store_check_failed(const char* what, const std::string& violation) {
  std::fprintf(stderr, "kiv store check failed %s: %s\n", what, violation.c_str());
  std::abort();
}

}  // namespace kiv
