#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/catalog/model.hpp"
#include "runtime/durability/durable_operation.hpp"
#include "runtime/ops/backend_error.hpp"
#include "runtime/ops/graph_value.hpp"

namespace kiv {

// The node models and links one session knows, each map ordered by the bytes of the
// name. Node models and links share one name space; every link's end models were node
// models when it was registered. Copying the catalog deep-copies both maps. The
// transparent comparator lets lookups by string_view skip building a key.
struct SessionModelCatalog {
  std::map<std::string, RuntimeNodeModel, std::less<>> node_models;
  std::map<std::string, RuntimeRelModel, std::less<>> rel_models;

  friend bool operator==(const SessionModelCatalog&, const SessionModelCatalog&) = default;
};

// One field of a define request.
struct FieldDefinition {
  std::string name;
  ValueType value_type = ValueType::String;
  bool required = false;
};

// The arguments of a node model define.
struct NodeModelDefinition {
  std::string name;
  std::string id_field;
  std::vector<FieldDefinition> fields;
};

// The arguments of a link define.
struct LinkModelDefinition {
  std::string name;
  std::string from_model;
  std::string to_model;
  std::string id_field;
  std::vector<FieldDefinition> fields;
};

// A defined model together with the durable record that registers it.
struct DefinedNodeModel {
  RuntimeNodeModel model;
  DurableOperation record;
};

struct DefinedLinkModel {
  RuntimeRelModel model;
  DurableOperation record;
};

// Adds a model under its name unless a node model or link already has that name; on
// failure the catalog is unchanged. The link insert does not look at the end models.
Status insert_node_model(SessionModelCatalog& catalog, RuntimeNodeModel model);
Status insert_rel_model(SessionModelCatalog& catalog, RuntimeRelModel model);

// Exact, case-sensitive lookups in one map only; null when absent.
const RuntimeNodeModel* find_node_model(const SessionModelCatalog& catalog, std::string_view name);
const RuntimeRelModel* find_rel_model(const SessionModelCatalog& catalog, std::string_view name);

// Registers a node model built elsewhere.
Status register_node_model(SessionModelCatalog& catalog, RuntimeNodeModel model);
// Registers a link built elsewhere: its start model, then its end model must be node
// models of the catalog; the name is checked for uniqueness last.
Status register_link_model(SessionModelCatalog& catalog, RuntimeRelModel link);

// Every node model (link) in ascending byte order of the name; never null entries.
std::vector<const RuntimeNodeModel*> list_node_models(const SessionModelCatalog& catalog);
std::vector<const RuntimeRelModel*> list_link_models(const SessionModelCatalog& catalog);

const RuntimeNodeModel* get_node_model(const SessionModelCatalog& catalog, std::string_view name);
const RuntimeRelModel* get_link_model(const SessionModelCatalog& catalog, std::string_view name);

// Builds a declared Int64-id model from the definition and registers it; returns it
// with its RegisterNodeModel record. Registers nothing on failure.
Result<DefinedNodeModel> define_node_model(SessionModelCatalog& catalog, NodeModelDefinition definition);
// The same for a link; returns it with its RegisterRelModel record.
Result<DefinedLinkModel> define_link_model(SessionModelCatalog& catalog, LinkModelDefinition definition);

}  // namespace kiv
