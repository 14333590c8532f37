#pragma once

#include <Python.h>

#include <iterator>
#include <optional>
#include <string>

#include "backend/storednode.hpp"
#include "base/value/graph_value.hpp"

namespace kivpy {

// Python object to JSON value. On failure a TypeError (or a propagating exception) is set;
// lists and dicts nested deeper than kiv::kMaxValueDepth (the outermost is depth 1) fail
// with a RecursionError.
std::optional<kiv::GraphValue> py_to_json(PyObject* obj);
// A dict (or nothing, for None/absent) to a JSON object; top-level keys must be strings.
// Each of its values is a value of its own, counted from depth 1.
std::optional<kiv::GraphObject> py_dict_to_json_object(PyObject* dict);
// The same with the caller's TypeError text for a key that is not a string.
std::optional<kiv::GraphObject> py_dict_to_json_object(PyObject* dict, const char* key_message);

// JSON value to a new Python object.
PyObject* json_to_py(const kiv::GraphValue& value);
PyObject* json_object_to_dict(const kiv::GraphObject& object);

// A Python scalar to graph value text: the form in which ids and text filters travel.
std::optional<std::string> py_to_graph_value_text(PyObject* obj);
// A service id: graph value text read as a signed 64-bit decimal integer.
std::optional<std::int64_t> parse_service_id(PyObject* obj, const char* label);

// True when converting every value of the dict runs no Python code (each is None, a
// bool, or an exact int, float or str), so the dict can be walked in place.
bool holds_plain_values(PyObject* dict);

PyObject* node_to_dict(const kiv::StoredNode& node);
PyObject* edge_to_dict(const kiv::StoredRel& rel);

// A list of one object per row, in the rows' order; null with the exception set when a
// row fails to convert.
template <class Rows, class ToPython>
PyObject* rows_to_list(const Rows& rows, ToPython to_python) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(std::size(rows)));
  if (!list) return nullptr;
  Py_ssize_t at = 0;
  for (const auto& row : rows) {
    PyObject* item = to_python(row);
    if (!item) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SetItem(list, at++, item);  // steals the item
  }
  return list;
}

}  // namespace kivpy
