#pragma once

#include <Python.h>

#include <optional>

namespace kivpy {

// Whether the object's type is NumPy's boolean scalar (module "numpy", name "bool_" or
// "bool"). Lookup failures count as "no"; an exception outside Exception stays pending.
bool is_numpy_bool(PyObject* obj);

// Calls the __bool__ found on the object's type; gives its result when it is exactly
// True or False. Otherwise nothing, with any exception of the call left pending.
std::optional<bool> call_type_bool(PyObject* obj);

}  // namespace kivpy
