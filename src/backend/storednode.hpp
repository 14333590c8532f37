#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backend/interned_name.hpp"
#include "backend/node_labels.hpp"
#include "base/value/graph_value.hpp"

namespace kiv {

using NodeId = std::int64_t;
using RelId = std::int64_t;

// A node as stored: its id, its labels in stored order and its property map.
struct StoredNode {
  NodeId id = 0;
  NodeLabels labels;
  Props props;

  friend bool operator==(const StoredNode&, const StoredNode&) = default;
};

// A relationship as stored: its id, type, end node ids and property map.
struct StoredRel {
  RelId id = 0;
  InternedName rel_type;
  NodeId from = 0;
  NodeId to = 0;
  Props props;

  friend bool operator==(const StoredRel&, const StoredRel&) = default;
};

}  // namespace kiv
