#include "runtime/session/edge_writes.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "backend/graph_client.hpp"
#include "backend/inmemory/direct_writes.hpp"
#include "backend/inmemory/inmemory_tx.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/catalog/value_coercion.hpp"
#include "runtime/session/edge_text_find.hpp"
#include "runtime/session/value_text.hpp"

namespace kiv {
namespace {

// Checks one end of a new edge: the node exists and one of its labels is `model`.
// `role` is "from node" or "to node". The node is looked at in place, not copied: only
// its labels matter.
Status check_endpoint(std::string_view role, std::int64_t id, const StoredNode* node, const std::string& model) {
  if (node != nullptr && std::find(node->labels.begin(), node->labels.end(), model) != node->labels.end()) return {};
  const std::string named = std::string(role) + " '" + std::to_string(id) + "'";
  if (node == nullptr) return fail(BackendError::constraint(named + " was not found"));
  return fail(BackendError::constraint(named + " does not match model '" + model + "'"));
}

BackendError edge_not_found(std::int64_t id) {
  return BackendError::constraint("edge '" + std::to_string(id) + "' was not found");
}

// Finds the edge of that id whose type is the link's, before any transaction. NotFound
// when the catalog has no such link.
Result<RelId> locate_edge(const RuntimeSession& session, std::string_view link_name, std::int64_t id) {
  auto found = find_edges_by_text_filters(session, link_name, TextProps{{"id", std::to_string(id)}});
  if (!found) return fail(std::move(found.error()));
  if (found->empty()) return fail(edge_not_found(id));
  return found->front().id;
}

}  // namespace

Result<Props> coerce_edge_update_values(const TextProps& props, const RuntimeRelModel& link) {
  Props typed;
  for (const auto& [key, text] : props) {
    if (key == "id" || key == link.id_field_name || key == "from" || key == "to") continue;
    const auto field =
        std::find_if(link.fields.begin(), link.fields.end(), [&key](const RuntimeField& f) { return f.name == key; });
    if (field == link.fields.end())
      return fail(BackendError::constraint("unknown field '" + key + "' for link '" + link.name + "'"));
    auto value = coerce_field_value(field->value_type, text);
    if (!value) return fail(std::move(value.error()));
    typed.emplace_hint(typed.end(), key, std::move(*value));
  }
  return typed;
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
  return WriteOutcome<StoredRel>{*rel, DurableOperation::UpsertRel{std::move(*rel)}};
}

Result<WriteOutcome<StoredRel>> runtime_edge_update(const RuntimeSession& session, std::string_view link_name,
                                                    std::int64_t edge_id, const GraphObject& values) {
  auto texts = values_to_property_map(values);
  if (!texts) return fail(std::move(texts.error()));
  const RuntimeRelModel* link = find_rel_model(session.catalog, link_name);
  if (!link) return fail(BackendError::not_found());
  auto props = coerce_edge_update_values(*texts, *link);
  if (!props) return fail(std::move(props.error()));
  auto found = locate_edge(session, link_name, edge_id);
  if (!found) return fail(std::move(found.error()));

  auto client = graph_client_begin(session.backend);
  if (!client) return fail(std::move(client.error()));
  auto tx = client->transaction();
  if (!tx) return fail(std::move(tx.error()));
  auto merged = (*tx)->update_rel(*found, std::move(*props));
  if (!merged) return fail(std::move(merged.error()));
  if (!*merged) return fail(edge_not_found(edge_id));
  if (auto committed = graph_client_commit(std::move(*client)); !committed) return fail(std::move(committed.error()));
  return WriteOutcome<StoredRel>{**merged, DurableOperation::UpsertRel{std::move(**merged)}};
}

Result<WriteOutcome<DeleteOutcome>> runtime_edge_delete(const RuntimeSession& session, std::string_view link_name,
                                                        std::int64_t edge_id) {
  // The lookup refuses an unknown link itself, with NotFound.
  auto found = locate_edge(session, link_name, edge_id);
  if (!found) return fail(std::move(found.error()));

  auto client = graph_client_begin(session.backend);
  if (!client) return fail(std::move(client.error()));
  auto tx = client->transaction();
  if (!tx) return fail(std::move(tx.error()));
  if (auto deleted = (*tx)->delete_rel(*found); !deleted) return fail(std::move(deleted.error()));
  if (auto committed = graph_client_commit(std::move(*client)); !committed) return fail(std::move(committed.error()));
  return WriteOutcome<DeleteOutcome>{DeleteOutcome{std::string(link_name), edge_id},
                                     DurableOperation::DeleteRel{*found}};
}

}  // namespace kiv
