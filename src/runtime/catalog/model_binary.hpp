#pragma once

#include "backend/persisted/binary_codec.hpp"
#include "runtime/catalog/model.hpp"

namespace kiv {

// The binary forms of the model enumerations: the code as a little-endian u32. A code
// outside the enumeration is "invalid value: integer `<n>`, expected variant index
// 0 <= i < 4" (ValueType) or "... 0 <= i < 2" (IdType, ModelOrigin).
void write_value_type_binary(BinaryWriter& w, ValueType t);
void write_id_type_binary(BinaryWriter& w, IdType t);
void write_model_origin_binary(BinaryWriter& w, ModelOrigin o);
BinaryResult<ValueType> read_value_type_binary(BinaryReader& r);
BinaryResult<IdType> read_id_type_binary(BinaryReader& r);
BinaryResult<ModelOrigin> read_model_origin_binary(BinaryReader& r);

// The binary forms of the model records: the members in field order with nothing
// between them; texts as u64 length and bytes, enumerations as u32 codes, `required`
// as one byte, `fields` as a u64 count and the fields.
void write_field_binary(BinaryWriter& w, const RuntimeField& field);
void write_node_model_binary(BinaryWriter& w, const RuntimeNodeModel& model);
void write_rel_model_binary(BinaryWriter& w, const RuntimeRelModel& model);
BinaryResult<RuntimeField> read_field_binary(BinaryReader& r);
BinaryResult<RuntimeNodeModel> read_node_model_binary(BinaryReader& r);
BinaryResult<RuntimeRelModel> read_rel_model_binary(BinaryReader& r);

}  // namespace kiv
