/*
 * Translates field definitions between Python dicts and the engine's structs. Reading goes through
 * one template, read_fields, which takes the type-name reader as a parameter, so the strict and
 * the lenient form differ in nothing else. Writing builds the model and link dicts from set_str
 * and set_fields, the latter calling field_to_dict for each field. Failures come back as nullopt,
 * false or nullptr with a Python exception pending, and nothing half built reaches the caller.
 */
#include "field_definitions.hpp"

#include <string>

#include "errors.hpp"
#include "numpy_bool.hpp"
#include "py_ref.hpp"
#include "runtime/catalog/value_coercion.hpp"

namespace kivpy {
namespace {

const char* type_name(kiv::ValueType type) {
  switch (type) {
    case kiv::ValueType::String:
      return "string";
    case kiv::ValueType::Int:
      return "int";
    case kiv::ValueType::Float:
      return "float";
    case kiv::ValueType::Bool:
      return "bool";
  }
  return "string";
}

// Matches exactly: "Int" or " int" gives nullopt, which read_fields turns into the
// unsupported-type error.
std::optional<kiv::ValueType> strict_value_type(std::string_view text) {
  if (text == "string") return kiv::ValueType::String;
  if (text == "int") return kiv::ValueType::Int;
  if (text == "float") return kiv::ValueType::Float;
  if (text == "bool") return kiv::ValueType::Bool;
  return std::nullopt;
}

// Looks `key` up in an item dict: nullptr with an exception set when missing or failing.
PyObject* required_item(PyObject* dict, const char* key) {
  PyRef name = PyRef::steal(PyUnicode_FromString(key));
  if (!name) return nullptr;
  // Unlike PyDict_GetItem, this keeps an exception raised by the lookup, so a failed lookup is not
  // reported as a missing key.
  PyObject* value = PyDict_GetItemWithError(dict, name.get());  // borrowed
  if (!value && !PyErr_Occurred()) raise_type_error(std::string("missing required key '") + key + "'");
  return value;
}

std::optional<std::string> dict_required_str(PyObject* dict, const char* key) {
  PyRef value = PyRef::borrow(required_item(dict, key));
  if (!value) return std::nullopt;
  std::string_view text;
  if (!PyUnicode_Check(value.get()) || !utf8_view(value.get(), text)) {
    // A str that cannot be encoded, such as one with a lone surrogate, has left an encoding error;
    // it gives way to the same message as a value that is no str.
    PyErr_Clear();
    raise_type_error(std::string("field '") + key + "' must be a string");
    return std::nullopt;
  }
  return std::string(text);
}

std::optional<bool> dict_required_bool(PyObject* dict) {
  PyRef value = PyRef::borrow(required_item(dict, "required"));
  if (!value) return std::nullopt;
  // Compared by identity, so 1, 0 and other merely truthy or falsy values do not pass as bools.
  if (value.get() == Py_True || value.get() == Py_False) return value.get() == Py_True;
  if (is_numpy_bool(value.get())) {
    if (auto flag = call_type_bool(value.get())) return *flag;
    // An ordinary exception from the conversion is dropped and ends in the TypeError below;
    // KeyboardInterrupt and its like stay pending and are passed on.
    if (PyErr_Occurred() && !discard_ordinary_exception()) return std::nullopt;
  }
  if (PyErr_Occurred()) return std::nullopt;
  raise_type_error("field 'required' must be a bool");
  return std::nullopt;
}

// Keys are read in the order name, type, required, and the first fault ends the whole read:
// {"name": 1} is reported for its name although the other two keys are missing as well. An empty
// iterable gives an empty vector, which is not a failure. Repeated names are kept as they come.
template <class TypeReader>
std::optional<std::vector<kiv::FieldDefinition>> read_fields(PyObject* fields, TypeReader read_type) {
  PyRef iterator = PyRef::steal(PyObject_GetIter(fields));
  if (!iterator) return std::nullopt;
  std::vector<kiv::FieldDefinition> out;
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (!PyDict_Check(item.get())) {
      raise_type_error("field definitions must be dicts with 'name', 'type', and 'required' keys");
      return std::nullopt;
    }
    auto name = dict_required_str(item.get(), "name");
    if (!name) return std::nullopt;
    auto type_text = dict_required_str(item.get(), "type");
    if (!type_text) return std::nullopt;
    auto type = read_type(*type_text);
    if (!type) {
      raise_type_error("unsupported field type '" + *type_text + "', expected one of: string, int, float, bool");
      return std::nullopt;
    }
    auto required = dict_required_bool(item.get());
    if (!required) return std::nullopt;
    out.push_back(kiv::FieldDefinition{std::move(*name), *type, *required});
  }
  // PyIter_Next returns null both at the end and when the iterator raises; only the pending
  // exception tells them apart. Without this check a generator that fails midway would pass for a
  // shorter list.
  if (PyErr_Occurred()) return std::nullopt;
  return out;
}

bool set_str(PyObject* dict, const char* key, std::string_view value) {
  PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
  return text && PyDict_SetItemString(dict, key, text.get()) == 0;
}

bool set_fields(PyObject* dict, const std::vector<kiv::RuntimeField>& fields) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return false;
  for (const auto& field : fields) {
    // The list takes its own reference on append, so the item's is dropped at the end of each
    // round.
    PyRef item = PyRef::steal(field_to_dict(field));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return false;
  }
  return PyDict_SetItemString(dict, "fields", list.get()) == 0;
}

const char* id_type_name(kiv::IdType type) { return type == kiv::IdType::Int64 ? "int" : "uuid"; }

}  // namespace

std::optional<std::vector<kiv::FieldDefinition>> parse_field_definitions(PyObject* fields) {
  return read_fields(fields, strict_value_type);
}

std::optional<std::vector<kiv::FieldDefinition>> parse_neo4j_field_definitions(PyObject* fields) {
  return read_fields(fields, [](std::string_view text) { return kiv::parse_value_type(text); });
}

// Writes the three keys read_fields asks for, with type names the strict reader knows, so a
// returned field dict can be handed back as a definition.
PyObject* field_to_dict(const kiv::RuntimeField& field) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !set_str(dict.get(), "name", field.name) || !set_str(dict.get(), "type", type_name(field.value_type)) ||
      PyDict_SetItemString(dict.get(), "required", field.required ? Py_True : Py_False) < 0)
    return nullptr;
  // Hands the only reference to the caller. On the failure path above, the PyRef frees the partly
  // filled dict instead.
  return dict.release();
}

PyObject* model_to_dict(const kiv::RuntimeNodeModel& model) {
  PyRef dict = PyRef::steal(PyDict_New());
  // The chain stops at the first setter that fails, so no further Python call is made with an
  // exception pending.
  if (!dict || !set_str(dict.get(), "name", model.name) || !set_str(dict.get(), "label", model.label) ||
      !set_str(dict.get(), "id_field", model.id_field_name) ||
      !set_str(dict.get(), "id_type", id_type_name(model.id_type)) || !set_fields(dict.get(), model.fields))
    return nullptr;
  return dict.release();
}

PyObject* link_to_dict(const kiv::RuntimeRelModel& link) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict || !set_str(dict.get(), "name", link.name) || !set_str(dict.get(), "type", link.rel_type) ||
      !set_str(dict.get(), "from_model", link.from_model) || !set_str(dict.get(), "to_model", link.to_model) ||
      !set_str(dict.get(), "id_field", link.id_field_name) ||
      !set_str(dict.get(), "id_type", id_type_name(link.id_type)) || !set_fields(dict.get(), link.fields))
    return nullptr;
  return dict.release();
}

}  // namespace kivpy
