/*
 * Creates, updates and deletes typed Neo4j relationships for a session. Each write first resolves
 * the edge model in the catalog, converting property values where it has them, and only then
 * begins a transaction, runs the checked steps and commits. A bad request therefore fails before a
 * transaction exists, and a failed step returns before the commit. Creating is split in two:
 * resolve_edge_create gathers what the catalog can answer, and neo4j_create_edge_checked does the
 * database part in a transaction its caller owns and must commit.
 */
#include "runtime/neo4j/neo4j_edge_writes.hpp"

#include "runtime/catalog/value_coercion.hpp"
#include "runtime/neo4j/neo4j_checked_steps.hpp"
#include "runtime/neo4j/neo4j_node_writes.hpp"

namespace kiv {

Result<RuntimeRelModel> require_rel_model(const SessionModelCatalog& catalog, std::string_view link_name) {
  if (const RuntimeRelModel* link = find_rel_model(catalog, link_name)) return *link;
  return fail(BackendError::constraint("edge model '" + std::string(link_name) +
                                       "' is not registered in the KIV-owned session schema; list or define "
                                       "schema before accessing typed Neo4j data"));
}

// The checks run as link, start model, end model, props, and the first failure is the one
// reported. An edge whose start model is unregistered gives that error even if its props are wrong
// too.
Result<ResolvedEdgeCreate> resolve_edge_create(const SessionModelCatalog& catalog, std::string_view link_name,
                                               TextProps props) {
  auto link = require_rel_model(catalog, link_name);
  if (!link) return fail(std::move(link.error()));
  auto from = require_node_model(catalog, link->from_model);
  if (!from) return fail(std::move(from.error()));
  auto to = require_node_model(catalog, link->to_model);
  if (!to) return fail(std::move(to.error()));
  auto typed = validate_rel_props(*link, props);
  if (!typed) return fail(std::move(typed.error()));
  // The link is moved only here, after its model names and fields have been read for the last
  // time.
  return ResolvedEdgeCreate{std::move(*link), std::move(from->label), std::move(to->label), std::move(*typed)};
}

Result<Props> validate_rel_update_props(const RuntimeRelModel& link, const TextProps& props) {
  Props out;
  for (const auto& [name, text] : props) {
    // These keys are skipped before the field lookup, so their texts are never converted and a
    // malformed one causes no error. An update cannot change the edge's id or its ends.
    if (name == "id" || name == link.id_field_name || name == "from" || name == "to") continue;
    const RuntimeField* field = nullptr;
    for (const RuntimeField& f : link.fields)
      if (f.name == name) field = &f;
    if (!field) return fail(BackendError::constraint("unknown field '" + name + "' for model '" + link.name + "'"));
    auto value = coerce_field_value(field->value_type, text);
    if (!value) return fail(std::move(value.error()));
    // The props come in name order and skipped keys leave that order intact, so the end is the
    // right hint for each insert.
    out.emplace_hint(out.end(), name, std::move(*value));
  }
  return out;
}

// Nothing is committed here. The caller keeps the transaction and decides its outcome, which lets
// several creates share one.
Result<StoredRel> neo4j_create_edge_checked(Neo4jTxHandle& tx, ResolvedEdgeCreate resolved, NodeId from_id,
                                            NodeId to_id) {
  const RuntimeRelModel& link = resolved.link;
  // Both ends are checked before anything is written, the start node first, so a wrong end leaves
  // no relationship behind.
  if (auto from = neo4j_load_node_for_model(tx, resolved.from_label, "from", link.from_model, from_id); !from)
    return fail(std::move(from.error()));
  if (auto to = neo4j_load_node_for_model(tx, resolved.to_label, "to", link.to_model, to_id); !to)
    return fail(std::move(to.error()));
  auto open = tx.transaction();
  if (!open) return fail(std::move(open.error()));
  // Only the props are moved out of resolved; link still refers into it and must stay intact for
  // this call.
  return (*open)->create_rel(link.rel_type, from_id, to_id, std::move(resolved.props));
}

// Values become texts before the link is looked up, so a null or array property is reported ahead
// of an unknown edge model.
Result<StoredRel> neo4j_session_edge_create(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                            std::string link_name, NodeId from_id, NodeId to_id, GraphObject values) {
  auto text = props_to_text(std::move(values));
  if (!text) return fail(std::move(text.error()));
  auto resolved = resolve_edge_create(catalog, link_name, std::move(*text));
  if (!resolved) return fail(std::move(resolved.error()));
  auto tx = graph_client_begin(backend);
  if (!tx) return fail(std::move(tx.error()));
  auto rel = neo4j_create_edge_checked(*tx, std::move(*resolved), from_id, to_id);
  if (!rel) return fail(std::move(rel.error()));  // dropping the client drops the transaction
  // The relationship is returned only once the commit has succeeded; a failed commit gives its
  // error instead.
  if (auto committed = graph_client_commit(std::move(*tx)); !committed) return fail(std::move(committed.error()));
  return rel;
}

// Takes the same path as the create, but with the update rules for props, so missing fields are
// not reported. If the values hold only ignored keys, the props are empty and the transaction
// still runs.
Result<StoredRel> neo4j_session_edge_update(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                            std::string link_name, RelId edge_id, GraphObject values) {
  auto text = props_to_text(std::move(values));
  if (!text) return fail(std::move(text.error()));
  auto link = require_rel_model(catalog, link_name);
  if (!link) return fail(std::move(link.error()));
  auto props = validate_rel_update_props(*link, *text);
  if (!props) return fail(std::move(props.error()));
  auto tx = graph_client_begin(backend);
  if (!tx) return fail(std::move(tx.error()));
  auto rel = neo4j_update_edge_checked(*tx, *link, edge_id, std::move(*props));
  if (!rel) return fail(std::move(rel.error()));
  if (auto committed = graph_client_commit(std::move(*tx)); !committed) return fail(std::move(committed.error()));
  return rel;
}

// Only the edge model needs checking before the transaction, and the status of the commit is the
// result.
Status neo4j_session_edge_delete(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                 std::string link_name, RelId edge_id) {
  auto link = require_rel_model(catalog, link_name);
  if (!link) return fail(std::move(link.error()));
  auto tx = graph_client_begin(backend);
  if (!tx) return fail(std::move(tx.error()));
  if (auto deleted = neo4j_delete_edge_checked(*tx, *link, edge_id); !deleted) return fail(std::move(deleted.error()));
  return graph_client_commit(std::move(*tx));
}

}  // namespace kiv
