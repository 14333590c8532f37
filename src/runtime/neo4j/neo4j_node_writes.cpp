/*
 * Creates, updates and deletes typed nodes for a session, and supplies the model lookup and
 * value-to-text conversion that the edge writes and finds use too. Values pass through two forms:
 * props_to_text reduces them to plain texts, and the validation step converts those to the types
 * the model declares. Only when this has succeeded does a write begin a transaction, run its step
 * and commit.
 */
#include "runtime/neo4j/neo4j_node_writes.hpp"

#include "base/value/float_text.hpp"
#include "runtime/catalog/value_coercion.hpp"
#include "runtime/neo4j/neo4j_checked_steps.hpp"

namespace kiv {

Result<RuntimeNodeModel> require_node_model(const SessionModelCatalog& catalog, std::string_view model_name) {
  if (const RuntimeNodeModel* model = find_node_model(catalog, model_name)) return *model;
  return fail(BackendError::constraint("node model '" + std::string(model_name) +
                                       "' is not registered in the KIV-owned session schema; list or define "
                                       "schema before accessing typed Neo4j data"));
}

// Signed and unsigned integers give the same digits, so the later conversion does not depend on
// how a number was held. An empty string yields an empty text, which is not the same as none.
std::optional<std::string> scalar_value_text(const GraphValue& value) {
  if (value.is_string()) return value.as_string();
  if (value.is_bool()) return std::string(value.as_bool() ? "true" : "false");
  if (value.is_u64()) return std::to_string(value.as_u64());
  if (value.is_i64()) return std::to_string(value.as_i64());
  // The float is finite here: a non-finite float is null as a graph value.
  if (value.is_f64()) return json_float_text(value.as_f64());
  return std::nullopt;
}

Result<TextProps> props_to_text(GraphObject values) {
  TextProps out;
  for (auto& [name, value] : values) {
    auto text = scalar_value_text(value);
    // One unsuitable value refuses the whole set, so no write goes ahead with part of its
    // properties.
    if (!text) return fail(BackendError::constraint("property '" + name + "' must be a string, number, or boolean"));
    // The values are visited in name order, so each new entry belongs at the end.
    out.emplace_hint(out.end(), name, std::move(*text));
  }
  return out;
}

// Returns only the fields that were given, which is what makes a partial update possible. An
// unknown name or a failed conversion ends it with an error and no props.
Result<Props> validate_node_update_props(const RuntimeNodeModel& model, const TextProps& props) {
  Props out;
  for (const auto& [name, text] : props) {
    // Skipped before the lookup, so an id among the values is neither converted nor written and
    // cannot change the node's identity.
    if (name == "id" || name == model.id_field_name) continue;
    const RuntimeField* field = nullptr;
    for (const RuntimeField& f : model.fields)
      if (f.name == name) field = &f;
    if (!field) return fail(BackendError::constraint("unknown field '" + name + "' for model '" + model.name + "'"));
    auto value = coerce_field_value(field->value_type, text);
    if (!value) return fail(std::move(value.error()));
    out.emplace_hint(out.end(), name, std::move(*value));
  }
  return out;
}

// The caller must have validated the props and must commit; this step checks neither them nor the
// model.
Result<StoredNode> neo4j_create_node_for_model(Neo4jTxHandle& tx, const RuntimeNodeModel& model, Props props) {
  auto open = tx.transaction();
  if (!open) return fail(std::move(open.error()));
  return (*open)->create_node({model.label}, std::move(props));
}

// Errors surface in a fixed order: unsuitable values, unknown model, invalid props, then the
// database steps. The first three leave the backend untouched.
Result<StoredNode> neo4j_session_node_create(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                             std::string model_name, GraphObject values) {
  auto text = props_to_text(std::move(values));
  if (!text) return fail(std::move(text.error()));
  auto model = require_node_model(catalog, model_name);
  if (!model) return fail(std::move(model.error()));
  auto props = validate_node_props(*model, *text);
  if (!props) return fail(std::move(props.error()));
  auto tx = graph_client_begin(backend);
  if (!tx) return fail(std::move(tx.error()));
  auto node = neo4j_create_node_for_model(*tx, *model, std::move(*props));
  if (!node) return fail(std::move(node.error()));  // dropping the client drops the transaction
  // The node is handed back only after this succeeds, so a caller never gets a node whose commit
  // reported an error.
  if (auto committed = graph_client_commit(std::move(*tx)); !committed) return fail(std::move(committed.error()));
  return node;
}

// Differs from the create in using the update validation, which does not demand missing fields.
// Values holding nothing but ids give empty props, and the transaction runs all the same.
Result<StoredNode> neo4j_session_node_update(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                             std::string model_name, NodeId node_id, GraphObject values) {
  auto text = props_to_text(std::move(values));
  if (!text) return fail(std::move(text.error()));
  auto model = require_node_model(catalog, model_name);
  if (!model) return fail(std::move(model.error()));
  auto props = validate_node_update_props(*model, *text);
  if (!props) return fail(std::move(props.error()));
  auto tx = graph_client_begin(backend);
  if (!tx) return fail(std::move(tx.error()));
  auto node = neo4j_update_node_checked(*tx, *model, node_id, std::move(*props));
  if (!node) return fail(std::move(node.error()));
  if (auto committed = graph_client_commit(std::move(*tx)); !committed) return fail(std::move(committed.error()));
  return node;
}

// An unregistered model fails before a transaction is begun. A failed delete returns its own
// error, while a successful one still depends on the commit, whose status is returned.
Status neo4j_session_node_delete(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                 std::string model_name, NodeId node_id) {
  auto model = require_node_model(catalog, model_name);
  if (!model) return fail(std::move(model.error()));
  auto tx = graph_client_begin(backend);
  if (!tx) return fail(std::move(tx.error()));
  if (auto deleted = neo4j_delete_node_checked(*tx, *model, node_id); !deleted) return fail(std::move(deleted.error()));
  return graph_client_commit(std::move(*tx));
}

}  // namespace kiv
