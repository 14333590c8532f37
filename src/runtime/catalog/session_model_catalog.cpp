/*
 * Adds, finds and lists the models in a session's catalog, and turns a define request into a
 * registered model with its durable record. A define builds and checks the model with the
 * functions of model_rules, then inserts it; the insert refuses a name that either map already
 * holds. A link passes through register_link_model on the way, which wants both end models among
 * the node models. Finds and lists return pointers into the catalog's maps, so a pointer is good
 * only while its entry stays there.
 */
#include "runtime/catalog/session_model_catalog.hpp"

#include "runtime/catalog/model_rules.hpp"

namespace kiv {
namespace {

Status check_name_free(const SessionModelCatalog& catalog, const std::string& name) {
  if (catalog.node_models().contains(name) || catalog.rel_models().contains(name))
    return fail(BackendError::constraint("model '" + name + "' already exists in this session"));
  return {};
}

std::vector<RuntimeField> to_runtime_fields(std::vector<FieldDefinition> definitions) {
  std::vector<RuntimeField> fields;
  fields.reserve(definitions.size());
  // The order of the definitions is kept, because the checks on later writes walk model.fields in
  // this order and report the first bad field.
  for (FieldDefinition& d : definitions) fields.push_back({std::move(d.name), d.value_type, d.required});
  return fields;
}

template <class Model>
std::vector<const Model*> list_models(const std::map<std::string, Model, std::less<>>& models) {
  std::vector<const Model*> out;
  out.reserve(models.size());
  for (const auto& entry : models) out.push_back(&entry.second);
  return out;
}

template <class Model>
const Model* find_model(const std::map<std::string, Model, std::less<>>& models, std::string_view name) {
  auto it = models.find(name);
  return it == models.end() ? nullptr : &it->second;
}

}  // namespace

Status insert_node_model(SessionModelCatalog& catalog, RuntimeNodeModel model) {
  // The check must precede edit_node_models, which renews the stamp whether or not anything is
  // added; a refused name thus leaves the stamp alone, and what was compiled under it stays
  // usable.
  if (auto ok = check_name_free(catalog, model.name); !ok) return ok;
  std::string key = model.name;
  catalog.edit_node_models().emplace(std::move(key), std::move(model));
  return {};
}

Status insert_rel_model(SessionModelCatalog& catalog, RuntimeRelModel model) {
  if (auto ok = check_name_free(catalog, model.name); !ok) return ok;
  std::string key = model.name;
  catalog.edit_rel_models().emplace(std::move(key), std::move(model));
  return {};
}

const RuntimeNodeModel* find_node_model(const SessionModelCatalog& catalog, std::string_view name) {
  return find_model(catalog.node_models(), name);
}

const RuntimeRelModel* find_rel_model(const SessionModelCatalog& catalog, std::string_view name) {
  return find_model(catalog.rel_models(), name);
}

Status register_node_model(SessionModelCatalog& catalog, RuntimeNodeModel model) {
  return insert_node_model(catalog, std::move(model));
}

Status register_link_model(SessionModelCatalog& catalog, RuntimeRelModel link) {
  // Only the node map is searched, so a link cannot end at another link. One model may serve as
  // both ends: from "Person" to "Person" needs just that one entry.
  if (!catalog.node_models().contains(link.from_model))
    return fail(BackendError::constraint("from model '" + link.from_model + "' is not defined in this session"));
  if (!catalog.node_models().contains(link.to_model))
    return fail(BackendError::constraint("to model '" + link.to_model + "' is not defined in this session"));
  return insert_rel_model(catalog, std::move(link));
}

std::vector<const RuntimeNodeModel*> list_node_models(const SessionModelCatalog& catalog) {
  return list_models(catalog.node_models());
}

std::vector<const RuntimeRelModel*> list_link_models(const SessionModelCatalog& catalog) {
  return list_models(catalog.rel_models());
}

const RuntimeNodeModel* get_node_model(const SessionModelCatalog& catalog, std::string_view name) {
  return find_node_model(catalog, name);
}

const RuntimeRelModel* get_link_model(const SessionModelCatalog& catalog, std::string_view name) {
  return find_rel_model(catalog, name);
}

Result<DefinedNodeModel> define_node_model(SessionModelCatalog& catalog, NodeModelDefinition definition) {
  auto model = build_node_model(std::move(definition.name), std::move(definition.id_field), IdType::Int64,
                                to_runtime_fields(std::move(definition.fields)));
  if (!model) return fail(std::move(model.error()));
  // The model is not moved into the insert, since the record and the result still need it. The
  // record is made only after the insert succeeds, so a refused model yields none.
  if (auto ok = insert_node_model(catalog, *model); !ok) return fail(std::move(ok.error()));
  DurableOperation record{DurableOperation::RegisterNodeModel{*model}};
  return DefinedNodeModel{std::move(*model), std::move(record)};
}

Result<DefinedLinkModel> define_link_model(SessionModelCatalog& catalog, LinkModelDefinition definition) {
  // Each argument moves from a different member of the definition, so the unspecified order in
  // which arguments are evaluated does not matter.
  auto link =
      build_rel_model(std::move(definition.name), std::move(definition.from_model), std::move(definition.to_model),
                      std::move(definition.id_field), IdType::Int64, to_runtime_fields(std::move(definition.fields)));
  if (!link) return fail(std::move(link.error()));
  if (auto ok = register_link_model(catalog, *link); !ok) return fail(std::move(ok.error()));
  DurableOperation record{DurableOperation::RegisterRelModel{*link}};
  return DefinedLinkModel{std::move(*link), std::move(record)};
}

}  // namespace kiv
