#pragma once

#include <string>

#include "backend/neo4j/neo4j_backend.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/catalog/model.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/neo4j/neo4j_checked_steps.hpp"

namespace kiv {

// The registered node model of that exact name (a copy), else Constraint "node model
// '<m>' is not registered in the KIV-owned session schema; list or define schema before
// accessing typed Neo4j data".
Result<RuntimeNodeModel> require_node_model(const SessionModelCatalog& catalog, std::string_view model_name);

// The values as texts, in name order: strings as they are, booleans "true"/"false",
// integers in decimal, floats in their shortest text (1.0, 0.1, 1e16, 1e-6, -0.0). A null,
// array or object fails with Constraint "property '<k>' must be a string, number, or
// boolean".
Result<TextProps> props_to_text(GraphObject values);

// The text form of one scalar value, or none for null, arrays and objects.
std::optional<std::string> scalar_value_text(const GraphValue& value);

// The typed props of a node update: "id" and the model's id field are ignored, each
// other key must be a field and is converted in name order; no required-field check.
Result<Props> validate_node_update_props(const RuntimeNodeModel& model, const TextProps& props);

// The create step inside an open transaction: a node with exactly the model's label and
// the typed props. A batch runs it in its own transaction.
Result<StoredNode> neo4j_create_node_for_model(Neo4jTxHandle& tx, const RuntimeNodeModel& model, Props props);

// The node writes of a Neo4jSession: checks against the catalog and the values first,
// then one transaction (begin, the write steps, commit). A failure after begin drops the
// transaction without sending COMMIT or ROLLBACK.
Result<StoredNode> neo4j_session_node_create(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                             std::string model_name, GraphObject values);
Result<StoredNode> neo4j_session_node_update(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                             std::string model_name, NodeId node_id, GraphObject values);
Status neo4j_session_node_delete(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                 std::string model_name, NodeId node_id);

}  // namespace kiv
