/*
 * Keeps a graph store's indexes in step with its nodes and relationships, and answers lookups from
 * them. Writes add, remove or move the entries of one record, while the rebuild functions derive
 * indexes again from the stored records. Property indexes can be stale: they are then empty,
 * property updates skip them, and the next property seek refills them. The property index by name
 * is not filled until a seek first asks for it. Scans and seeks return ids in vectors of their
 * own, so later index changes do not affect a result.
 */
#include "backend/inmemory/store_indexes.hpp"

#include <tuple>
#include <utility>

namespace kiv {

namespace {

// Adds `id` to the set under `key`, creating the entry when needed. `key` may be a
// view of the owning key type.
template <class Map, class Key>
void add_id(Map& map, const Key& key, std::int64_t id) {
  // lower_bound finds the first key not below `key`. If `key` sorts before that one it is absent,
  // and the same position serves as the insertion hint, which saves a second search. The owning
  // key is built only in that case.
  auto it = map.lower_bound(key);
  if (it == map.end() || map.key_comp()(key, it->first)) {
    it = map.emplace_hint(it, typename Map::key_type(key), IdSet{});
  }
  it->second.insert(id);
}

// Removes `id` from the set under `key`; a set that empties is removed with its key.
template <class Map, class Key>
void remove_id(Map& map, const Key& key, std::int64_t id) {
  const auto it = map.find(key);
  // Removing under an unknown key does nothing.
  if (it == map.end()) return;
  it->second.erase(id);
  // Dropping the emptied set keeps the rule that every listed key has at least one id, which the
  // store checks test.
  if (it->second.empty()) map.erase(it);
}

template <class Map, class Key>
std::vector<std::int64_t> ids_under(const Map& map, const Key& key) {
  const auto it = map.find(key);
  if (it == map.end()) return {};
  return {it->second.begin(), it->second.end()};
}

// A null set means that the index has no entry, and gives an empty result.
std::vector<std::int64_t> ids_of(const IdSet* ids) {
  if (ids == nullptr) return {};
  return {ids->begin(), ids->end()};
}

using LabelPropertyView = std::tuple<std::string_view, std::string_view>;

}  // namespace

void GraphStore::index_node_labels(const StoredNode& node) {
  for (const auto& label : node.labels) add_id(label_index_, std::string_view(label), node.id);
}

// A node with labels A and B and an indexable property x gets entries under (A, x) and (B, x),
// plus one under x when the index by name is kept. The caller decides whether stale indexes should
// be filled.
void GraphStore::index_node_properties(const StoredNode& node) {
  for (const auto& [name, value] : node.props) {
    const auto key = ValueKey::view(value);
    if (!key) continue;
    if (name_index_kept_) property_value_index_.add(std::string_view(name), *key, node.id);
    for (const auto& label : node.labels) label_property_index_.add(LabelPropertyView(label, name), *key, node.id);
  }
}

// `node` must be the record as it was indexed, because its labels and values say which entries to
// remove. Passing the changed record would leave the old entries behind.
void GraphStore::unindex_node(const StoredNode& node) {
  for (const auto& label : node.labels) remove_id(label_index_, std::string_view(label), node.id);
  for (const auto& [name, value] : node.props) {
    const auto key = ValueKey::view(value);
    if (!key) continue;
    if (name_index_kept_) property_value_index_.remove(std::string_view(name), *key, node.id);
    for (const auto& label : node.labels)
      label_property_index_.remove(LabelPropertyView(label, name), *key, node.id);
  }
}

namespace {

// Adds (or removes) the node under one property key in both property indexes.
void index_property(PropertyValueIndex* by_name, LabelPropertyIndex& by_label, const StoredNode& node,
                    std::string_view name, const ValueKey& key) {
  // A null `by_name` means that the index by name is not kept yet and must stay empty.
  if (by_name != nullptr) by_name->add(name, key, node.id);
  for (const auto& label : node.labels) by_label.add(LabelPropertyView(label, name), key, node.id);
}

void unindex_property(PropertyValueIndex* by_name, LabelPropertyIndex& by_label, const StoredNode& node,
                      std::string_view name, const ValueKey& key) {
  if (by_name != nullptr) by_name->remove(name, key, node.id);
  for (const auto& label : node.labels) by_label.remove(LabelPropertyView(label, name), key, node.id);
}

}  // namespace

// A null `before` means the property is being added, a null `after` that it is being removed. The
// node's labels are used for both the old and the new entry, so they must not have changed;
// reindex_node handles a label change itself.
void GraphStore::reindex_node_property(const StoredNode& node, std::string_view name, const GraphValue* before,
                                       const GraphValue* after) {
  // Stale property indexes hold nothing, and a write leaves them so.
  if (property_indexes_stale_) return;
  // Keys compare kinds and float bits, so 1 and 1.0, or 0.0 and -0.0, are moved as
  // different keys.
  const std::optional<ValueKey> old_key = before ? ValueKey::view(*before) : std::nullopt;
  const std::optional<ValueKey> new_key = after ? ValueKey::view(*after) : std::nullopt;
  // Also covers two values without keys, such as one array replacing another: neither has an
  // entry.
  if (old_key == new_key) return;
  PropertyValueIndex* by_name = name_index_kept_ ? &property_value_index_ : nullptr;
  // A number replaced by an array has an old key but no new one, so its entry is removed and none
  // is added.
  if (old_key) unindex_property(by_name, label_property_index_, node, name, *old_key);
  if (new_key) index_property(by_name, label_property_index_, node, name, *new_key);
}

void GraphStore::reindex_node(const StoredNode& before, const StoredNode& after) {
  // Label property entries are listed per label, so a label change touches those of every
  // indexable property. The node is taken out under its old record and put back under the new one.
  if (before.labels != after.labels) {
    unindex_node(before);
    index_node_labels(after);
    if (!property_indexes_stale_) index_node_properties(after);
    return;
  }
  if (property_indexes_stale_) return;
  // Both property maps are ordered by name: walk them together.
  auto b = before.props.begin();
  // With a and c before, and b and c after, the walk removes a, adds b, and then compares the two
  // values of c. The smaller name moves alone; equal names move both sides.
  auto a = after.props.begin();
  while (b != before.props.end() || a != after.props.end()) {
    if (a == after.props.end() || (b != before.props.end() && b->first < a->first)) {
      reindex_node_property(after, b->first, &b->second, nullptr);
      ++b;
    } else if (b == before.props.end() || a->first < b->first) {
      reindex_node_property(after, a->first, nullptr, &a->second);
      ++a;
    } else {
      reindex_node_property(after, a->first, &b->second, &a->second);
      ++a;
      ++b;
    }
  }
}

void GraphStore::index_rel(const StoredRel& rel) {
  add_id(type_index_, std::string_view(rel.rel_type), rel.id);
  // The typed entries are kept first: they read the node's list as it was before.
  const NameTable::Id type = rel_types_.intern(rel.rel_type);
  // The argument is null for a node's first outgoing relationship. Adding to the untyped index
  // first would pass a list that already holds the new id.
  outgoing_typed_.add(outgoing_index_.find(rel.from), rel.from, type, rel.id);
  outgoing_index_.add(rel.from, rel.id);
  incoming_typed_.add(incoming_index_.find(rel.to), rel.to, type, rel.id);
  incoming_index_.add(rel.to, rel.id);
}

// Here the untyped lists change first, the reverse of index_rel. The type name is looked up
// without interning it, so a removal adds no name to the table.
void GraphStore::unindex_rel(const StoredRel& rel) {
  remove_id(type_index_, std::string_view(rel.rel_type), rel.id);
  outgoing_index_.remove(rel.from, rel.id);
  incoming_index_.remove(rel.to, rel.id);
  // The typed entries read the node's list as it is after.
  if (const std::optional<NameTable::Id> type = rel_types_.find(rel.rel_type)) {
    outgoing_typed_.remove(outgoing_index_.find(rel.from), rel.from, *type, rel.id);
    incoming_typed_.remove(incoming_index_.find(rel.to), rel.to, *type, rel.id);
  }
}

namespace {

// Copies typed entries into a map keyed by node and type name. The typed index is walked together
// with the untyped one of the same direction, so the two must be passed as a pair.
NodeTypeEntries type_entries(const TypedAdjacencyIndex& typed, const AdjacencyIndex& untyped, const NameTable& names) {
  NodeTypeEntries out;
  typed.for_each(untyped, [&](NodeId node, NameTable::Id type, const IdSet& ids) {
    out.emplace(std::tuple<NodeId, std::string>(node, names.name(type)), std::vector<RelId>(ids.begin(), ids.end()));
  });
  return out;
}

}  // namespace

NodeTypeEntries GraphStore::outgoing_type_entries() const {
  return type_entries(outgoing_typed_, outgoing_index_, rel_types_);
}

NodeTypeEntries GraphStore::incoming_type_entries() const {
  return type_entries(incoming_typed_, incoming_index_, rel_types_);
}

// Clearing first lets this run on indexes in any state. The index by name is refilled only if it
// is kept, since index_node_properties tests that flag.
void rebuild_property_indexes(GraphStore& store) {
  store.label_property_index_.clear();
  store.property_value_index_.clear();
  for (const auto& [id, node] : store.nodes_) store.index_node_properties(node);
  store.property_indexes_stale_ = false;
}

void keep_property_name_index(GraphStore& store) {
  if (store.name_index_kept_) return;
  // Set before the stale test, so that a later rebuild fills this index too.
  store.name_index_kept_ = true;
  // Stale indexes are filled, this one with them, by their rebuild on the next seek.
  if (store.property_indexes_stale_) return;
  for (const auto& [id, node] : store.nodes_) {
    for (const auto& [name, value] : node.props) {
      if (const auto key = ValueKey::view(value)) store.property_value_index_.add(std::string_view(name), *key, id);
    }
  }
}

// Uses the records alone, so it suits a store whose records were replaced as a whole. The untyped
// adjacency must be empty before index_rel runs, because the typed entries are built from it.
void rebuild_store_indexes(GraphStore& store) {
  store.label_index_.clear();
  store.label_property_index_.clear();
  store.property_value_index_.clear();
  store.type_index_.clear();
  store.outgoing_typed_.clear();
  store.incoming_typed_.clear();
  store.outgoing_index_.clear();
  store.incoming_index_.clear();
  for (const auto& [id, node] : store.nodes_) store.index_node_labels(node);
  for (const auto& [id, rel] : store.rels_) store.index_rel(rel);
  // Property entries are left to the first property seek that needs them. Without nodes the empty
  // indexes are already complete, so they are not stale.
  store.property_indexes_stale_ = !store.nodes_.empty();
}

std::vector<NodeId> label_scan_ids(const GraphStore& store, std::string_view label) {
  return ids_under(store.label_index(), label);
}

std::vector<RelId> type_scan_ids(const GraphStore& store, std::string_view rel_type) {
  return ids_under(store.type_index(), rel_type);
}

// Without a type, the node's whole outgoing list is returned; an unknown node or type gives an
// empty result.
std::vector<RelId> outgoing_rel_ids(const GraphStore& store, NodeId node, std::optional<std::string_view> rel_type) {
  if (rel_type) return ids_of(store.typed_rels(true, node, *rel_type));
  return ids_of(store.outgoing_index().find(node));
}

std::vector<RelId> incoming_rel_ids(const GraphStore& store, NodeId node, std::optional<std::string_view> rel_type) {
  if (rel_type) return ids_of(store.typed_rels(false, node, *rel_type));
  return ids_of(store.incoming_index().find(node));
}

namespace {

bool holds_value(const StoredNode& node, const std::string& name, const GraphValue& value) {
  const auto it = node.props.find(name);
  return it != node.props.end() && it->second == value;
}

}  // namespace

// Takes the store as mutable because a seek may first have to rebuild stale indexes.
std::vector<NodeId> label_property_seek_ids(GraphStore& store, std::string_view label, std::string_view name,
                                            const GraphValue& value) {
  if (store.property_indexes_stale()) rebuild_property_indexes(store);
  const auto key = ValueKey::view(value);
  if (key) return ids_of(store.label_property_index().find(LabelPropertyView(label, name), *key));
  // Arrays and objects are not indexed: compare the nodes that carry the label.
  std::vector<NodeId> out;
  const auto labelled = store.label_index().find(label);
  if (labelled == store.label_index().end()) return out;
  // The property map is searched with an owning string, made once here and not once per node.
  const std::string property(name);
  for (const NodeId id : labelled->second) {
    const StoredNode* node = find_stored_node(store, id);
    if (node != nullptr && holds_value(*node, property, value)) out.push_back(id);
  }
  return out;
}

std::vector<NodeId> property_seek_ids(GraphStore& store, std::string_view name, const GraphValue& value) {
  // Comes before the rebuild so that, on a stale store, one pass over the nodes fills both
  // property indexes. The other order would need a second pass for this one.
  if (!store.name_index_kept()) keep_property_name_index(store);
  if (store.property_indexes_stale()) rebuild_property_indexes(store);
  const auto key = ValueKey::view(value);
  if (key) return ids_of(store.property_value_index().find(name, *key));
  std::vector<NodeId> out;
  const std::string property(name);
  // With no label to narrow the search, a value without a key is compared against every node.
  for (const auto& [id, node] : store.nodes()) {
    if (holds_value(node, property, value)) out.push_back(id);
  }
  return out;
}

}  // namespace kiv
