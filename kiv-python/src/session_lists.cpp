/*
 * Turns C++ ranges into new Python lists of str or dict. Each builder owns its list through a
 * PyRef until the end, so a failure midway drops the partial list and returns null.
 */
#include "session_lists.hpp"

#include "field_definitions.hpp"
#include "py_ref.hpp"

namespace kivpy {
namespace {

template <class Models, class ToDict>
PyObject* dict_list(const Models& models, ToDict to_dict) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto* model : models) {
    PyRef item = PyRef::steal(to_dict(*model));
    // PyList_Append takes its own reference, so item still gives up its one on each pass; a null
    // item skips the append.
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

}  // namespace

PyObject* text_list(std::span<const char* const> names) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const char* name : names) {
    PyRef item = PyRef::steal(PyUnicode_FromString(name));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* catalog_model_list(const kiv::SessionModelCatalog& catalog) {
  return dict_list(kiv::list_node_models(catalog), model_to_dict);
}

PyObject* catalog_link_list(const kiv::SessionModelCatalog& catalog) {
  return dict_list(kiv::list_link_models(catalog), link_to_dict);
}

}  // namespace kivpy
