#include "runtime/session/node_writes.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "backend/inmemory/direct_writes.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/catalog/value_coercion.hpp"
#include "runtime/session/value_text.hpp"

namespace kiv {
namespace {

BackendError node_not_found(std::int64_t id) {
  return BackendError::constraint("node '" + std::to_string(id) + "' was not found");
}

// Checks that the node (null when missing) exists and carries the model's label.
Status check_node_of_model(const StoredNode* node, std::int64_t id, const RuntimeNodeModel& model) {
  if (node == nullptr) return fail(node_not_found(id));
  if (!node->labels.contains(model.label))
    return fail(
        BackendError::constraint("node '" + std::to_string(id) + "' does not match model '" + model.name + "'"));
  return {};
}

bool skipped_by_update(const std::string& key, const RuntimeNodeModel& model) {
  return key == "id" || key == model.id_field_name;
}

// The declared field an update sets under `key`, or the error naming an unknown one.
Result<const RuntimeField*> update_field(const std::string& key, const RuntimeNodeModel& model) {
  const auto field =
      std::find_if(model.fields.begin(), model.fields.end(), [&key](const RuntimeField& f) { return f.name == key; });
  if (field == model.fields.end())
    return fail(BackendError::constraint("unknown field '" + key + "' for model '" + model.name + "'"));
  return &*field;
}

}  // namespace

Result<Props> coerce_node_update_values(const TextProps& props, const RuntimeNodeModel& model) {
  Props typed;
  for (const auto& [key, text] : props) {
    if (skipped_by_update(key, model)) continue;
    auto field = update_field(key, model);
    if (!field) return fail(std::move(field.error()));
    auto value = coerce_field_value((*field)->value_type, text);
    if (!value) return fail(std::move(value.error()));
    typed.emplace_hint(typed.end(), key, std::move(*value));
  }
  return typed;
}

Result<Props> coerce_node_update_graph_values(const GraphObject& values, const RuntimeNodeModel& model) {
  return coerce_node_update_graph_values(GraphObject(values), model);
}

Result<Props> coerce_node_update_graph_values(GraphObject&& values, const RuntimeNodeModel& model) {
  for (auto it = values.begin(); it != values.end();) {
    if (skipped_by_update(it->first, model)) {
      it = values.erase(it);
      continue;
    }
    auto field = update_field(it->first, model);
    if (!field) return fail(std::move(field.error()));
    auto typed_value = coerce_field_graph_value((*field)->value_type, it->second);
    if (!typed_value) return fail(std::move(typed_value.error()));
    it->second = std::move(*typed_value);
    ++it;
  }
  return std::move(values);
}

namespace {

// Both forms of the create: `Values` is a const reference (the values are copied into
// the node) or an rvalue (their map becomes the node's properties).
template <class Values>
Result<WriteOutcome<StoredNode>> create_node(const RuntimeSession& session, std::string_view model_name,
                                            Values&& values) {
  if (auto checked = check_values_have_texts(values); !checked) return fail(std::move(checked.error()));
  const RuntimeNodeModel* model = find_node_model(session.catalog, model_name);
  if (!model) return fail(BackendError::not_found());
  auto props = validate_node_values(*model, std::forward<Values>(values));
  if (!props) return fail(std::move(props.error()));

  // Everything above needs no store; a refused create never touches it.
  auto node = create_node_direct(session.backend, {model->label}, std::move(*props));
  if (!node) return fail(std::move(node.error()));
  return WriteOutcome<StoredNode>{std::move(*node)};
}

}  // namespace

Result<WriteOutcome<StoredNode>> runtime_node_create(const RuntimeSession& session, std::string_view model_name,
                                                     const GraphObject& values) {
  return create_node(session, model_name, values);
}

Result<WriteOutcome<StoredNode>> runtime_node_create(const RuntimeSession& session, std::string_view model_name,
                                                     GraphObject&& values) {
  return create_node(session, model_name, std::move(values));
}

namespace {

// Both forms of the update, as for the create.
template <class Values>
Result<WriteOutcome<StoredNode>> update_node(const RuntimeSession& session, std::string_view model_name,
                                             std::int64_t node_id, Values&& values) {
  if (auto checked = check_values_have_texts(values); !checked) return fail(std::move(checked.error()));
  const RuntimeNodeModel* model = find_node_model(session.catalog, model_name);
  if (!model) return fail(BackendError::not_found());
  // The id arrives as an integer already; reading it as a session id would give it back.
  auto props = coerce_node_update_graph_values(std::forward<Values>(values), *model);
  if (!props) return fail(std::move(props.error()));

  // The node is checked, merged and stored under one holding of the store's lock.
  auto node = update_node_direct(session.backend, node_id, std::move(*props),
                                 [&](const StoredNode* node) { return check_node_of_model(node, node_id, *model); });
  if (!node) return fail(std::move(node.error()));
  return WriteOutcome<StoredNode>{std::move(*node)};
}

}  // namespace

Result<WriteOutcome<StoredNode>> runtime_node_update(const RuntimeSession& session, std::string_view model_name,
                                                     std::int64_t node_id, const GraphObject& values) {
  return update_node(session, model_name, node_id, values);
}

Result<WriteOutcome<StoredNode>> runtime_node_update(const RuntimeSession& session, std::string_view model_name,
                                                     std::int64_t node_id, GraphObject&& values) {
  return update_node(session, model_name, node_id, std::move(values));
}

Result<WriteOutcome<DeleteOutcome>> runtime_node_delete(const RuntimeSession& session, std::string_view model_name,
                                                        std::int64_t node_id) {
  const RuntimeNodeModel* model = find_node_model(session.catalog, model_name);
  if (!model) return fail(BackendError::not_found());

  // The node is checked and removed, with its relationships, under one holding of the
  // store's lock.
  const auto admit = [&](const StoredNode* node) { return check_node_of_model(node, node_id, *model); };
  if (auto deleted = delete_node_direct(session.backend, node_id, admit); !deleted)
    return fail(std::move(deleted.error()));
  return WriteOutcome<DeleteOutcome>{DeleteOutcome{std::string(model_name), node_id},
                                     DurableOperation::DeleteNode{node_id}};
}

}  // namespace kiv
