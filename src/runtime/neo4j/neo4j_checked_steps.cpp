/*
 * Guards updates and deletes by id with a lookup in the same open transaction, so that an id
 * belonging to another model is refused before anything is written. Nodes are fetched by id and
 * their labels compared, while edges are matched by type and id in one query. Each step returns
 * its first error and leaves commit or rollback to the caller that owns the handle.
 */
#include "runtime/neo4j/neo4j_checked_steps.hpp"

#include "backend/neo4j/cypher_templates.hpp"

namespace kiv {
namespace {

std::string quoted_id(std::int64_t id) { return "'" + std::to_string(id) + "'"; }

BackendError edge_missing_for_link(const RuntimeRelModel& link, RelId id) {
  return BackendError::constraint("edge " + quoted_id(id) + " was not found for model '" + link.name + "'");
}

}  // namespace

// Cypher takes no parameter in place of a relationship type, so the type is quoted into the text,
// while the id travels as a parameter.
Neo4jQuery edge_lookup_query(std::string_view rel_type, RelId id) {
  GraphObject params;
  params.emplace("kiv_id", GraphValue::integer(id));
  return Neo4jQuery{"MATCH ()-[r:" + quote_cypher_identifier(rel_type) + "]->() WHERE id(r) = $kiv_id RETURN r",
                    GraphValue::object(std::move(params))};
}

Status neo4j_load_node_for_model(Neo4jTxHandle& tx, std::string_view label, std::optional<std::string_view> role,
                                 std::string_view model_name, NodeId id) {
  auto open = tx.transaction();
  if (!open) return fail(std::move(open.error()));
  auto node = (*open)->get_node(id);
  if (!node) return fail(std::move(node.error()));
  // With role "from" and id 7, a missing node gives "from node '7' was not found"; without a role
  // it gives "node '7' was not found".
  const std::string subject = role ? std::string(*role) + " node" : std::string("node");
  if (!*node) return fail(BackendError::constraint(subject + " " + quoted_id(id) + " was not found"));
  if ((*node)->labels.contains(label)) return {};
  return fail(BackendError::constraint(subject + " " + quoted_id(id) + " does not match model '" +
                                       std::string(model_name) + "'"));
}

Result<std::optional<StoredRel>> neo4j_find_edge_by_id(Neo4jTxHandle& tx, std::string_view rel_type, RelId id) {
  auto open = tx.transaction();
  if (!open) return fail(std::move(open.error()));
  auto rows = (*open)->execute(edge_lookup_query(rel_type, id));
  if (!rows) return fail(std::move(rows.error()));
  if (rows->empty() || rows->front().empty()) return std::optional<StoredRel>();
  // The query returns the single column r, so the first binding of the first row is the edge.
  auto& first = rows->front().begin()->second;
  auto* rel = std::get_if<StoredRel>(&first);
  if (!rel) return fail(BackendError::mapping("Neo4j edge lookup returned a non-edge value"));
  return std::optional<StoredRel>(std::move(*rel));
}

Result<StoredNode> neo4j_update_node_checked(Neo4jTxHandle& tx, const RuntimeNodeModel& model, NodeId id,
                                             Props props) {
  // The write below is given only the id, so this check is what ties it to the model.
  if (auto loaded = neo4j_load_node_for_model(tx, model.label, std::nullopt, model.name, id); !loaded)
    return fail(std::move(loaded.error()));
  auto open = tx.transaction();
  if (!open) return fail(std::move(open.error()));
  auto updated = (*open)->update_node(id, std::move(props));
  if (!updated) return fail(std::move(updated.error()));
  // An empty result here means the write found no node, even though the check before it did.
  if (!*updated) return fail(BackendError::constraint("node " + quoted_id(id) + " was not found"));
  return std::move(**updated);
}

Status neo4j_delete_node_checked(Neo4jTxHandle& tx, const RuntimeNodeModel& model, NodeId id) {
  if (auto loaded = neo4j_load_node_for_model(tx, model.label, std::nullopt, model.name, id); !loaded)
    return fail(std::move(loaded.error()));
  auto open = tx.transaction();
  if (!open) return fail(std::move(open.error()));
  return (*open)->delete_node(id);
}

Result<StoredRel> neo4j_update_edge_checked(Neo4jTxHandle& tx, const RuntimeRelModel& link, RelId id, Props props) {
  auto found = neo4j_find_edge_by_id(tx, link.rel_type, id);
  if (!found) return fail(std::move(found.error()));
  // An edge of another type counts as missing: if edge 7 is a LIKES and the link's type is KNOWS,
  // the lookup gives no row. A node with the wrong label, by contrast, gets a "does not match
  // model" error.
  if (!*found) return fail(edge_missing_for_link(link, id));
  auto open = tx.transaction();
  if (!open) return fail(std::move(open.error()));
  auto updated = (*open)->update_rel(id, std::move(props));
  if (!updated) return fail(std::move(updated.error()));
  if (!*updated) return fail(BackendError::constraint("edge " + quoted_id(id) + " was not found"));
  return std::move(**updated);
}

Status neo4j_delete_edge_checked(Neo4jTxHandle& tx, const RuntimeRelModel& link, RelId id) {
  auto found = neo4j_find_edge_by_id(tx, link.rel_type, id);
  if (!found) return fail(std::move(found.error()));
  // Stops before the delete, which is given no type and could not tell this link's edges from
  // others.
  if (!*found) return fail(edge_missing_for_link(link, id));
  auto open = tx.transaction();
  if (!open) return fail(std::move(open.error()));
  return (*open)->delete_rel(id);
}

}  // namespace kiv
