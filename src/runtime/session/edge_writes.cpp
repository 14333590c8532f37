#include "runtime/session/edge_writes.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "backend/inmemory/direct_writes.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/catalog/value_coercion.hpp"
#include "runtime/session/value_text.hpp"

namespace kiv {
namespace {

// Checks one end of a new edge: the node exists and one of its labels is `model`.
// `role` is "from node" or "to node". The node is looked at in place, not copied: only
// its labels matter.
Status check_endpoint(std::string_view role, std::int64_t id, const StoredNode* node, const std::string& model) {
  if (node != nullptr && node->labels.contains(model)) return {};
  const std::string named = std::string(role) + " '" + std::to_string(id) + "'";
  if (node == nullptr) return fail(BackendError::constraint(named + " was not found"));
  return fail(BackendError::constraint(named + " does not match model '" + model + "'"));
}

BackendError edge_not_found(std::int64_t id) {
  return BackendError::constraint("edge '" + std::to_string(id) + "' was not found");
}

// Admits the relationship an update or delete changes: it exists and is of the link's
// type, as a lookup by id through the link would find it.
Status check_edge_of_link(const StoredRel* rel, std::int64_t id, const RuntimeRelModel& link) {
  if (rel == nullptr || rel->rel_type != link.rel_type) return fail(edge_not_found(id));
  return {};
}

template <class Values, class Coerce>
Result<Props> coerce_update(const Values& values, const RuntimeRelModel& link, Coerce coerce) {
  Props typed;
  for (const auto& [key, value] : values) {
    if (key == "id" || key == link.id_field_name || key == "from" || key == "to") continue;
    const auto field =
        std::find_if(link.fields.begin(), link.fields.end(), [&key](const RuntimeField& f) { return f.name == key; });
    if (field == link.fields.end())
      return fail(BackendError::constraint("unknown field '" + key + "' for link '" + link.name + "'"));
    auto typed_value = coerce(field->value_type, value);
    if (!typed_value) return fail(std::move(typed_value.error()));
    typed.emplace_hint(typed.end(), key, std::move(*typed_value));
  }
  return typed;
}

}  // namespace

Result<Props> coerce_edge_update_values(const TextProps& props, const RuntimeRelModel& link) {
  return coerce_update(props, link, [](ValueType type, const std::string& text) {
    return coerce_field_value(type, text);
  });
}

Result<Props> coerce_edge_update_graph_values(const GraphObject& values, const RuntimeRelModel& link) {
  return coerce_update(values, link, coerce_field_graph_value);
}

Result<WriteOutcome<StoredRel>> runtime_edge_create(const RuntimeSession& session, std::string_view link_name,
                                                    std::int64_t from_id, std::int64_t to_id,
                                                    const GraphObject& values) {
  if (auto checked = check_values_have_texts(values); !checked) return fail(std::move(checked.error()));
  const RuntimeRelModel* link = find_rel_model(session.catalog, link_name);
  if (!link) return fail(BackendError::not_found());
  auto props = validate_rel_values(*link, values);
  if (!props) return fail(std::move(props.error()));
  // The ids arrive as integers already; reading them as session ids would give them back.

  // One holding of the store's lock checks both ends and stores the edge.
  auto rel = create_rel_direct(session.backend, link->rel_type, from_id, to_id, std::move(*props),
                               [&](const StoredNode* from, const StoredNode* to) -> Status {
                                 if (auto ok = check_endpoint("from node", from_id, from, link->from_model); !ok)
                                   return ok;
                                 return check_endpoint("to node", to_id, to, link->to_model);
                               });
  if (!rel) return fail(std::move(rel.error()));
  return WriteOutcome<StoredRel>{std::move(*rel)};
}

Result<WriteOutcome<StoredRel>> runtime_edge_update(const RuntimeSession& session, std::string_view link_name,
                                                    std::int64_t edge_id, const GraphObject& values) {
  if (auto checked = check_values_have_texts(values); !checked) return fail(std::move(checked.error()));
  const RuntimeRelModel* link = find_rel_model(session.catalog, link_name);
  if (!link) return fail(BackendError::not_found());
  // The values are coerced before the edge is looked at.
  auto props = coerce_edge_update_graph_values(values, *link);
  if (!props) return fail(std::move(props.error()));

  // The edge is checked, merged and stored under one holding of the store's lock.
  auto rel = update_rel_direct(session.backend, edge_id, std::move(*props),
                               [&](const StoredRel* rel) { return check_edge_of_link(rel, edge_id, *link); });
  if (!rel) return fail(std::move(rel.error()));
  return WriteOutcome<StoredRel>{std::move(*rel)};
}

Result<WriteOutcome<DeleteOutcome>> runtime_edge_delete(const RuntimeSession& session, std::string_view link_name,
                                                        std::int64_t edge_id) {
  const RuntimeRelModel* link = find_rel_model(session.catalog, link_name);
  if (!link) return fail(BackendError::not_found());
  if (auto deleted = delete_rel_direct(session.backend, edge_id,
                                       [&](const StoredRel* rel) { return check_edge_of_link(rel, edge_id, *link); });
      !deleted)
    return fail(std::move(deleted.error()));
  return WriteOutcome<DeleteOutcome>{DeleteOutcome{std::string(link_name), edge_id},
                                     DurableOperation::DeleteRel{edge_id}};
}

}  // namespace kiv
