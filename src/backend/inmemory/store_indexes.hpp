#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "backend/inmemory/graph_store.hpp"

namespace kiv {

// Refills both property indexes from all nodes and clears the stale flag.
void rebuild_property_indexes(GraphStore& store);
// Refills every index map from the records of a store built from saved records. The
// property indexes are left empty and marked stale when there are nodes.
void rebuild_store_indexes(GraphStore& store);
// Starts keeping the property index by name alone: filled now from all nodes (or with
// the other property index when that is stale) and kept by every write from then on.
void keep_property_name_index(GraphStore& store);

// Seeks and scans; each returns ids in ascending order, empty when nothing matches.
std::vector<NodeId> label_scan_ids(const GraphStore& store, std::string_view label);
std::vector<RelId> type_scan_ids(const GraphStore& store, std::string_view rel_type);
// Relationships leaving (entering) the node; of one type when a type is given.
std::vector<RelId> outgoing_rel_ids(const GraphStore& store, NodeId node,
                                    std::optional<std::string_view> rel_type = std::nullopt);
std::vector<RelId> incoming_rel_ids(const GraphStore& store, NodeId node,
                                    std::optional<std::string_view> rel_type = std::nullopt);

// Nodes carrying `label` whose property `name` holds `value`. Rebuilds the property
// indexes first when they are stale, hence the exclusive access. A value without an
// index key (an array or an object) is answered by comparing the labelled nodes.
std::vector<NodeId> label_property_seek_ids(GraphStore& store, std::string_view label, std::string_view name,
                                            const GraphValue& value);
// Nodes whose property `name` holds `value`, whatever their labels. The first such seek
// starts keeping the index by name. An array or object value is answered by a walk over
// all nodes.
std::vector<NodeId> property_seek_ids(GraphStore& store, std::string_view name, const GraphValue& value);

}  // namespace kiv
