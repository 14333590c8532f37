#pragma once

#include <vector>

#include "backend/binding_row.hpp"
#include "backend/neo4j/neo4j_backend.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/find_request.hpp"
#include "runtime/catalog/session_model_catalog.hpp"

namespace kiv {

// The one statement of a find, built from the request checked against the catalog; names
// are quoted, every value is a parameter ("kiv_id", "from_id", "to_id", "p0"...,
// "kiv_offset", "kiv_limit"). A node find with traversal parts is refused first. An edge
// find with "from" or "to" matches (a)-[r]->(b) from its end nodes by id and orders by the
// relationship id last, giving the rows and order of a scan of the type.
Result<Neo4jQuery> build_node_find_query(const SessionModelCatalog& catalog, NodeFindRequest request);
Result<Neo4jQuery> build_edge_find_query(const SessionModelCatalog& catalog, EdgeFindRequest request);

// The rows' elements in row order; rows without an element are skipped.
Result<std::vector<StoredNode>> row_to_stored_node(std::vector<BindingRow> rows);
Result<std::vector<StoredRel>> row_to_stored_rel(std::vector<BindingRow> rows);

// The finds of a Neo4jSession: checks and the statement, then begin, the statement and
// commit; the rows are mapped after the commit.
Result<std::vector<StoredNode>> neo4j_session_node_find(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                                        NodeFindRequest request);
Result<std::vector<StoredRel>> neo4j_session_edge_find(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                                       EdgeFindRequest request);

}  // namespace kiv
