#pragma once

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "backend/storednode.hpp"
#include "base/value/function_ref.hpp"
#include "runtime/catalog/model.hpp"

namespace kiv {

// The rows of a node find together with what they belong to. A find returns nodes (of
// its own model without traversal or for return root, of the last step's end model for
// return end) or, for return edge, the relationships of the last step's link. Every row
// is an independent copy owned by the caller.
struct FindResultNodes {
  RuntimeNodeModel model;
  std::vector<StoredNode> nodes;

  friend bool operator==(const FindResultNodes&, const FindResultNodes&) = default;
};

struct FindResultEdges {
  RuntimeRelModel link;
  std::vector<StoredRel> edges;

  friend bool operator==(const FindResultEdges&, const FindResultEdges&) = default;
};

using FindResult = std::variant<FindResultNodes, FindResultEdges>;

// The rows of a node find in result order, without their model: the nodes found
// (index 0) or, for a find that returns relationships, the relationships (index 1).
using StructuredFindRows = std::variant<std::vector<StoredNode>, std::vector<StoredRel>>;

// Drops the model or link and keeps the rows.
StructuredFindRows to_structured_rows(FindResult result);

// Receive the rows of a find read in place, once and in result order, while the store's
// lock is held: the pointers must not outlive the call.
using NodeRowsVisitor = FunctionRef<void(std::span<const StoredNode* const>)>;
using EdgeRowsVisitor = FunctionRef<void(std::span<const StoredRel* const>)>;

// What the dispatcher's node find replies: the model name as the request gave it (also
// when the rows are relationships) and the rows, in `nodes` or in `edges`; the other
// list stays empty.
struct FoundNodeRows {
  std::string model;
  std::vector<StoredNode> nodes;
  std::vector<StoredRel> edges;

  friend bool operator==(const FoundNodeRows&, const FoundNodeRows&) = default;
};

// What the dispatcher's edge find replies: the link name as the request gave it and the
// relationships found, in result order.
struct FoundEdgeRows {
  std::string model;
  std::vector<StoredRel> edges;

  friend bool operator==(const FoundEdgeRows&, const FoundEdgeRows&) = default;
};

}  // namespace kiv
