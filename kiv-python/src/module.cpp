#include <Python.h>

#include <unistd.h>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"
#include "errors.hpp"
#include "call_lock.hpp"
#include "method_frame.hpp"
#include "py_ref.hpp"
#include "session_types.hpp"

namespace kivpy {
namespace {

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT, "_kivnative", "", -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

bool g_initialized = false;

// The engine's waits call this between waits: it runs the interpreter's signal
// handlers (the calls hold the interpreter lock), and a handler that raised, as Ctrl-C's
// does, leaves its exception pending and stops the wait.
bool interpreter_signal_raised() { return PyErr_CheckSignals() != 0; }

// Whether the interpreter finalizes (sys.is_finalizing()): a call then never waits for
// another thread's, which may never come back. Without a sys module to ask, it does.
bool interpreter_finalizing() {
  PyObject* check = PySys_GetObject("is_finalizing");  // borrowed
  if (check == nullptr) return true;
  PyObject* answer = PyObject_CallNoArgs(check);
  if (answer == nullptr) {
    PyErr_Clear();
    return true;
  }
  const bool finalizing = answer == Py_True;
  Py_DECREF(answer);
  return finalizing;
}

// The engine's blocking waits give up the interpreter lock around the blocking call, so
// that the interpreter's other threads run meanwhile, and take it back when it returns.
void* let_interpreter_go() { return PyEval_SaveThread(); }

// A thread that asks for the interpreter lock once the interpreter began to finalize (a
// daemon thread whose wait ended then) is ended by the interpreter: it unwinds the
// thread's stack from inside PyEval_RestoreThread. Here that unwinding would run on into
// the wait's destructor, which may not throw, and end the process with std::terminate.
// The thread parks instead, in the handler. Until then every wait ends as it would, also
// while exit handlers run: only finalization stops a thread.
void take_interpreter_back(void* thread_state) {
  try {
    PyEval_RestoreThread(static_cast<PyThreadState*>(thread_state));
  } catch (...) {
    // The ending's unwinding is the only thing that leaves that call by an exception. It
    // is no C++ object, so it is not caught by its type: a reference to it would be null.
    park_ended_thread();
  }
}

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
  CallLock::set_finalizing_check(&interpreter_finalizing);
  kiv::set_interrupt_check(&interpreter_signal_raised);
  kiv::set_wait_hooks({&let_interpreter_go, &take_interpreter_back});
  g_initialized = true;
  return module.release();
}

}  // namespace

void park_ended_thread() {
  // What the thread holds (a session's call lock, a writer's step) is never let go: the
  // waits for it see the thread stopped and end. It sleeps until the process is gone.
  kiv::mark_this_thread_stopped();
  for (;;) ::pause();
}

}  // namespace kivpy

extern "C" PyMODINIT_FUNC PyInit__kivnative(void) {
  return kivpy::guarded([] { return kivpy::create_module(); });
}
