/*
 * Defines the values, models and stored records that requests and replies share, each with the
 * field table by which the codec writes and reads it. Values build upwards: a PropertyValue sits
 * in a Property, a PropertyMap lists those, and stored nodes and edges carry a map.
 * DurableOperation wraps a model, a record, a deleted id or a nested batch, and
 * DurableMutationOutcome collects such operations. Tables are written in the order of their rows,
 * so the rows must stay in ascending number.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "wire/message_fields.hpp"

// Graph values and records of the workspace service: written inside requests (values, property
// maps, field specs) and read inside replies (all of them).
namespace kiv::service {

using wire::field;

// One property value; `kind` holds no case or one of the four.
struct PropertyValue {
  static constexpr std::string_view kName = "PropertyValue";
  // Each enumerator is both the variant index and, as the row starts at 1, the field number: an
  // integer has index 2 and travels as field 1 + 2 - 1 = 2.
  enum Case : std::size_t { kNone, kStringValue, kIntValue, kFloatValue, kBoolValue };

  // A set case is written even at its default, so the integer 0, false and the empty text survive
  // the trip. Assign with the exact type or emplace by index, because an int could convert to more
  // than one alternative.
  std::variant<std::monostate, std::string, std::int64_t, double, bool> kind;

  static constexpr auto field_table() { return std::tuple{field(1, "kind", &PropertyValue::kind)}; }
  // Compares the case before the value, so integer 1 and float 1.0 differ. A float NaN is unequal
  // even to itself, and so is each record that contains one.
  friend bool operator==(const PropertyValue&, const PropertyValue&) = default;
};

struct Property {
  static constexpr std::string_view kName = "Property";

  std::string name;
  // Three states are distinct: unset, set with no case (written as a message of length zero), and
  // set with a case.
  std::optional<PropertyValue> value;

  static constexpr auto field_table() {
    return std::tuple{field(1, "name", &Property::name), field(2, "value", &Property::value)};
  }
  friend bool operator==(const Property&, const Property&) = default;
};

// A list and not a lookup table: duplicate names are kept, order is kept, and two maps with the
// same properties in another order compare unequal.
struct PropertyMap {
  static constexpr std::string_view kName = "PropertyMap";

  std::vector<Property> properties;

  static constexpr auto field_table() { return std::tuple{field(1, "properties", &PropertyMap::properties)}; }
  friend bool operator==(const PropertyMap&, const PropertyMap&) = default;
};

// The fixed underlying type can hold numbers that have no enumerator, so a switch over it needs a
// path for them.
enum class FieldValueType : std::int32_t {
  FIELD_VALUE_TYPE_UNSPECIFIED = 0,
  FIELD_VALUE_TYPE_STRING = 1,
  FIELD_VALUE_TYPE_INT = 2,
  FIELD_VALUE_TYPE_FLOAT = 3,
  FIELD_VALUE_TYPE_BOOL = 4,
};

struct FieldSpec {
  static constexpr std::string_view kName = "FieldSpec";

  std::string name;
  // Starts as UNSPECIFIED, which as the default is left out when written; set it explicitly to
  // send a type.
  FieldValueType value_type{};
  bool required = false;

  static constexpr auto field_table() {
    return std::tuple{field(1, "name", &FieldSpec::name), field(2, "value_type", &FieldSpec::value_type),
                      field(3, "required", &FieldSpec::required)};
  }
  friend bool operator==(const FieldSpec&, const FieldSpec&) = default;
};

// The service's id type (not the runtime's IdType).
enum class IdType : std::int32_t {
  ID_TYPE_UNSPECIFIED = 0,
  ID_TYPE_INT64 = 1,
};

struct NodeModel {
  static constexpr std::string_view kName = "NodeModel";

  std::string name;
  std::string label;
  std::string id_field_name;
  IdType id_type{};
  std::vector<FieldSpec> fields;

  static constexpr auto field_table() {
    return std::tuple{field(1, "name", &NodeModel::name), field(2, "label", &NodeModel::label),
                      field(3, "id_field_name", &NodeModel::id_field_name), field(4, "id_type", &NodeModel::id_type),
                      field(5, "fields", &NodeModel::fields)};
  }
  friend bool operator==(const NodeModel&, const NodeModel&) = default;
};

struct EdgeModel {
  static constexpr std::string_view kName = "EdgeModel";

  std::string name;
  std::string rel_type;
  std::string from_model;
  std::string to_model;
  std::string id_field_name;
  // Number 6 here but 4 in NodeModel; the two tables are not interchangeable although several
  // members share names.
  IdType id_type{};
  std::vector<FieldSpec> fields;

  static constexpr auto field_table() {
    return std::tuple{field(1, "name", &EdgeModel::name),
                      field(2, "rel_type", &EdgeModel::rel_type),
                      field(3, "from_model", &EdgeModel::from_model),
                      field(4, "to_model", &EdgeModel::to_model),
                      field(5, "id_field_name", &EdgeModel::id_field_name),
                      field(6, "id_type", &EdgeModel::id_type),
                      field(7, "fields", &EdgeModel::fields)};
  }
  friend bool operator==(const EdgeModel&, const EdgeModel&) = default;
};

struct StoredNode {
  static constexpr std::string_view kName = "StoredNode";

  std::int64_t id = 0;
  std::vector<std::string> labels;
  // Unset means that no map was sent; a set map may still be empty. Check before dereferencing.
  std::optional<PropertyMap> props;

  static constexpr auto field_table() {
    return std::tuple{field(1, "id", &StoredNode::id), field(2, "labels", &StoredNode::labels),
                      field(3, "props", &StoredNode::props)};
  }
  friend bool operator==(const StoredNode&, const StoredNode&) = default;
};

struct StoredEdge {
  static constexpr std::string_view kName = "StoredEdge";

  std::int64_t id = 0;
  std::string rel_type;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::optional<PropertyMap> props;

  static constexpr auto field_table() {
    return std::tuple{field(1, "id", &StoredEdge::id), field(2, "rel_type", &StoredEdge::rel_type),
                      field(3, "from", &StoredEdge::from), field(4, "to", &StoredEdge::to),
                      field(5, "props", &StoredEdge::props)};
  }
  friend bool operator==(const StoredEdge&, const StoredEdge&) = default;
};

struct DeleteResult {
  static constexpr std::string_view kName = "DeleteResult";

  std::string model;
  std::int64_t id = 0;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &DeleteResult::model), field(2, "id", &DeleteResult::id)};
  }
  friend bool operator==(const DeleteResult&, const DeleteResult&) = default;
};

// Breaks the cycle between the two types: a vector may be declared with an incomplete element
// type, a variant may not. The batch therefore comes first and the operation second.
struct DurableOperation;

// The durable records of one batch; batches nest, as deep as the reader's depth budget allows.
struct DurableOperationBatch {
  static constexpr std::string_view kName = "DurableOperationBatch";

  // Each nested batch uses two levels of the depth budget, one for the operation and one for its
  // batch.
  std::vector<DurableOperation> ops;

  static constexpr auto field_table() { return std::tuple{field(1, "ops", &DurableOperationBatch::ops)}; }
  friend bool operator==(const DurableOperationBatch&, const DurableOperationBatch&) = default;
};

// One durable record of a change made by the service.
struct DurableOperation {
  static constexpr std::string_view kName = "DurableOperation";
  // Use these with index(), since the type alone does not identify the case.
  enum Case : std::size_t {
    kNone,
    kRegisterNodeModel,
    kRegisterRelModel,
    kUpsertNode,
    kDeleteNode,
    kUpsertRel,
    kDeleteRel,
    kBatch,
  };

  // std::int64_t appears twice, at index 4 for a deleted node and 6 for a deleted relation, so
  // std::get by type does not compile. Use std::get<kDeleteNode> or emplace by index. Two
  // operations with the same id but different cases compare unequal.
  std::variant<std::monostate, NodeModel, EdgeModel, StoredNode, std::int64_t, StoredEdge, std::int64_t,
               DurableOperationBatch>
      operation;

  static constexpr auto field_table() { return std::tuple{field(1, "operation", &DurableOperation::operation)}; }
  friend bool operator==(const DurableOperation&, const DurableOperation&) = default;
};

// The durability report of a mutation.
struct DurableMutationOutcome {
  static constexpr std::string_view kName = "DurableMutationOutcome";

  // The count and the flag below are separate fields and are not checked against the size of this
  // list.
  std::vector<DurableOperation> durable_ops;
  std::uint32_t durable_op_count = 0;
  bool has_durable_mutation = false;

  static constexpr auto field_table() {
    return std::tuple{field(1, "durable_ops", &DurableMutationOutcome::durable_ops),
                      field(2, "durable_op_count", &DurableMutationOutcome::durable_op_count),
                      field(3, "has_durable_mutation", &DurableMutationOutcome::has_durable_mutation)};
  }
  friend bool operator==(const DurableMutationOutcome&, const DurableMutationOutcome&) = default;
};

}  // namespace kiv::service
