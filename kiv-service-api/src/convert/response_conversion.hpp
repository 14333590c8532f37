#pragma once

#include <string>
#include <utility>
#include <vector>

#include "backend/storednode.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"
#include "error/client_error.hpp"
#include "messages/response_messages.hpp"
#include "runtime/catalog/model.hpp"

// Turns the payloads of the service's replies into the runtime's types. Nothing the service
// sends is trusted: enum values, the fields the runtime needs, names and floats are tested,
// and the first failing test ends the conversion with a constraint violation.
namespace kiv::service {

// One case of PropertyValue.kind: a text, an integer, a float or a bool.
using TypedValue = std::variant<std::string, std::int64_t, double, bool>;

// A property as (name, value), after its value and kind were found present.
Result<std::pair<std::string, TypedValue>> property_from_proto(Property property);

// The property map of the pairs in order: floats must be finite, names unique.
Result<Props> property_map_from_proto(std::vector<std::pair<std::string, TypedValue>> pairs);

ClientResult<RuntimeField> field_spec_from_proto(FieldSpec spec);

// A declared model (label = name, id type Int64) after the catalog's name rules.
Result<RuntimeNodeModel> build_node_model_from_proto(std::string name, std::string id_field_name, kiv::IdType id_type,
                                                     std::vector<RuntimeField> fields);
Result<RuntimeRelModel> build_rel_model_from_proto(std::string name, std::string from_model, std::string to_model,
                                                   std::string id_field_name, kiv::IdType id_type,
                                                   std::vector<RuntimeField> fields);

ClientResult<RuntimeNodeModel> node_model_from_proto(NodeModel model);
ClientResult<RuntimeRelModel> edge_model_from_proto(EdgeModel model);

ClientResult<kiv::StoredNode> node_record_from_proto(StoredNode node);
ClientResult<StoredRel> edge_record_from_proto(StoredEdge edge);

struct SchemaList {
  std::vector<RuntimeNodeModel> node_models;
  std::vector<RuntimeRelModel> rel_models;
  kiv::IdType backend_id_type = kiv::IdType::Int64;
};

struct NodeFindResult {
  std::string model;
  std::vector<kiv::StoredNode> nodes;
  std::vector<StoredRel> edges;
};

struct EdgeFindResult {
  std::string model;
  std::vector<StoredRel> edges;
};

ClientResult<SchemaList> schema_list_from_proto(SchemaListResponse response);
ClientResult<NodeFindResult> node_find_result_from_proto(NodeFindResponse response);
ClientResult<EdgeFindResult> edge_find_result_from_proto(EdgeFindResponse response);

// The batch report: {"applied", "atomic", "counts", "errors", "ids", "operation_count"}.
ClientResult<GraphValue> batch_result_from_proto(BatchResponse response);

}  // namespace kiv::service
