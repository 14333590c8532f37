#pragma once

#include <Python.h>

#include <span>

#include "runtime/catalog/session_model_catalog.hpp"

namespace kivpy {

// A new list of str, one per name, in order (a class's capability list).
PyObject* text_list(std::span<const char* const> names);

// The catalog's node models or links as a list of dicts, in the catalog's list order.
PyObject* catalog_model_list(const kiv::SessionModelCatalog& catalog);
PyObject* catalog_link_list(const kiv::SessionModelCatalog& catalog);

}  // namespace kivpy
