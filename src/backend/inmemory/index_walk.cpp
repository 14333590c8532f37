/*
 * Looks up labels, label-property keys and adjacency in the store's indexes without changing them.
 * A caller can learn the size and key family of a range first, then walk its ids and stop early
 * through the callback's result. A missing index entry counts as empty throughout: zero ids, no
 * visits or an empty list.
 */
#include "backend/inmemory/index_walk.hpp"

#include <iterator>
#include <string>
#include <tuple>

namespace kiv {
namespace {

using LabelPropertyView = std::tuple<std::string_view, std::string_view>;

KeyFamily family_of(const ValueKey& key) {
  switch (key.kind()) {
    case ValueKey::Kind::Bool:
      return KeyFamily::Bool;
    case ValueKey::Kind::Int:
    case ValueKey::Kind::UInt:
      return KeyFamily::Integer;
    case ValueKey::Kind::Float:
      return KeyFamily::Float;
    case ValueKey::Kind::String:
      return KeyFamily::String;
    case ValueKey::Kind::Null:
      break;
  }
  // A null key ends up here, so a range that holds only nulls is still Mixed.
  return KeyFamily::Mixed;
}

}  // namespace

LabelPropertyRange label_property_range(const GraphStore& store, std::string_view label, std::string_view name) {
  LabelPropertyRange range;
  const LabelPropertyView field(label, name);
  const auto* keys = store.label_property_index().values(field);
  if (keys == nullptr) return range;
  // Keys order by kind first, so the first and the last key bound the kinds between.
  const KeyFamily first = family_of(keys->begin()->first);
  const KeyFamily last = family_of(std::prev(keys->end())->first);
  // With the keys 1 and 7 both ends are Integer, and so is the range; with 1 and "a" the ends
  // differ, which makes it Mixed.
  range.family = first == last ? first : KeyFamily::Mixed;
  range.ids = store.label_property_index().id_count(field);
  return range;
}

std::uint64_t label_node_count(const GraphStore& store, std::string_view label) {
  const auto it = store.label_index().find(label);
  return it == store.label_index().end() ? 0 : it->second.size();
}

void walk_label_property(const GraphStore& store, std::string_view label, std::string_view name, bool descending,
                         FunctionRef<bool(NodeId)> visit) {
  const auto* keys = store.label_property_index().values(LabelPropertyView(label, name));
  if (keys == nullptr) return;
  if (!descending) {
    for (const auto& [key, ids] : *keys)
      for (const NodeId id : ids)
        if (!visit(id)) return;
    return;
  }
  // The end iterator refers to no key, so each round steps back before it reads.
  for (auto it = keys->end(); it != keys->begin();) {
    --it;
    for (const NodeId id : it->second)
      if (!visit(id)) return;
  }
}

void adjacent_rel_ids(const GraphStore& store, NodeId node, bool outgoing, std::optional<std::string_view> rel_type,
                      std::vector<RelId>& out) {
  constexpr std::size_t kFew = 16;
  out.clear();
  const AdjacencyIndex& untyped = outgoing ? store.outgoing_index() : store.incoming_index();
  const IdSet* all = untyped.find(node);
  if (all == nullptr) return;
  // With a type given, 16 relationships are listed whole and 17 go to the typed lookup; without a
  // type the whole list is copied at any size.
  if (!rel_type || all->size() <= kFew) {
    out.assign(all->begin(), all->end());
    return;
  }
  if (const IdSet* of_type = store.typed_rels(outgoing, node, *rel_type)) out.assign(of_type->begin(), of_type->end());
}

}  // namespace kiv
