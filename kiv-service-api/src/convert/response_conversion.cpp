/*
 * Rebuilds the runtime's models, records and results from the messages of a service reply. Each
 * converter takes its message by value, moves strings and lists out of it, and stops at the first
 * part that fails, so the caller gets a complete result or one error. Property and model building
 * report a BackendError, which the record and model converters wrap in a ClientError through
 * client_failure. The list and find replies apply those converters to whole lists with
 * convert_all, while the batch reply becomes a JSON-like report and has no failure path of its
 * own.
 */
#include "convert/response_conversion.hpp"

#include <cmath>

#include "runtime/catalog/model_rules.hpp"

namespace kiv::service {
namespace {

// The returned unexpected converts to any Result, so functions with different value types can
// share it.
std::unexpected<BackendError> constraint(std::string text) {
  return std::unexpected(BackendError::constraint(std::move(text)));
}

std::unexpected<ClientError> client_failure(BackendError error) {
  return std::unexpected(ClientError(std::move(error)));
}

// An enum value can hold a number that has no enumerator here, so the default branch is reachable.
// It puts the raw number in the message rather than falling back to some type.
ClientResult<ValueType> value_type_from_proto(FieldValueType type) {
  switch (type) {
    case FieldValueType::FIELD_VALUE_TYPE_STRING:
      return ValueType::String;
    case FieldValueType::FIELD_VALUE_TYPE_INT:
      return ValueType::Int;
    case FieldValueType::FIELD_VALUE_TYPE_FLOAT:
      return ValueType::Float;
    case FieldValueType::FIELD_VALUE_TYPE_BOOL:
      return ValueType::Bool;
    default:
      return client_failure(BackendError::constraint("unknown FieldValueType enum value " +
                                                     std::to_string(std::to_underlying(type))));
  }
}

// Two enums share this name: the unqualified IdType is the message's, kiv::IdType the runtime's.
// Dropping the qualifier would silently select the other one.
ClientResult<kiv::IdType> id_type_from_proto(IdType type) {
  if (type == IdType::ID_TYPE_INT64) return kiv::IdType::Int64;
  return client_failure(
      BackendError::constraint("unknown IdType enum value " + std::to_string(std::to_underlying(type))));
}

ClientResult<std::vector<RuntimeField>> fields_from_proto(std::vector<FieldSpec> specs) {
  std::vector<RuntimeField> fields;
  fields.reserve(specs.size());
  for (FieldSpec& spec : specs) {
    auto field = field_spec_from_proto(std::move(spec));
    if (!field) return std::unexpected(std::move(field.error()));
    fields.push_back(std::move(*field));
  }
  return fields;
}

// Both passes over an optional map: every property present first, then values and names.
Result<Props> props_from_proto(std::optional<PropertyMap> map) {
  // An absent map and a map with no entries both give empty Props, so callers cannot tell them
  // apart afterwards.
  if (!map) return Props{};
  std::vector<std::pair<std::string, TypedValue>> pairs;
  pairs.reserve(map->properties.size());
  // Collecting all pairs before converting fixes which error wins: with a = NaN followed by b
  // without a value, the reply fails on the missing value of b, not on the NaN of a.
  for (Property& property : map->properties) {
    auto pair = property_from_proto(std::move(property));
    if (!pair) return std::unexpected(std::move(pair.error()));
    pairs.push_back(std::move(*pair));
  }
  return property_map_from_proto(std::move(pairs));
}

// T appears only in the return type, so callers must name it, while F is deduced. The list is
// taken by value so that its elements can be moved into convert; results keep the order of the
// messages.
template <class T, class F>
ClientResult<std::vector<T>> convert_all(auto messages, F convert) {
  std::vector<T> out;
  out.reserve(messages.size());
  for (auto& message : messages) {
    auto converted = convert(std::move(message));
    if (!converted) return std::unexpected(std::move(converted.error()));
    out.push_back(std::move(*converted));
  }
  return out;
}

}  // namespace

// A property can lack its value in two ways, each with its own message: the value message is
// absent, or it is present but holds none of the four kinds. The reference kind points into
// property.value, so moving property.name out leaves it valid.
Result<std::pair<std::string, TypedValue>> property_from_proto(Property property) {
  if (!property.value) return constraint("missing required protobuf field 'Property.value'");
  auto& kind = property.value->kind;
  switch (kind.index()) {
    case PropertyValue::kStringValue:
      return std::pair{std::move(property.name), TypedValue(std::move(std::get<PropertyValue::kStringValue>(kind)))};
    case PropertyValue::kIntValue:
      return std::pair{std::move(property.name), TypedValue(std::get<PropertyValue::kIntValue>(kind))};
    case PropertyValue::kFloatValue:
      return std::pair{std::move(property.name), TypedValue(std::get<PropertyValue::kFloatValue>(kind))};
    case PropertyValue::kBoolValue:
      return std::pair{std::move(property.name), TypedValue(std::get<PropertyValue::kBoolValue>(kind))};
    default:
      return constraint("missing required protobuf field 'PropertyValue.kind'");
  }
}

// The case numbers are positions in TypedValue: 0 string, 1 integer, 2 float, 3 bool. Reordering
// its alternatives means changing this switch too, and a fifth one would land in the default
// branch, where std::get<3> throws.
Result<Props> property_map_from_proto(std::vector<std::pair<std::string, TypedValue>> pairs) {
  Props props;
  for (auto& [name, value] : pairs) {
    GraphValue converted;
    switch (value.index()) {
      case 0:
        converted = GraphValue::string(std::move(std::get<0>(value)));
        break;
      case 1:
        converted = GraphValue::integer(std::get<1>(value));
        break;
      case 2: {
        const double d = std::get<2>(value);
        // NaN and the infinities have no JSON form, so they are refused before a GraphValue is
        // made.
        if (!std::isfinite(d)) return constraint("float value must be finite");
        converted = GraphValue::floating(d);
        break;
      }
      default:
        converted = GraphValue::boolean(std::get<3>(value));
        break;
    }
    auto [at, inserted] = props.try_emplace(std::move(name), std::move(converted));
    // A repeated name fails even if both values are equal: a = 1 followed by a = 1 gives
    // "duplicate property 'a'". The text uses the key stored in the map because name was already
    // passed on as an rvalue.
    if (!inserted) return constraint("duplicate property '" + at->first + "'");
  }
  return props;
}

ClientResult<RuntimeField> field_spec_from_proto(FieldSpec spec) {
  auto type = value_type_from_proto(spec.value_type);
  if (!type) return std::unexpected(std::move(type.error()));
  return RuntimeField{std::move(spec.name), *type, spec.required};
}

// Adds no check of its own and returns the BackendError of build_node_model as it is;
// node_model_from_proto does the wrapping.
Result<RuntimeNodeModel> build_node_model_from_proto(std::string name, std::string id_field_name, kiv::IdType id_type,
                                                     std::vector<RuntimeField> fields) {
  return build_node_model(std::move(name), std::move(id_field_name), id_type, std::move(fields));
}

Result<RuntimeRelModel> build_rel_model_from_proto(std::string name, std::string from_model, std::string to_model,
                                                   std::string id_field_name, kiv::IdType id_type,
                                                   std::vector<RuntimeField> fields) {
  return build_rel_model(std::move(name), std::move(from_model), std::move(to_model), std::move(id_field_name), id_type,
                         std::move(fields));
}

// Fields are converted before the id type, so if both are unknown the field's error is the one
// reported. The builder runs only once both have passed.
ClientResult<RuntimeNodeModel> node_model_from_proto(NodeModel model) {
  auto fields = fields_from_proto(std::move(model.fields));
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto id_type = id_type_from_proto(model.id_type);
  if (!id_type) return std::unexpected(std::move(id_type.error()));
  auto built = build_node_model_from_proto(std::move(model.name), std::move(model.id_field_name), *id_type,
                                           std::move(*fields));
  if (!built) return client_failure(std::move(built.error()));
  return std::move(*built);
}

ClientResult<RuntimeRelModel> edge_model_from_proto(EdgeModel model) {
  auto fields = fields_from_proto(std::move(model.fields));
  if (!fields) return std::unexpected(std::move(fields.error()));
  auto id_type = id_type_from_proto(model.id_type);
  if (!id_type) return std::unexpected(std::move(id_type.error()));
  // The four names are all strings, so swapping from_model and to_model would still compile but
  // reverse the edge.
  auto built = build_rel_model_from_proto(std::move(model.name), std::move(model.from_model),
                                          std::move(model.to_model), std::move(model.id_field_name), *id_type,
                                          std::move(*fields));
  if (!built) return client_failure(std::move(built.error()));
  return std::move(*built);
}

// The parameter is the message type and the result is the runtime type of the same name, hence the
// kiv:: qualifier.
ClientResult<kiv::StoredNode> node_record_from_proto(StoredNode node) {
  auto props = props_from_proto(std::move(node.props));
  if (!props) return client_failure(std::move(props.error()));
  return kiv::StoredNode{node.id, std::move(node.labels), std::move(*props)};
}

ClientResult<StoredRel> edge_record_from_proto(StoredEdge edge) {
  auto props = props_from_proto(std::move(edge.props));
  if (!props) return client_failure(std::move(props.error()));
  return StoredRel{edge.id, std::move(edge.rel_type), edge.from, edge.to, std::move(*props)};
}

// The backend's id type is checked separately from those of the models, so a reply with no models
// still fails if that type is unknown.
ClientResult<SchemaList> schema_list_from_proto(SchemaListResponse response) {
  auto nodes = convert_all<RuntimeNodeModel>(std::move(response.node_models), node_model_from_proto);
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  auto rels = convert_all<RuntimeRelModel>(std::move(response.edge_models), edge_model_from_proto);
  if (!rels) return std::unexpected(std::move(rels.error()));
  auto id_type = id_type_from_proto(response.backend_id_type);
  if (!id_type) return std::unexpected(std::move(id_type.error()));
  return SchemaList{std::move(*nodes), std::move(*rels), *id_type};
}

// Nodes are converted before edges, and one bad record in either list fails the whole result.
ClientResult<NodeFindResult> node_find_result_from_proto(NodeFindResponse response) {
  auto nodes = convert_all<kiv::StoredNode>(std::move(response.nodes), node_record_from_proto);
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  auto edges = convert_all<StoredRel>(std::move(response.edges), edge_record_from_proto);
  if (!edges) return std::unexpected(std::move(edges.error()));
  return NodeFindResult{std::move(response.model), std::move(*nodes), std::move(*edges)};
}

ClientResult<EdgeFindResult> edge_find_result_from_proto(EdgeFindResponse response) {
  auto edges = convert_all<StoredRel>(std::move(response.edges), edge_record_from_proto);
  if (!edges) return std::unexpected(std::move(edges.error()));
  return EdgeFindResult{std::move(response.model), std::move(*edges)};
}

// Errors listed in the reply are data here: they go into the report, and the call still returns a
// value.
ClientResult<GraphValue> batch_result_from_proto(BatchResponse response) {
  GraphObject counts;
  for (BatchCount& count : response.counts) {
    // Groups counts by operation, then by model: (create, A, 2), (create, B, 1), (delete, A, 3)
    // become {create: {A: 2, B: 1}, delete: {A: 3}}. An operation already seen yields its existing
    // object, so earlier models are kept.
    GraphValue& per_op = counts.try_emplace(std::move(count.op), GraphValue::object({})).first->second;
    // If the same operation and model occur twice, the later count replaces the earlier one; they
    // are not added up.
    per_op.as_object().insert_or_assign(std::move(count.model), GraphValue::unsigned_integer(count.count));
  }
  GraphArray errors;
  errors.reserve(response.errors.size());
  for (BatchError& error : response.errors) {
    GraphObject item;
    item.emplace("index", GraphValue::unsigned_integer(error.index));
    item.emplace("message", GraphValue::string(std::move(error.message)));
    item.emplace("recovery_hint", GraphValue::string(std::move(error.recovery_hint)));
    errors.push_back(GraphValue::object(std::move(item)));
  }
  GraphArray ids;
  ids.reserve(response.ids.size());
  for (BatchAppliedId& id : response.ids) {
    GraphObject item;
    item.emplace("id", GraphValue::integer(id.id));
    item.emplace("model", GraphValue::string(std::move(id.model)));
    item.emplace("op", GraphValue::string(std::move(id.op)));
    // The key is present even without a local reference, holding null, so every id entry has the
    // same four keys.
    item.emplace("ref", id.local_ref ? GraphValue::string(std::move(*id.local_ref)) : GraphValue::null());
    ids.push_back(GraphValue::object(std::move(item)));
  }
  // All six keys are always set; with nothing to list, counts is an empty object and errors and
  // ids are empty arrays.
  GraphObject report;
  report.emplace("applied", GraphValue::boolean(response.applied));
  report.emplace("atomic", GraphValue::boolean(response.atomic));
  report.emplace("counts", GraphValue::object(std::move(counts)));
  report.emplace("errors", GraphValue::array(std::move(errors)));
  report.emplace("ids", GraphValue::array(std::move(ids)));
  report.emplace("operation_count", GraphValue::unsigned_integer(response.operation_count));
  return GraphValue::object(std::move(report));
}

}  // namespace kiv::service
