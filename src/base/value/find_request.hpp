#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/value/graph_value.hpp"

namespace kiv {

// The operator of a property filter. The codes are part of the wire forms; each
// operator is written as a suffix of the filter key (none, "!", ">", ">=", "<", "<=",
// "~").
enum class FilterOp : std::uint32_t { Eq = 0, Ne = 1, Gt = 2, Ge = 3, Lt = 4, Le = 5, Contains = 6 };

// One property filter: the property name (the key without its suffix, untrimmed), the
// value to compare with, and the operator.
struct FindFilter {
  std::string field;
  GraphValue value;
  FilterOp op = FilterOp::Eq;

  friend bool operator==(const FindFilter&, const FindFilter&) = default;
};

// One sort item: the property to sort by, as written, and its direction.
struct OrderItem {
  std::string field;
  bool descending = false;

  friend bool operator==(const OrderItem&, const OrderItem&) = default;
};

// The direction in which a traversal step follows links.
enum class TraversalDirection : std::uint32_t { Out = 0, In = 1, Both = 2 };

// The variant name used in messages and plans: "Out", "In" or "Both".
const char* fmt_traversal_direction(TraversalDirection dir);

// One traversal step: its direction, the link to follow (absent for "*", any link) and
// the node model at its end.
struct ViaStep {
  TraversalDirection dir = TraversalDirection::Out;
  std::optional<std::string> link;
  std::string model;

  friend bool operator==(const ViaStep&, const ViaStep&) = default;
};

// What a traversal find returns; an absent return mode means End.
enum class ReturnMode : std::uint32_t { End = 0, Root = 1, Edge = 2 };

// The arguments of a node find. Every member has its own initializer, so a request
// written with designated initializers names only the fields it sets.
struct NodeFindRequest {
  std::string model_name{};
  std::vector<FindFilter> filters{};       // on the root nodes
  std::vector<ViaStep> via{};              // traversal steps from the root
  std::vector<FindFilter> end_filters{};   // on the end node of the last step
  std::vector<FindFilter> edge_filters{};  // on the relationship of the last step
  std::optional<ReturnMode> return_{};
  std::vector<OrderItem> order{};  // in priority order
  std::optional<std::uint64_t> limit{};
  std::optional<std::uint64_t> offset{};
  std::optional<std::int64_t> id{};  // the one root node to consider

  friend bool operator==(const NodeFindRequest&, const NodeFindRequest&) = default;
};

// The arguments of an edge find. The id and endpoint anchors travel in their own
// fields, never among the filters.
struct EdgeFindRequest {
  std::string model_name{};  // the link whose relationships are searched
  std::vector<FindFilter> filters{};
  std::vector<OrderItem> order{};
  std::optional<std::uint64_t> limit{};
  std::optional<std::uint64_t> offset{};
  std::optional<std::int64_t> id{};
  std::optional<std::int64_t> from{};
  std::optional<std::int64_t> to{};

  friend bool operator==(const EdgeFindRequest&, const EdgeFindRequest&) = default;
};

}  // namespace kiv
