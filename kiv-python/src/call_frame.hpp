#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "call_lock.hpp"
#include "method_shape.hpp"
#include "py_ref.hpp"

namespace kivpy {

// The parameters of one method or constructor, as its text signature shows them.
struct ParamSpec {
  const char* class_name;
  const char* method_name;                  // "__new__" for constructors
  std::array<const char*, 8> positional{};  // positional-or-keyword, in order
  std::size_t n_positional = 0;
  std::size_t n_required = 0;  // the first n_required positional parameters are required
  std::array<const char*, 8> keyword_only{};
  std::array<bool, 8> keyword_required{};
  std::size_t n_keyword_only = 0;
};

// The binder's view of a method's parameters, for the class of that name.
constexpr ParamSpec param_spec(const char* class_name, const MethodShape& shape) {
  ParamSpec spec{class_name, shape.name};
  for (std::size_t i = 0; i < shape.n_positional; ++i) {
    spec.positional[spec.n_positional++] = shape.positional[i].name;
    if (shape.positional[i].default_text == nullptr) spec.n_required = spec.n_positional;
  }
  for (std::size_t i = 0; i < shape.n_keyword_only; ++i) {
    spec.keyword_required[spec.n_keyword_only] = shape.keyword_only[i].default_text == nullptr;
    spec.keyword_only[spec.n_keyword_only++] = shape.keyword_only[i].name;
  }
  return spec;
}

// Arguments bound to parameters: positional parameters first, then keyword-only ones.
// A slot is empty when the argument was not given. The slots are borrowed: the caller
// holds every argument for the length of the call.
struct BoundArgs {
  std::array<PyObject*, 16> slots{};
  PyObject* operator[](std::size_t i) const { return slots[i]; }
};

// Binds the call's arguments to the parameters, with the interpreter-style TypeError
// texts for too many, repeated, unexpected and missing arguments. False on failure.
bool bind_arguments(const ParamSpec& spec, PyObject* args, PyObject* kwargs, BoundArgs& out);
// The same for the fast-call convention: `nargs` positional arguments, then one value
// per name in `kwnames` (a tuple of strs, or null).
bool bind_fast_arguments(const ParamSpec& spec, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                         BoundArgs& out);

// True when an argument was omitted or given as None (for parameters whose default is None).
inline bool is_omitted(PyObject* arg) { return arg == nullptr || arg == Py_None; }

// Argument conversions. Each returns false with a Python exception set; a TypeError of
// the conversion is raised as "argument '<name>': <message>".
bool convert_text_arg(PyObject* arg, const char* name, std::string& out);
// A file path: text as convert_text_arg reads it, refused when it holds a NUL byte (the
// system calls would see it cut short at the NUL) with KivError "argument '<name>': path
// contains a NUL byte", before any file is touched.
bool convert_path_arg(PyObject* arg, const char* name, std::string& out);
bool convert_bool_arg(PyObject* arg, const char* name, bool& out);
// Accepts a dict or a subclass; `out` is borrowed from the bound arguments.
bool convert_dict_arg(PyObject* arg, const char* name, PyObject*& out);

// Re-raises the pending TypeError as "argument '<name>': <message>", keeping its cause;
// any other pending exception is left as it is. Always returns false.
bool wrap_argument_error(const char* name);

// The instance layout shared by the three session classes. The borrow counter is read and
// written with the interpreter lock held; the call lock is made with the object and
// destroyed with it (new_session_object, dealloc_session).
struct SessionObject {
  PyObject_HEAD void* state;
  Py_ssize_t borrow_flag;  // 0 free, n > 0 shared borrows, -1 one exclusive borrow
  CallLock calls;          // held by each call while it runs
};

enum class Borrow { Shared, Exclusive };

// Holds a borrow of a session object for one call; released on every path.
//
// Each call first takes the object's call lock (CallLock), so that the calls of different
// threads run one at a time, in the order they came: a second thread's call waits for the
// running one while that one is in the module's own work or waits, with the interpreter
// lock given up, and Ctrl-C on the main thread ends that wait with KeyboardInterrupt.
// Where a wait could deadlock, the call meets a borrowed session instead and is refused at
// once: a call from inside another call (a signal handler, an argument's hook, also on
// another session), and every other thread's call while the running one runs its caller's
// Python code. A call made from inside a running call on the same thread enters at once,
// and the borrow counter, which then counts that thread's calls alone, refuses it where it
// would see or change state in the middle of an operation. The refusals read as the
// borrow rules': "Already borrowed" for a call that takes the session for itself
// (exclusive), "Already mutably borrowed" for one that shares it.
//
// A forked child's copy of a session that another thread of the parent was inside keeps
// that thread's hold for good: a call there fails at once with RuntimeError "session was
// in use by another thread when the process forked". One that a thread stopped at exit
// holds, or one that another thread holds once the interpreter finalizes, fails with
// RuntimeError "session was in use by a thread that the interpreter stopped at exit".
class BorrowGuard {
 public:
  BorrowGuard() = default;
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;
  ~BorrowGuard();
  // Checks the receiver's class and takes the borrow; false with an exception set.
  bool acquire(PyObject* receiver, PyTypeObject* cls, const char* class_name, Borrow kind);

 private:
  SessionObject* obj_ = nullptr;
  Borrow kind_ = Borrow::Shared;
};

}  // namespace kivpy
