#pragma once

#include <string>

#include "base/json/json_source.hpp"
#include "base/json/json_writer.hpp"
#include "runtime/catalog/model.hpp"

namespace kiv {

// The JSON forms of the model enumerations: the variant's name as a string ("String",
// "Int64", "declared", ...). The readers also take an object whose only member is that
// name set to null; names are case-sensitive, and an unknown one is "unknown variant
// `x`, expected ..." naming the variants in code order.
void write_value_type_json(JsonWriter& w, ValueType t);
void write_id_type_json(JsonWriter& w, IdType t);
void write_model_origin_json(JsonWriter& w, ModelOrigin o);
JsonResult<ValueType> read_value_type_json(JsonSource& src);
JsonResult<IdType> read_id_type_json(JsonSource& src);
JsonResult<ModelOrigin> read_model_origin_json(JsonSource& src);

// The JSON object forms of the model records, members in field order:
//   RuntimeField      name, value_type, required
//   RuntimeNodeModel  name, label, id_field_name, id_type, origin, fields
//   RuntimeRelModel   name, rel_type, from_model, to_model, id_field_name, id_type,
//                     origin, fields
// The writers write into a writer of either layout.
void write_field_json(JsonWriter& w, const RuntimeField& field);
void write_node_model_json(JsonWriter& w, const RuntimeNodeModel& model);
void write_rel_model_json(JsonWriter& w, const RuntimeRelModel& model);

// The compact forms (nothing between tokens), as the durable log embeds them.
std::string field_compact_json(const RuntimeField& field);
std::string node_model_compact_json(const RuntimeNodeModel& model);
std::string rel_model_compact_json(const RuntimeRelModel& model);

// The record readers: object form or array form (values in field order); every member
// is required except "origin", which reads as declared when absent. Expectations:
// "struct RuntimeField", "struct RuntimeNodeModel", "struct RuntimeRelModel".
JsonResult<RuntimeField> read_field_json(JsonSource& src);
JsonResult<RuntimeNodeModel> read_node_model_json(JsonSource& src);
JsonResult<RuntimeRelModel> read_rel_model_json(JsonSource& src);

}  // namespace kiv
