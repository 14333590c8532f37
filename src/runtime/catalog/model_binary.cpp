/*
 * Writes and reads field, node model and link model records as a plain sequence of values. No
 * member names or tags go into the bytes, so each reader must take the members in exactly the
 * order and width its writer used. The readers chain take() calls with &&, which stops at the
 * first failure and carries that error out; a half-read record is then dropped. Enumerations pass
 * through a range check before they are cast.
 */
#include "runtime/catalog/model_binary.hpp"

namespace kiv {
namespace {

// Reads a u32 code and accepts 0 to count - 1. With a count of 4, code 3 is cast to the
// enumeration and code 4 is an error, so no value outside the enumeration gets into a model.
template <class E>
BinaryResult<E> read_code(BinaryReader& r, std::uint32_t count) {
  auto code = r.u32();
  if (!code) return std::unexpected(code.error());
  if (*code >= count) return std::unexpected(invalid_variant_index(*code, count));
  return static_cast<E>(*code);
}

// Moves a read member into `target`; false (with the error kept in `error`) on failure.
template <class T>
bool take(BinaryResult<T>&& value, T& target, BinaryDecodeError& error) {
  if (!value) {
    error = std::move(value.error());
    return false;
  }
  target = std::move(*value);
  return true;
}

// Returns false with the reason in `error`; `out` may then hold the fields read so far, and the
// callers discard the record around it. A count of zero succeeds with an empty list.
bool read_fields(BinaryReader& r, std::vector<RuntimeField>& out, BinaryDecodeError& error) {
  auto count = r.count();
  if (!count) {
    error = count.error();
    return false;
  }
  out.clear();
  // The count comes from the input: reserve at most 1 MiB ahead, grow as fields arrive.
  out.reserve(BinaryReader::reserve_ahead(*count, sizeof(RuntimeField)));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto field = read_field_binary(r);
    if (!field) {
      error = std::move(field.error());
      return false;
    }
    out.push_back(std::move(*field));
  }
  return true;
}

void write_fields(BinaryWriter& w, const std::vector<RuntimeField>& fields) {
  w.count(fields.size());
  for (const auto& f : fields) write_field_binary(w, f);
}

}  // namespace

// The enumerator's numeric value is what gets stored, so renumbering or reordering the enumerators
// changes the meaning of bytes already written.
void write_value_type_binary(BinaryWriter& w, ValueType t) { w.u32(static_cast<std::uint32_t>(t)); }
void write_id_type_binary(BinaryWriter& w, IdType t) { w.u32(static_cast<std::uint32_t>(t)); }
void write_model_origin_binary(BinaryWriter& w, ModelOrigin o) { w.u32(static_cast<std::uint32_t>(o)); }

// The count must equal the number of enumerators. If one is added without raising it, the writer
// still emits the new code but this reader rejects it.
BinaryResult<ValueType> read_value_type_binary(BinaryReader& r) { return read_code<ValueType>(r, 4); }
BinaryResult<IdType> read_id_type_binary(BinaryReader& r) { return read_code<IdType>(r, 2); }
BinaryResult<ModelOrigin> read_model_origin_binary(BinaryReader& r) { return read_code<ModelOrigin>(r, 2); }

// A required field named "age" takes 16 bytes: 8 for the length, 3 for the text, 4 for the type
// code and 1 for the flag.
void write_field_binary(BinaryWriter& w, const RuntimeField& field) {
  w.text(field.name);
  write_value_type_binary(w, field.value_type);
  w.boolean(field.required);
}

void write_node_model_binary(BinaryWriter& w, const RuntimeNodeModel& model) {
  w.text(model.name);
  w.text(model.label);
  w.text(model.id_field_name);
  write_id_type_binary(w, model.id_type);
  write_model_origin_binary(w, model.origin);
  write_fields(w, model.fields);
}

void write_rel_model_binary(BinaryWriter& w, const RuntimeRelModel& model) {
  w.text(model.name);
  w.text(model.rel_type);
  w.text(model.from_model);
  w.text(model.to_model);
  w.text(model.id_field_name);
  write_id_type_binary(w, model.id_type);
  write_model_origin_binary(w, model.origin);
  write_fields(w, model.fields);
}

BinaryResult<RuntimeField> read_field_binary(BinaryReader& r) {
  RuntimeField f;
  BinaryDecodeError e;
  // Each read runs only when the one before it succeeded, and && goes left to right, so this line
  // fixes the order in which bytes are consumed.
  if (take(r.text(), f.name, e) && take(read_value_type_binary(r), f.value_type, e) && take(r.boolean(), f.required, e))
    return f;
  return std::unexpected(std::move(e));
}

BinaryResult<RuntimeNodeModel> read_node_model_binary(BinaryReader& r) {
  RuntimeNodeModel m;
  BinaryDecodeError e;
  if (take(r.text(), m.name, e) && take(r.text(), m.label, e) && take(r.text(), m.id_field_name, e) &&
      take(read_id_type_binary(r), m.id_type, e) && take(read_model_origin_binary(r), m.origin, e) &&
      read_fields(r, m.fields, e))
    return m;
  return std::unexpected(std::move(e));
}

BinaryResult<RuntimeRelModel> read_rel_model_binary(BinaryReader& r) {
  RuntimeRelModel m;
  BinaryDecodeError e;
  // The two endpoint names sit between rel_type and id_field_name, as in write_rel_model_binary.
  // All of these are texts, so swapping two would still decode but put the values in the wrong
  // members.
  if (take(r.text(), m.name, e) && take(r.text(), m.rel_type, e) && take(r.text(), m.from_model, e) &&
      take(r.text(), m.to_model, e) && take(r.text(), m.id_field_name, e) &&
      take(read_id_type_binary(r), m.id_type, e) && take(read_model_origin_binary(r), m.origin, e) &&
      read_fields(r, m.fields, e))
    return m;
  return std::unexpected(std::move(e));
}

}  // namespace kiv
