#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/value/backend_error.hpp"
#include "base/value/find_request.hpp"

namespace kiv {

// A query variable. Plan text writes it "v3", debug text "VarId(3)".
struct VarId {
  std::uint32_t value = 0;

  friend auto operator<=>(const VarId&, const VarId&) = default;
};

std::string var_plan_text(VarId var);   // "v3"
std::string var_debug_text(VarId var);  // "VarId(3)"

enum class VarKind : std::uint32_t { Node = 0, Rel = 1 };

const char* var_kind_name(VarKind kind);  // "Node" or "Rel"

// The variable whose bindings a query returns.
struct ReturnVar {
  VarKind kind = VarKind::Node;
  VarId var;

  friend bool operator==(const ReturnVar&, const ReturnVar&) = default;
};

std::string return_var_debug_text(const ReturnVar& ret);  // "Node(VarId(2))", "Rel(VarId(5))"

// A node pattern binding one variable: the node must have the id when one is given,
// carry every label and satisfy every filter (values already typed).
struct NodeMatch {
  std::optional<std::int64_t> id;
  std::vector<FindFilter> filters;
  std::vector<std::string> labels;
  VarId var;

  friend bool operator==(const NodeMatch&, const NodeMatch&) = default;
};

// One hop from an already bound node along relationships of one type (any type when
// absent) in a direction, to a node carrying every end label.
struct HopMatch {
  std::vector<std::string> end_labels;
  std::optional<std::string> rel_type;
  VarId start;
  VarId rel;
  VarId end;
  TraversalDirection direction = TraversalDirection::Out;

  friend bool operator==(const HopMatch&, const HopMatch&) = default;
};

using MatchClause = std::variant<NodeMatch, HopMatch>;

// A linear graph pattern: a root node pattern, then a hop and the pattern of the node
// it reaches per traversal step; the returned variable; optional paging.
struct GraphQuery {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::vector<MatchClause> clauses;
  // Query-wide property filters; compiled traversals leave this empty.
  std::vector<FindFilter> filters;
  ReturnVar return_var;

  friend bool operator==(const GraphQuery&, const GraphQuery&) = default;
};

// Checks the clause list only: it must start with a NodeMatch, and every hop must start
// from a variable bound by an earlier NodeMatch or hop end. Errors are Mapping errors;
// the first failing clause decides.
Status validate_graph_query(const GraphQuery& query);

}  // namespace kiv
