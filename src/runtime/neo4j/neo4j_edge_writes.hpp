#pragma once

#include <string>

#include "backend/neo4j/neo4j_backend.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/catalog/model.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/neo4j/neo4j_checked_steps.hpp"

namespace kiv {

// The registered link of that exact name (a copy), else Constraint "edge model '<m>' is
// not registered in the KIV-owned session schema; list or define schema before accessing
// typed Neo4j data".
Result<RuntimeRelModel> require_rel_model(const SessionModelCatalog& catalog, std::string_view link_name);

// Every check of an edge create that needs no database: the link, the labels of its two
// end models, and the typed props.
struct ResolvedEdgeCreate {
  RuntimeRelModel link;
  std::string from_label;
  std::string to_label;
  Props props;
};
Result<ResolvedEdgeCreate> resolve_edge_create(const SessionModelCatalog& catalog, std::string_view link_name,
                                               TextProps props);

// The create steps inside an open transaction: the start node, then the end node, must
// carry the labels of the link's end models; then the relationship is created. A batch
// runs them in its own transaction.
Result<StoredRel> neo4j_create_edge_checked(Neo4jTxHandle& tx, ResolvedEdgeCreate resolved, NodeId from_id,
                                            NodeId to_id);

// The typed props of an edge update: "id", the link's id field, "from" and "to" are
// ignored; each other key must be a field and is converted in name order.
Result<Props> validate_rel_update_props(const RuntimeRelModel& link, const TextProps& props);

// The edge writes of a Neo4jSession: checks first, then one transaction. An edge create
// reads its start node, then its end node, then creates the relationship.
Result<StoredRel> neo4j_session_edge_create(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                            std::string link_name, NodeId from_id, NodeId to_id, GraphObject values);
Result<StoredRel> neo4j_session_edge_update(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                            std::string link_name, RelId edge_id, GraphObject values);
Status neo4j_session_edge_delete(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                 std::string link_name, RelId edge_id);

}  // namespace kiv
