#pragma once

#include <map>
#include <variant>

#include "backend/storednode.hpp"
#include "base/dsl/graph.hpp"

namespace kiv {

// The element bound to one query variable: a whole node or a whole relationship.
using BoundValue = std::variant<StoredNode, StoredRel>;

// One result row of a graph query: every variable the row binds, ascending by VarId.
using BindingRow = std::map<VarId, BoundValue>;

// The node (relationship) bound to `var`, or null when the row binds nothing there or
// binds the other kind.
inline const StoredNode* bound_node(const BindingRow& row, VarId var) {
  const auto it = row.find(var);
  return it == row.end() ? nullptr : std::get_if<StoredNode>(&it->second);
}

inline const StoredRel* bound_rel(const BindingRow& row, VarId var) {
  const auto it = row.find(var);
  return it == row.end() ? nullptr : std::get_if<StoredRel>(&it->second);
}

}  // namespace kiv
