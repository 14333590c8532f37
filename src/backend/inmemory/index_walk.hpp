#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "backend/inmemory/graph_store.hpp"
#include "base/value/function_ref.hpp"

namespace kiv {

// Read-only walks over one (label, property) range of the label-property index: every
// key that the nodes carrying the label hold under the property, in key order. They
// read the index as it is; the caller makes sure it is not stale.

// The kinds of the keys of one range, by the way the keys order among themselves:
// booleans, integers (signed and unsigned keys together, in numeric order), floats (by
// bit pattern, which is not numeric order), strings (by bytes); Mixed when the range
// holds a null or keys of two of these kinds; None when it is empty.
enum class KeyFamily { None, Bool, Integer, Float, String, Mixed };

struct LabelPropertyRange {
  std::uint64_t ids = 0;  // the ids under all keys of the range together
  KeyFamily family = KeyFamily::None;
};

// Counts the ids of the range and tells the family of its keys.
LabelPropertyRange label_property_range(const GraphStore& store, std::string_view label, std::string_view name);

// The number of nodes that carry `label`.
std::uint64_t label_node_count(const GraphStore& store, std::string_view label);

// Calls `visit` with each id of the range, key by key in ascending key order (in
// descending key order when `descending`), the ids of one key ascending, until `visit`
// returns false.
void walk_label_property(const GraphStore& store, std::string_view label, std::string_view name, bool descending,
                         FunctionRef<bool(NodeId)> visit);

// Fills `out` (cleared first) with the ids of the relationships leaving `node` (entering
// it when `outgoing` is false), ascending: those of `rel_type` when one is given, and
// possibly others with them. A node with few relationships that way (at most 16) lists
// all of them from its untyped adjacency, which costs one lookup by id and no type
// comparison, so the caller must test the type of each relationship it reads.
void adjacent_rel_ids(const GraphStore& store, NodeId node, bool outgoing, std::optional<std::string_view> rel_type,
                      std::vector<RelId>& out);

}  // namespace kiv
