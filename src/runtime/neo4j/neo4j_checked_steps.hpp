#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backend/graph_client.hpp"
#include "backend/neo4j/neo4j_backend.hpp"
#include "base/value/backend_error.hpp"
#include "runtime/catalog/model.hpp"

namespace kiv {

// The transaction handle of one Neo4j operation: the graph client holding the open
// transaction. A batch passes the same handle to every step it runs.
using Neo4jTxHandle = GraphClient<Neo4jBackend>;

// The statement that looks a relationship up by id within one type (directed):
// MATCH ()-[r:`T`]->() WHERE id(r) = $kiv_id RETURN r, with "kiv_id" an integer.
Neo4jQuery edge_lookup_query(std::string_view rel_type, RelId id);

// Checks, inside the open transaction, that the node exists and carries `label`.
// Messages name the subject "node", or "from node" / "to node" with a role:
// "<subject> '<id>' was not found", "<subject> '<id>' does not match model '<m>'".
Status neo4j_load_node_for_model(Neo4jTxHandle& tx, std::string_view label, std::optional<std::string_view> role,
                                 std::string_view model_name, NodeId id);

// The relationship of that type and id, or none; a first binding that is not a
// relationship fails with Mapping "Neo4j edge lookup returned a non-edge value".
Result<std::optional<StoredRel>> neo4j_find_edge_by_id(Neo4jTxHandle& tx, std::string_view rel_type, RelId id);

// Checked writes: the node (edge) must exist as one of the model's (link's) elements.
Result<StoredNode> neo4j_update_node_checked(Neo4jTxHandle& tx, const RuntimeNodeModel& model, NodeId id, Props props);
Status neo4j_delete_node_checked(Neo4jTxHandle& tx, const RuntimeNodeModel& model, NodeId id);
Result<StoredRel> neo4j_update_edge_checked(Neo4jTxHandle& tx, const RuntimeRelModel& link, RelId id, Props props);
Status neo4j_delete_edge_checked(Neo4jTxHandle& tx, const RuntimeRelModel& link, RelId id);

}  // namespace kiv
