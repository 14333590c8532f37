/*
 * Converts fields, node models and link models to and from JSON. Writers emit the members one by
 * one into a JsonWriter, and the compact functions wrap them to return a string. Readers go
 * through read_record, which pairs a shape, listing the member names, with a callback that stores
 * the member at a given position. The name tables, shapes and switch statements are therefore tied
 * together by position and must change together. The first error ends the read and is returned in
 * place of a record.
 */
#include "runtime/catalog/model_json.hpp"

#include <array>

#include "base/json/json_record.hpp"

namespace kiv {
namespace {

// The position of a name is the numeric value of its enumerator, since read_enum casts the index:
// "Float" at position 2 becomes ValueType 2. The spellings must also match what
// value_type_json_name writes, or written models could not be read back.
constexpr std::array<std::string_view, 4> kValueTypeNames = {"String", "Int", "Float", "Bool"};
constexpr std::array<std::string_view, 2> kIdTypeNames = {"Int64", "Uuid"};
constexpr std::array<std::string_view, 2> kModelOriginNames = {"declared", "inferred"};

// The cast needs no range check of its own, because the index comes from matching one of the N
// names; an unmatched name has already returned as an error.
template <class E, std::size_t N>
JsonResult<E> read_enum(JsonSource& src, const std::array<std::string_view, N>& names) {
  auto index = read_json_variant(src, names);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<E>(*index);
}

// The order here sets the index that read_field_json switches on, so moving a name means moving
// its case as well.
constexpr JsonFieldSpec kFieldFields[] = {{"name"}, {"value_type"}, {"required"}};
constexpr JsonRecordShape kFieldShape{"struct RuntimeField", kFieldFields};

// The true beside "origin" lets that member be absent. Its case is then not run, and the record
// keeps the Declared value it was constructed with.
constexpr JsonFieldSpec kNodeModelFields[] = {
    {"name"}, {"label"}, {"id_field_name"}, {"id_type"}, {"origin", true}, {"fields"},
};
constexpr JsonRecordShape kNodeModelShape{"struct RuntimeNodeModel", kNodeModelFields};

// The endpoint members push "origin" to position 6 here, against 4 in the node model, so the two
// switch statements are not interchangeable.
constexpr JsonFieldSpec kRelModelFields[] = {
    {"name"}, {"rel_type"}, {"from_model"}, {"to_model"}, {"id_field_name"}, {"id_type"}, {"origin", true}, {"fields"},
};
constexpr JsonRecordShape kRelModelShape{"struct RuntimeRelModel", kRelModelFields};

// Writes the key as well as the array, so it has to be called inside an open object. A model
// without fields still gets an empty array, which matters because the readers require "fields".
void write_fields(JsonWriter& w, const std::vector<RuntimeField>& fields) {
  w.key("fields");
  w.begin_array();
  for (const auto& f : fields) write_field_json(w, f);
  w.end_array();
}

// Reads each element with read_field_json; a bad element fails the list, and the error goes up to
// the enclosing model.
JsonStatus read_fields(JsonSource& src, std::vector<RuntimeField>& out) {
  return assign_json(read_json_list<RuntimeField>(src, read_field_json), out);
}

// Starts from a default-constructed Record, so members missing from the input keep their
// initializers. `fill` is called with the position of a member in `shape` and stores its value; if
// anything fails, the partly filled record is dropped and only the error is returned.
template <class Record, class Fill>
JsonResult<Record> read_record(JsonSource& src, const JsonRecordShape& shape, Fill&& fill) {
  Record record;
  auto status = read_json_record(src, shape, [&](JsonSource& s, std::size_t i) { return fill(s, i, record); });
  if (!status) return std::unexpected(std::move(status.error()));
  return record;
}

}  // namespace

// Writes the name, not the number, so unlike the binary form this one does not depend on
// enumerator values for output.
void write_value_type_json(JsonWriter& w, ValueType t) { w.string(value_type_json_name(t)); }
void write_id_type_json(JsonWriter& w, IdType t) { w.string(id_type_json_name(t)); }
void write_model_origin_json(JsonWriter& w, ModelOrigin o) { w.string(model_origin_json_name(o)); }

JsonResult<ValueType> read_value_type_json(JsonSource& src) { return read_enum<ValueType>(src, kValueTypeNames); }
JsonResult<IdType> read_id_type_json(JsonSource& src) { return read_enum<IdType>(src, kIdTypeNames); }
JsonResult<ModelOrigin> read_model_origin_json(JsonSource& src) {
  return read_enum<ModelOrigin>(src, kModelOriginNames);
}

// A required Int field "age" becomes {"name":"age","value_type":"Int","required":true} in the
// compact layout.
void write_field_json(JsonWriter& w, const RuntimeField& field) {
  w.begin_object();
  w.key("name");
  w.string(field.name);
  w.key("value_type");
  write_value_type_json(w, field.value_type);
  w.key("required");
  w.boolean(field.required);
  w.end_object();
}

void write_node_model_json(JsonWriter& w, const RuntimeNodeModel& model) {
  w.begin_object();
  w.key("name");
  w.string(model.name);
  w.key("label");
  w.string(model.label);
  w.key("id_field_name");
  w.string(model.id_field_name);
  w.key("id_type");
  write_id_type_json(w, model.id_type);
  w.key("origin");
  write_model_origin_json(w, model.origin);
  write_fields(w, model.fields);
  w.end_object();
}

// Opens and closes its own object, so it can be used as a value inside a larger document on the
// same writer.
void write_rel_model_json(JsonWriter& w, const RuntimeRelModel& model) {
  w.begin_object();
  w.key("name");
  w.string(model.name);
  w.key("rel_type");
  w.string(model.rel_type);
  w.key("from_model");
  w.string(model.from_model);
  w.key("to_model");
  w.string(model.to_model);
  w.key("id_field_name");
  w.string(model.id_field_name);
  w.key("id_type");
  write_id_type_json(w, model.id_type);
  w.key("origin");
  write_model_origin_json(w, model.origin);
  write_fields(w, model.fields);
  w.end_object();
}

// Uses a writer of its own, so the returned text holds just this one field and shares no state
// with other output.
std::string field_compact_json(const RuntimeField& field) {
  JsonWriter w(JsonLayout::Compact);
  write_field_json(w, field);
  return w.take();
}

std::string node_model_compact_json(const RuntimeNodeModel& model) {
  JsonWriter w(JsonLayout::Compact);
  write_node_model_json(w, model);
  return w.take();
}

std::string rel_model_compact_json(const RuntimeRelModel& model) {
  JsonWriter w(JsonLayout::Compact);
  write_rel_model_json(w, model);
  return w.take();
}

JsonResult<RuntimeField> read_field_json(JsonSource& src) {
  return read_record<RuntimeField>(src, kFieldShape, [](JsonSource& s, std::size_t i, RuntimeField& f) -> JsonStatus {
    switch (i) {
      case 0:
        return assign_json(read_json_string(s), f.name);
      case 1:
        return assign_json(read_value_type_json(s), f.value_type);
      // Position 2, "required", lands here. A fourth name added to kFieldFields without its own
      // case would also land here and be read as a bool into the same member.
      default:
        return assign_json(read_json_bool(s), f.required);
    }
  });
}

JsonResult<RuntimeNodeModel> read_node_model_json(JsonSource& src) {
  return read_record<RuntimeNodeModel>(src, kNodeModelShape,
                                       [](JsonSource& s, std::size_t i, RuntimeNodeModel& m) -> JsonStatus {
                                         // The cases follow kNodeModelFields. Input may list
                                         // object members in another order, since the index comes
                                         // from the name and not from where the member appears.
                                         switch (i) {
                                           case 0:
                                             return assign_json(read_json_string(s), m.name);
                                           case 1:
                                             return assign_json(read_json_string(s), m.label);
                                           case 2:
                                             return assign_json(read_json_string(s), m.id_field_name);
                                           case 3:
                                             return assign_json(read_id_type_json(s), m.id_type);
                                           // Skipped when the input has no "origin", which leaves
                                           // the model Declared.
                                           case 4:
                                             return assign_json(read_model_origin_json(s), m.origin);
                                           // Position 5, "fields", is the nested list. New members
                                           // need a case above this one, or their values would be
                                           // parsed as a field list.
                                           default:
                                             return read_fields(s, m.fields);
                                         }
                                       });
}

JsonResult<RuntimeRelModel> read_rel_model_json(JsonSource& src) {
  return read_record<RuntimeRelModel>(src, kRelModelShape,
                                      [](JsonSource& s, std::size_t i, RuntimeRelModel& m) -> JsonStatus {
                                        // The cases follow kRelModelFields. Positions 0 to 4 are
                                        // all strings, so a mix-up among them, such as from_model
                                        // with to_model, would raise no error and silently turn
                                        // the link around.
                                        switch (i) {
                                          case 0:
                                            return assign_json(read_json_string(s), m.name);
                                          case 1:
                                            return assign_json(read_json_string(s), m.rel_type);
                                          case 2:
                                            return assign_json(read_json_string(s), m.from_model);
                                          case 3:
                                            return assign_json(read_json_string(s), m.to_model);
                                          case 4:
                                            return assign_json(read_json_string(s), m.id_field_name);
                                          case 5:
                                            return assign_json(read_id_type_json(s), m.id_type);
                                          case 6:
                                            return assign_json(read_model_origin_json(s), m.origin);
                                          default:
                                            return read_fields(s, m.fields);
                                        }
                                      });
}

}  // namespace kiv
