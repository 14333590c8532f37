#include "value_conversion.hpp"

#include <charconv>

#include "base/value/float_text.hpp"
#include "base/value/value_depth.hpp"
#include "dict_keys.hpp"
#include "errors.hpp"
#include "numpy_bool.hpp"
#include "py_ref.hpp"

namespace kivpy {
namespace {

constexpr const char* kNotJsonValue = "JSON values must be None, bool, int, float, string, dict, or list";
constexpr const char* kTooDeep = "maximum nesting depth exceeded while converting a Python value";

// The outcome of the scalar tests, tried in order: None, bool, int, float, str.
struct Scalar {
  enum Kind { None, Bool, Int, Float, String, NotScalar, Error } kind = NotScalar;
  bool b = false;
  std::int64_t i = 0;
  double f = 0.0;
  std::string_view s;  // valid while the object lives
};

// A failed test is silent unless the exception is outside Exception (rule: KeyboardInterrupt
// and SystemExit propagate). Returns false when the exception must propagate.
bool test_failed_quietly() { return !PyErr_Occurred() || discard_ordinary_exception(); }

Scalar classify_scalar(PyObject* obj) {
  Scalar out;
  if (obj == Py_None) return out.kind = Scalar::None, out;
  if (obj == Py_True || obj == Py_False) {
    out.kind = Scalar::Bool;
    out.b = obj == Py_True;
    return out;
  }
  // Exact builtin types cannot be NumPy booleans and have no other road through the
  // tests, so they skip straight to their own test.
  const bool exact_builtin = PyLong_CheckExact(obj) || PyFloat_CheckExact(obj) || PyUnicode_CheckExact(obj) ||
                             PyDict_CheckExact(obj) || PyList_CheckExact(obj) || PyTuple_CheckExact(obj);
  if (!exact_builtin) {
    bool numpy_bool = is_numpy_bool(obj);
    if (PyErr_Occurred()) return out.kind = Scalar::Error, out;
    if (numpy_bool) {
      if (auto value = call_type_bool(obj)) {
        out.kind = Scalar::Bool;
        out.b = *value;
        return out;
      }
      if (!test_failed_quietly()) return out.kind = Scalar::Error, out;
    }
  }
  if (PyUnicode_CheckExact(obj)) {
    if (utf8_view(obj, out.s)) return out.kind = Scalar::String, out;
    if (!test_failed_quietly()) out.kind = Scalar::Error;
    return out;
  }
  if (PyDict_CheckExact(obj) || PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) return out;

  // Integer: an int's own value, or __index__ (an exact float has none).
  if (!PyFloat_CheckExact(obj)) {
    PyRef index = PyLong_Check(obj) ? PyRef::borrow(obj) : PyRef::steal(PyNumber_Index(obj));
    if (index) {
      long long v = PyLong_AsLongLong(index.get());
      if (!(v == -1 && PyErr_Occurred())) {
        out.kind = Scalar::Int;
        out.i = v;
        return out;
      }
    }
    if (!test_failed_quietly()) return out.kind = Scalar::Error, out;
  }
  {
    double d = PyFloat_AsDouble(obj);
    if (!(d == -1.0 && PyErr_Occurred())) {
      out.kind = Scalar::Float;
      out.f = d;
      return out;
    }
    if (!test_failed_quietly()) return out.kind = Scalar::Error, out;
  }
  if (PyUnicode_Check(obj)) {
    if (utf8_view(obj, out.s)) return out.kind = Scalar::String, out;
    if (!test_failed_quietly()) return out.kind = Scalar::Error, out;
  }
  return out;
}

// A str key as UTF-8, or nothing (with any ordinary exception discarded).
enum class KeyRead { Ok, NotString, Error };
KeyRead read_key(PyObject* key, std::string_view& out) {
  if (!PyUnicode_Check(key)) return KeyRead::NotString;
  if (utf8_view(key, out)) return KeyRead::Ok;
  return discard_ordinary_exception() ? KeyRead::NotString : KeyRead::Error;
}

std::optional<kiv::GraphValue> to_json(PyObject* obj, std::size_t depth);


// Adds one member; false with the exception set when the key or the value is refused.
bool add_member(kiv::GraphObject& object, PyObject* key, PyObject* value, const char* key_message,
                std::size_t depth) {
  std::string_view name;
  switch (read_key(key, name)) {
    case KeyRead::Ok:
      break;
    case KeyRead::NotString:
      raise_type_error(key_message);
      return false;
    case KeyRead::Error:
      return false;
  }
  std::string owned(name);
  auto converted = to_json(value, depth);
  if (!converted) return false;
  object.insert_or_assign(std::move(owned), std::move(*converted));
  return true;
}

// The members of a dict whose values sit at `depth` (the dict's own depth plus one).
std::optional<kiv::GraphObject> dict_to_object(PyObject* dict, const char* key_message, std::size_t depth) {
  kiv::GraphObject object;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  if (holds_plain_values(dict)) {
    // No conversion can change the dict: it is walked in place.
    while (PyDict_Next(dict, &pos, &key, &value))
      if (!add_member(object, key, value, key_message, depth)) return std::nullopt;
    return object;
  }
  // Walk a snapshot of the items: converting a value may run Python code that changes the dict.
  PyRef items = PyRef::steal(PyDict_Items(dict));
  if (!items) return std::nullopt;
  const Py_ssize_t n = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);
    if (!add_member(object, PyTuple_GetItem(item, 0), PyTuple_GetItem(item, 1), key_message, depth))
      return std::nullopt;
  }
  return object;
}

std::string decimal_text(std::int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

PyObject* new_str(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// A value whose outermost list or dict would sit at `depth`. The depth is counted
// here rather than left to the interpreter's recursion limit, which a caller may raise
// far beyond what the C stack holds; a list or dict that contains itself ends here too.
std::optional<kiv::GraphValue> to_json(PyObject* obj, std::size_t depth) {
  Scalar scalar = classify_scalar(obj);
  switch (scalar.kind) {
    case Scalar::None:
      return kiv::GraphValue::null();
    case Scalar::Bool:
      return kiv::GraphValue::boolean(scalar.b);
    case Scalar::Int:
      return kiv::GraphValue::integer(scalar.i);
    case Scalar::Float:
      return kiv::GraphValue::floating(scalar.f);
    case Scalar::String:
      return kiv::GraphValue::string(std::string(scalar.s));
    case Scalar::Error:
      return std::nullopt;
    case Scalar::NotScalar:
      break;
  }
  const bool is_dict = PyDict_Check(obj);
  if (!is_dict && !PyList_Check(obj)) {
    raise_type_error(kNotJsonValue);
    return std::nullopt;
  }
  if (depth > kiv::kMaxValueDepth) {
    PyErr_SetString(PyExc_RecursionError, kTooDeep);
    return std::nullopt;
  }
  if (is_dict) {
    auto object = dict_to_object(obj, "JSON object keys must be strings", depth + 1);
    if (!object) return std::nullopt;
    return kiv::GraphValue::object(std::move(*object));
  }
  kiv::GraphArray array;
  const Py_ssize_t start_length = PyList_Size(obj);
  // An item is read only while its index is below both the starting and the current
  // length, so a list that shrinks while it is walked ends the walk early.
  for (Py_ssize_t i = 0; i < start_length && i < PyList_Size(obj); ++i) {
    PyRef item = PyRef::borrow(PyList_GetItem(obj, i));
    auto value = to_json(item.get(), depth + 1);
    if (!value) return std::nullopt;
    array.push_back(std::move(*value));
  }
  return kiv::GraphValue::array(std::move(array));
}

}  // namespace

std::optional<kiv::GraphValue> py_to_json(PyObject* obj) { return to_json(obj, 1); }

std::optional<kiv::GraphObject> py_dict_to_json_object(PyObject* dict) {
  return py_dict_to_json_object(dict, "mapping keys must be strings");
}

std::optional<kiv::GraphObject> py_dict_to_json_object(PyObject* dict, const char* key_message) {
  if (dict == nullptr || dict == Py_None) return kiv::GraphObject{};
  // The mapping is an argument, not a value: its values count from depth 1.
  return dict_to_object(dict, key_message, 1);
}

std::optional<std::string> py_to_graph_value_text(PyObject* obj) {
  Scalar scalar = classify_scalar(obj);
  switch (scalar.kind) {
    case Scalar::None:
      raise_type_error("None is not a supported graph value; omit the field instead");
      return std::nullopt;
    case Scalar::Bool:
      return std::string(scalar.b ? "true" : "false");
    case Scalar::Int:
      return decimal_text(scalar.i);
    case Scalar::Float:
      return kiv::positional_float_text(scalar.f);
    case Scalar::String:
      return std::string(scalar.s);
    case Scalar::Error:
      return std::nullopt;
    case Scalar::NotScalar:
      break;
  }
  raise_type_error("graph values must be str, int, float, or bool");
  return std::nullopt;
}

std::optional<std::int64_t> parse_service_id(PyObject* obj, const char* label) {
  auto text = py_to_graph_value_text(obj);
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  std::int64_t value = 0;
  bool ok = !digits.empty();
  for (char c : digits) ok = ok && c >= '0' && c <= '9';
  if (ok) {
    // Parse with the sign so that the smallest value is reachable.
    std::string signed_text = (negative ? "-" : "") + std::string(digits);
    auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
    ok = ec == std::errc() && end == signed_text.data() + signed_text.size();
  }
  if (!ok) {
    raise_type_error(std::string(label) + " must be an integer");
    return std::nullopt;
  }
  return value;
}

PyObject* json_to_py(const kiv::GraphValue& value) {
  if (value.is_null()) Py_RETURN_NONE;
  if (value.is_bool()) return PyBool_FromLong(value.as_bool());
  if (value.is_u64()) return PyLong_FromUnsignedLongLong(value.as_u64());
  if (value.is_i64()) return PyLong_FromLongLong(value.as_i64());
  if (value.is_f64()) return PyFloat_FromDouble(value.as_f64());
  if (value.is_string()) return new_str(value.as_string());
  if (value.is_array()) {
    const auto& items = value.as_array();
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
      PyObject* item = json_to_py(items[i]);
      if (!item) return nullptr;
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list.release();
  }
  return json_object_to_dict(value.as_object());
}

PyObject* json_object_to_dict(const kiv::GraphObject& object) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, item] : object) {
    PyRef k = PyRef::steal(new_str(key));
    PyRef v = PyRef::steal(json_to_py(item));
    if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
  }
  return dict.release();
}

namespace {

bool set_item(PyObject* dict, DictKey key, PyObject* value_new_ref) {
  PyRef value = PyRef::steal(value_new_ref);
  PyObject* key_object = dict_key(key);
  return value && key_object && PyDict_SetItem(dict, key_object, value.get()) == 0;
}

// A property value: the scalars, which records hold nearly always, are made here;
// lists and dicts go the general road.
PyObject* property_value(const kiv::GraphValue& value) {
  const auto& storage = value.storage();
  if (const auto* text = std::get_if<std::string>(&storage)) return new_str(*text);
  if (const auto* i = std::get_if<std::int64_t>(&storage)) return PyLong_FromLongLong(*i);
  if (const auto* u = std::get_if<std::uint64_t>(&storage)) return PyLong_FromUnsignedLongLong(*u);
  if (const auto* f = std::get_if<double>(&storage)) return PyFloat_FromDouble(*f);
  return json_to_py(value);
}

// A record's property map; its keys come from the property-name cache.
PyObject* props_to_dict(const kiv::GraphObject& props) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, item] : props) {
    PyRef k = PyRef::steal(property_key(key));
    PyRef v = PyRef::steal(property_value(item));
    if (!k || !v || PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) return nullptr;
  }
  return dict.release();
}

}  // namespace

bool holds_plain_values(PyObject* dict) {
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!(value == Py_None || PyBool_Check(value) || PyLong_CheckExact(value) || PyFloat_CheckExact(value) ||
          PyUnicode_CheckExact(value)))
      return false;
  }
  return true;
}

PyObject* node_to_dict(const kiv::StoredNode& node) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  PyRef labels = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(node.labels.size())));
  if (!labels) return nullptr;
  for (std::size_t i = 0; i < node.labels.size(); ++i) {
    PyObject* label = property_key(node.labels[i]);
    if (!label) return nullptr;
    PyList_SetItem(labels.get(), static_cast<Py_ssize_t>(i), label);
  }
  if (!set_item(dict.get(), DictKey::Id, PyLong_FromLongLong(node.id)) ||
      !set_item(dict.get(), DictKey::Labels, labels.release()) ||
      !set_item(dict.get(), DictKey::Props, props_to_dict(node.props)))
    return nullptr;
  return dict.release();
}

PyObject* edge_to_dict(const kiv::StoredRel& rel) {
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  if (!set_item(dict.get(), DictKey::Id, PyLong_FromLongLong(rel.id)) ||
      !set_item(dict.get(), DictKey::Type, property_key(rel.rel_type)) ||
      !set_item(dict.get(), DictKey::From, PyLong_FromLongLong(rel.from)) ||
      !set_item(dict.get(), DictKey::To, PyLong_FromLongLong(rel.to)) ||
      !set_item(dict.get(), DictKey::Props, props_to_dict(rel.props)))
    return nullptr;
  return dict.release();
}

}  // namespace kivpy
