/*
 * Raises the binding's Python exceptions and sorts pending ones. The raise functions return
 * nullptr with an exception set, so a caller can return their result directly. The two exception
 * classes are made on first need and kept in globals, and a failure to make the first is reported
 * through the second.
 */
#include "errors.hpp"

#include "py_ref.hpp"

namespace kivpy {
namespace {

PyObject* g_kiv_error = nullptr;
PyObject* g_internal_fault = nullptr;

}  // namespace

PyObject* kiv_error_type() {
  if (g_kiv_error) return g_kiv_error;
  PyObject* created = PyErr_NewException("_kivnative.PyKivError", PyExc_Exception, nullptr);
  if (!created) {
    PyErr_Clear();
    return raise_internal_fault("Failed to initialize new exception type."), nullptr;
  }
  // Making a class can run other Python code, so the global is looked at again before it is set.
  if (g_kiv_error) {
    Py_DECREF(created);  // another creation won; keep the stored class
  } else {
    g_kiv_error = created;  // kept for the life of the process
  }
  return g_kiv_error;
}

PyObject* raise_kiv_error(std::string_view message) {
  PyObject* type = kiv_error_type();
  if (!type) return nullptr;
  PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  // Where the text could not be made, for instance from invalid UTF-8, that error stays pending,
  // so a null return still comes with an exception.
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

PyObject* raise_backend_error(const kiv::BackendError& error) {
  // A wait stopped by a signal handler that raised (KeyboardInterrupt) keeps that exception.
  if (PyErr_Occurred()) return nullptr;
  return raise_kiv_error(error.display());
}

PyObject* raise_type_error(std::string_view message) {
  PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (text) PyErr_SetObject(PyExc_TypeError, text.get());
  return nullptr;
}

PyObject* raise_internal_fault(const char* message) {
  if (!g_internal_fault) {
    // Derived from BaseException, so neither a caller's "except Exception" nor
    // discard_ordinary_exception() swallows it.
    g_internal_fault = PyErr_NewException("_kivnative.InternalFault", PyExc_BaseException, nullptr);
    if (!g_internal_fault) return nullptr;
  }
  PyErr_SetString(g_internal_fault, message && *message ? message : "internal fault in _kivnative");
  return nullptr;
}

std::string type_qualname(PyObject* obj) {
  PyRef name = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__qualname__"));
  if (name && PyUnicode_Check(name.get())) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(name.get(), &size))
      return std::string(data, static_cast<std::size_t>(size));
  }
  // The name is only used in messages, so a failed lookup must not leave its own exception
  // pending.
  PyErr_Clear();
  return "<failed to extract type name>";
}

bool discard_ordinary_exception() {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // With nothing pending the type is null: the restore puts back nothing and the answer is false.
  if (type && PyErr_GivenExceptionMatches(type, PyExc_Exception)) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    return true;
  }
  PyErr_Restore(type, value, traceback);
  return false;
}

bool utf8_view(PyObject* str, std::string_view& out) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(str, &size);
  if (!data) return false;
  // The bytes belong to the str, so the view is good only while the caller keeps that str alive.
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

}  // namespace kivpy
