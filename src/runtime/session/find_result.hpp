#pragma once

#include <variant>
#include <vector>

#include "backend/storednode.hpp"
#include "runtime/catalog/model.hpp"

namespace kiv {

// The rows of a node find together with the model they belong to: the find's own model
// (no traversal, or return root), the end model of the last step (return end), or the
// link of the last step (return edge). Every row is an independent copy.
struct FoundNodes {
  RuntimeNodeModel model;
  std::vector<StoredNode> nodes;
};

struct FoundEdges {
  RuntimeRelModel link;
  std::vector<StoredRel> edges;
};

using FindResult = std::variant<FoundNodes, FoundEdges>;

// The rows of a node find in result order without their model: the nodes found
// (index 0), or the relationships found when the find returns edges (index 1).
using StructuredFindRows = std::variant<std::vector<StoredNode>, std::vector<StoredRel>>;

// Drops the model or link and keeps the rows.
StructuredFindRows to_structured_rows(FindResult result);

}  // namespace kiv
