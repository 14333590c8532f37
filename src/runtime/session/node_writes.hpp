#pragma once

#include <cstdint>
#include <string_view>

#include "backend/storednode.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/catalog/model.hpp"
#include "runtime/session/runtime_session.hpp"
#include "runtime/session/write_outcome.hpp"

namespace kiv {

// The node writes of a local session. Each checks the caller's values and the model
// against the catalog first, without touching the store. The write then checks what it
// touches and applies its one change under one holding of the store's lock. A write
// that fails leaves the store as it was (an id taken by a create stays consumed). A
// caller without values passes an empty object.

// Creates a node of the model, labelled with the model's label; the record is
// UpsertNode with the new node.
Result<WriteOutcome<StoredNode>> runtime_node_create(const RuntimeSession& session, std::string_view model_name,
                                                     const GraphObject& values);
// The same, with values the caller gives away: their map becomes the node's properties.
Result<WriteOutcome<StoredNode>> runtime_node_create(const RuntimeSession& session, std::string_view model_name,
                                                     GraphObject&& values);

// Merges the given properties into the node; the record is UpsertNode with the whole
// node after the merge.
Result<WriteOutcome<StoredNode>> runtime_node_update(const RuntimeSession& session, std::string_view model_name,
                                                     std::int64_t node_id, const GraphObject& values);
// The same, with values the caller gives away: they are coerced in their own map.
Result<WriteOutcome<StoredNode>> runtime_node_update(const RuntimeSession& session, std::string_view model_name,
                                                     std::int64_t node_id, GraphObject&& values);

// Deletes the node together with every relationship attached to it; the record is
// DeleteNode with the id.
Result<WriteOutcome<DeleteOutcome>> runtime_node_delete(const RuntimeSession& session, std::string_view model_name,
                                                        std::int64_t node_id);

// The typed properties an update sets: keys in ascending order, "id" and the model's id
// field skipped, every other key a declared field whose text is coerced to its type.
// Required fields are not asked for.
Result<Props> coerce_node_update_values(const TextProps& props, const RuntimeNodeModel& model);

// The same for the values themselves, each coerced as its text would be
// (`coerce_field_graph_value`); every value must have a text.
Result<Props> coerce_node_update_graph_values(const GraphObject& values, const RuntimeNodeModel& model);
// The same in the values' own map: the skipped keys are dropped and each value is
// replaced by its coerced form. On failure the map is left part-way.
Result<Props> coerce_node_update_graph_values(GraphObject&& values, const RuntimeNodeModel& model);

}  // namespace kiv
