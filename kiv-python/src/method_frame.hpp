#pragma once

#include <Python.h>

#include <exception>
#include <memory>
#include <new>
#include <type_traits>

#include "call_frame.hpp"
#include "errors.hpp"
#include "method_shape.hpp"

namespace kivpy {

using TypeGetter = PyTypeObject* (*)();
using MethodBody = PyObject* (*)(SessionObject* self, const BoundArgs& args);
using NoArgsBody = PyObject* (*)(SessionObject* self);

// One method with parameters: its shape (from which its arguments bind and its text
// signature comes), which borrow it takes, its body.
struct MethodDef {
  const MethodShape* shape;
  ParamSpec params;
  Borrow borrow;
  TypeGetter type;
  MethodBody body;
};

// One method without parameters ("($self)").
struct NoArgsDef {
  const MethodShape* shape;
  const char* class_name;
  Borrow borrow;
  TypeGetter type;
  NoArgsBody body;
};

constexpr MethodDef method_def(const char* class_name, const MethodShape& shape, Borrow borrow, TypeGetter type,
                               MethodBody body) {
  return {&shape, param_spec(class_name, shape), borrow, type, body};
}

constexpr NoArgsDef noargs_def(const char* class_name, const MethodShape& shape, Borrow borrow, TypeGetter type,
                               NoArgsBody body) {
  return {&shape, class_name, borrow, type, body};
}

// Runs `f` at the binding boundary: a C++ exception that still gets here becomes a
// Python exception instead of a crash. A thread that the interpreter ends while it
// finalizes is unwound, and that unwinding goes on through here: it is no C++ exception
// (std::current_exception() has none to give), so it is told apart in the last handler
// rather than caught by its type, whose reference would be null.
template <class F>
PyObject* guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise_internal_fault(e.what());
  } catch (...) {
    if (!std::current_exception()) throw;
    return raise_internal_fault(nullptr);
  }
}

// The outcome of a method body. A signal handler that raised while the call waited leaves
// its exception (KeyboardInterrupt) pending even where the wait's failure was set aside (a
// rollback's, a reset's): the call then raises it instead of returning its result.
inline PyObject* body_outcome(PyObject* result) {
  if (result != nullptr && PyErr_Occurred()) {
    Py_DECREF(result);
    return nullptr;
  }
  return result;
}

// The call frame of a method with parameters: bind, check and borrow the receiver, run
// the body (which converts its arguments in order), release the borrow.
// The fast-call convention: the arguments arrive as an array (positional ones, then the
// keyword values named by `kwnames`), with no tuple or dict built for the call.
template <const MethodDef& D>
PyObject* method_with_args(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    BoundArgs bound;
    if (!bind_fast_arguments(D.params, args, nargs, kwnames, bound)) return nullptr;
    BorrowGuard guard;
    if (!guard.acquire(self, D.type(), D.params.class_name, D.borrow)) return nullptr;
    return body_outcome(D.body(reinterpret_cast<SessionObject*>(self), bound));
  });
}

template <const NoArgsDef& D>
PyObject* method_no_args(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    BorrowGuard guard;
    if (!guard.acquire(self, D.type(), D.class_name, D.borrow)) return nullptr;
    return body_outcome(D.body(reinterpret_cast<SessionObject*>(self)));
  });
}

template <const MethodDef& D>
constexpr PyCFunction as_cfunction() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_with_args<D>));
}

// Method-table rows: the name and the text signature come from the method's shape.
template <const MethodDef& D>
PyMethodDef method_row() {
  return {D.shape->name, as_cfunction<D>(), METH_FASTCALL | METH_KEYWORDS,
          signature_doc(D.shape->name, *D.shape, true)};
}

template <const NoArgsDef& D>
PyMethodDef noargs_row() {
  return {D.shape->name, &method_no_args<D>, METH_NOARGS, signature_doc(D.shape->name, *D.shape, true)};
}

inline constexpr PyMethodDef kMethodsEnd{nullptr, nullptr, 0, nullptr};

// The deallocator of a session class: drops the instance's state (when the class has
// one) and its call lock, frees the object and releases the reference it held on its heap
// type.
template <class State = void>
void dealloc_session(PyObject* self) {
  auto* session = reinterpret_cast<SessionObject*>(self);
  if constexpr (!std::is_void_v<State>) delete static_cast<State*>(session->state);
  session->calls.~CallLock();
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

// Creates a session class from its qualified name, its name and constructor shape (which
// make its docstring), its methods and getters.
PyTypeObject* create_session_type(const char* qualified_name, const char* name, const MethodShape& constructor,
                                  PyMethodDef* methods, PyGetSetDef* getters, newfunc construct, destructor dealloc);

// Allocates an instance of `type` (free borrow counter, free call lock) holding `state`.
PyObject* new_session_object(PyTypeObject* type, void* state);

// A new instance of `type` that owns `state`; the state is dropped when none is made.
template <class State>
PyObject* adopt_state(PyTypeObject* type, std::unique_ptr<State> state) {
  PyObject* object = new_session_object(type, state.get());
  if (object) state.release();
  return object;
}

// Runs a constructor body at the boundary with binding done first.
template <class F>
PyObject* constructor_frame(const ParamSpec& spec, PyObject* args, PyObject* kwargs, F&& body) {
  return guarded([&]() -> PyObject* {
    BoundArgs bound;
    if (!bind_arguments(spec, args, kwargs, bound)) return nullptr;
    return body(bound);
  });
}

}  // namespace kivpy
