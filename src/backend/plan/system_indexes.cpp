/*
 * A compile-time table pairs each system index with the access path it serves, and the two lookups
 * scan that table, one by name and one by path. The descriptor list handed to callers is built
 * from the same table, so both keep one order. The lookups and the list refer to constants that
 * last for the whole program; the JSON form builds its own strings.
 */
#include "backend/plan/system_indexes.hpp"

#include <string>

namespace kiv {
namespace {

// A descriptor holds only a span over its field names, so the arrays need static storage of their
// own.
constexpr std::string_view kIdFields[] = {"id"};
constexpr std::string_view kLabelFields[] = {"label"};
constexpr std::string_view kPropertyFields[] = {"label", "property", "value"};
constexpr std::string_view kTypeFields[] = {"type"};
constexpr std::string_view kOutgoingFields[] = {"from", "type"};
constexpr std::string_view kIncomingFields[] = {"to", "type"};

struct CatalogEntry {
  IndexDescriptor descriptor;
  AccessPath path;
};

// The last two values are durable and derived, in the member order of IndexDescriptor; swapping
// them would still compile.
constexpr IndexDescriptor system_index(std::string_view name, IndexEntity entity,
                                       std::span<const std::string_view> fields) {
  return IndexDescriptor{name, IndexKind::System, entity, fields, false, true};
}

constexpr std::array<CatalogEntry, 7> kCatalog = {{
    {system_index(kNodeIdIndex, IndexEntity::Node, kIdFields), AccessPath::NodeIdLookup},
    {system_index(kNodeLabelIndex, IndexEntity::Node, kLabelFields), AccessPath::NodeLabelIndex},
    {system_index(kNodePropertyIndex, IndexEntity::Node, kPropertyFields), AccessPath::NodePropertyIndex},
    {system_index(kEdgeIdIndex, IndexEntity::Edge, kIdFields), AccessPath::RelationshipIdLookup},
    {system_index(kEdgeTypeIndex, IndexEntity::Edge, kTypeFields), AccessPath::RelationshipTypeIndex},
    {system_index(kEdgeOutgoingIndex, IndexEntity::Edge, kOutgoingFields),
     AccessPath::OutgoingAdjacency},
    {system_index(kEdgeIncomingIndex, IndexEntity::Edge, kIncomingFields),
     AccessPath::IncomingAdjacency},
}};

// Descriptors are copied into an array of their own because a span needs them side by side, while
// the catalog has a path between one descriptor and the next.
constexpr std::array<IndexDescriptor, 7> kDescriptors = [] {
  std::array<IndexDescriptor, 7> out{};
  for (std::size_t i = 0; i < kCatalog.size(); ++i) out[i] = kCatalog[i].descriptor;
  return out;
}();

}  // namespace

std::span<const IndexDescriptor> system_index_definitions() { return kDescriptors; }

std::optional<AccessPath> system_index_number(std::string_view name) {
  for (const CatalogEntry& entry : kCatalog)
    if (entry.descriptor.name == name) return entry.path;
  return std::nullopt;
}

// Each path occurs once in the catalog, so this undoes system_index_number: NodeLabelIndex gives
// "system.node.label", and that name gives NodeLabelIndex again.
std::optional<std::string_view> system_index_for_access_path(AccessPath path) {
  for (const CatalogEntry& entry : kCatalog)
    if (entry.path == path) return entry.descriptor.name;
  return std::nullopt;
}

GraphValue index_descriptor_to_json(const IndexDescriptor& index) {
  GraphArray fields;
  fields.reserve(index.fields.size());
  for (std::string_view field : index.fields) fields.push_back(GraphValue::string(std::string(field)));
  GraphObject object;
  object.emplace("derived", GraphValue::boolean(index.derived));
  object.emplace("durable", GraphValue::boolean(index.durable));
  object.emplace("entity", GraphValue::string(index.entity == IndexEntity::Node ? "node" : "edge"));
  object.emplace("fields", GraphValue::array(std::move(fields)));
  object.emplace("kind", GraphValue::string(index.kind == IndexKind::System ? "system" : "user_defined"));
  object.emplace("name", GraphValue::string(std::string(index.name)));
  return GraphValue::object(std::move(object));
}

}  // namespace kiv
