/*
 * Recognises NumPy's boolean scalar by the module and name of its type, which needs no NumPy
 * headers, and reads an object's truth value through its type's own __bool__.
 */
#include "numpy_bool.hpp"

#include "errors.hpp"
#include "py_ref.hpp"

namespace kivpy {

bool is_numpy_bool(PyObject* obj) {
  auto* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  PyRef module = PyRef::steal(PyObject_GetAttrString(type, "__module__"));
  PyRef name = PyRef::steal(module ? PyObject_GetAttrString(type, "__name__") : nullptr);
  if (!name) {
    // Reached when either lookup failed, since a null `module` leaves `name` null too.
    if (PyErr_Occurred()) discard_ordinary_exception();
    return false;
  }
  return PyUnicode_Check(module.get()) && PyUnicode_Check(name.get()) &&
         PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

std::optional<bool> call_type_bool(PyObject* obj) {
  // Fetched from the type, so `obj` is passed explicitly as the method's self.
  PyRef method = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__bool__"));
  if (!method) return std::nullopt;
  PyRef result = PyRef::steal(PyObject_CallFunctionObjArgs(method.get(), obj, nullptr));
  if (result && (result.get() == Py_True || result.get() == Py_False)) return result.get() == Py_True;
  return std::nullopt;
}

}  // namespace kivpy
