#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "backend/plan/plan_op.hpp"
#include "base/value/graph_value.hpp"

namespace kiv {

// The indexes that every in-memory store keeps up to date, described for the user: the
// two id maps and the label, property, type and adjacency indexes. None is durable; all
// are derived from the stored records.

// The names of the system indexes.
inline constexpr std::string_view kNodeIdIndex = "system.node.id";
inline constexpr std::string_view kNodeLabelIndex = "system.node.label";
inline constexpr std::string_view kNodePropertyIndex = "system.node.property";
inline constexpr std::string_view kEdgeIdIndex = "system.edge.id";
inline constexpr std::string_view kEdgeTypeIndex = "system.edge.type";
inline constexpr std::string_view kEdgeOutgoingIndex = "system.edge.outgoing_adjacency";
inline constexpr std::string_view kEdgeIncomingIndex = "system.edge.incoming_adjacency";

enum class IndexKind : std::uint32_t { System = 0, UserDefined = 1 };
enum class IndexEntity : std::uint32_t { Node = 0, Edge = 1 };

// One index; the name and field texts are constants that the record refers to.
struct IndexDescriptor {
  std::string_view name;
  IndexKind kind = IndexKind::System;
  IndexEntity entity = IndexEntity::Node;
  std::span<const std::string_view> fields;  // in key order
  bool durable = false;
  bool derived = true;
};

// The seven system indexes in catalog order: system.node.id, system.node.label,
// system.node.property, system.edge.id, system.edge.type,
// system.edge.outgoing_adjacency, system.edge.incoming_adjacency.
std::span<const IndexDescriptor> system_index_definitions();

// The access path a system index serves (exact, case-sensitive name); empty for any
// other text.
std::optional<AccessPath> system_index_number(std::string_view name);

// The name of the system index serving an access path; empty for the paths no single
// index serves (endpoint adjacency, bidirectional adjacency, scan).
std::optional<std::string_view> system_index_for_access_path(AccessPath path);

// {"derived", "durable", "entity", "fields", "kind", "name"}.
GraphValue index_descriptor_to_json(const IndexDescriptor& index);

}  // namespace kiv
