#include <Python.h>

#include <unistd.h>

#include <atomic>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"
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

// The engine's blocking waits give up the interpreter lock around the blocking call, so
// that the interpreter's other threads run meanwhile, and take it back when it returns.
void* let_interpreter_go() { return PyEval_SaveThread(); }

// Set once the interpreter began to exit: its atexit callbacks run after the threads that
// are not daemons ended and before it finalizes. A daemon thread whose wait ends after
// that must not take the interpreter lock back: once the interpreter finalizes, a thread
// that asks for the lock is ended by unwinding its stack, which here runs through a
// destructor (the wait's) and ends the process with std::terminate. It sleeps instead
// until the process is gone.
std::atomic<bool> g_interpreter_exiting{false};
thread_local bool t_exiting_thread = false;
// The threads that found the flag unset and are taking the lock back. The exit note waits
// until none is left, so that no thread is still asking for the lock when the interpreter
// finalizes. The flag and this count are written and read in one total order (seq_cst):
// either the thread sees the flag, or the note sees the thread.
std::atomic<int> g_taking_back{0};

void take_interpreter_back(void* thread_state) {
  g_taking_back.fetch_add(1);
  if (g_interpreter_exiting.load() && !t_exiting_thread) {
    if (g_taking_back.fetch_sub(1) == 1) g_taking_back.notify_all();
    for (;;) ::pause();
  }
  PyEval_RestoreThread(static_cast<PyThreadState*>(thread_state));
  if (g_taking_back.fetch_sub(1) == 1) g_taking_back.notify_all();
}

PyObject* note_interpreter_exit(PyObject*, PyObject*) {
  t_exiting_thread = true;
  g_interpreter_exiting.store(true);
  if (g_taking_back.load() > 0) {
    // Those threads wait for the lock this thread holds: it lets go until each has taken
    // it and let it go again. Each then runs on to its next wait, where it sleeps.
    PyThreadState* self = PyEval_SaveThread();
    for (int left = g_taking_back.load(); left > 0; left = g_taking_back.load()) g_taking_back.wait(left);
    PyEval_RestoreThread(self);
  }
  Py_RETURN_NONE;
}

PyMethodDef g_exit_note_def = {"_note_interpreter_exit", &note_interpreter_exit, METH_NOARGS, nullptr};

bool register_exit_note() {
  PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  PyRef note = PyRef::steal(PyCFunction_New(&g_exit_note_def, nullptr));
  if (!note) return false;
  PyRef registered = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", note.get()));
  return static_cast<bool>(registered);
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
  if (!register_exit_note()) return nullptr;
  kiv::set_interrupt_check(&interpreter_signal_raised);
  kiv::set_wait_hooks({&let_interpreter_go, &take_interpreter_back});
  g_initialized = true;
  return module.release();
}

}  // namespace
}  // namespace kivpy

extern "C" PyMODINIT_FUNC PyInit__kivnative(void) {
  return kivpy::guarded([] { return kivpy::create_module(); });
}
