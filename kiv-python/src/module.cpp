#include <Python.h>

#include "base/value/interrupt_check.hpp"
#include "errors.hpp"
#include "method_frame.hpp"
#include "py_ref.hpp"
#include "session_types.hpp"

namespace kivpy {
namespace {

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT, "_kivnative", "", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool g_initialized = false;

// The engine's network waits call this between waits: it runs the interpreter's signal
// handlers (the calls hold the interpreter lock), and a handler that raised, as Ctrl-C's
// does, leaves its exception pending and stops the wait.
bool interpreter_signal_raised() { return PyErr_CheckSignals() != 0; }

// Adds `value` under `name` and appends the name to __all__.
bool add_exported(PyObject* module, PyObject* all, const char* name, PyObject* value) {
  if (!value || PyModule_AddObjectRef(module, name, value) < 0) return false;
  PyRef text = PyRef::steal(PyUnicode_FromString(name));
  return text && PyList_Append(all, text.get()) == 0;
}

PyObject* create_module() {
  if (g_initialized) {
    PyErr_SetString(PyExc_ImportError, "_kivnative may only be initialized once per interpreter process");
    return nullptr;
  }
  PyRef module = PyRef::steal(PyModule_Create(&g_module_def));
  if (!module) return nullptr;
  PyRef all = PyRef::steal(PyList_New(0));
  if (!all || PyModule_AddObjectRef(module.get(), "__all__", all.get()) < 0) return nullptr;
  if (!add_exported(module.get(), all.get(), "KivError", kiv_error_type()) ||
      !add_exported(module.get(), all.get(), "Session", reinterpret_cast<PyObject*>(session_type())) ||
      !add_exported(module.get(), all.get(), "ServiceSession", reinterpret_cast<PyObject*>(service_session_type())) ||
      !add_exported(module.get(), all.get(), "Neo4jSession", reinterpret_cast<PyObject*>(neo4j_session_type())))
    return nullptr;
  kiv::set_interrupt_check(&interpreter_signal_raised);
  g_initialized = true;
  return module.release();
}

}  // namespace
}  // namespace kivpy

extern "C" PyMODINIT_FUNC PyInit__kivnative(void) {
  return kivpy::guarded([] { return kivpy::create_module(); });
}
