#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <type_traits>

#include "call_frame.hpp"
#include "errors.hpp"

namespace kivpy {

using TypeGetter = PyTypeObject* (*)();
using MethodBody = PyObject* (*)(SessionObject* self, const BoundArgs& args);
using NoArgsBody = PyObject* (*)(SessionObject* self);

// One method with parameters: how its arguments bind, which borrow it takes, its body.
struct MethodDef {
  ParamSpec params;
  Borrow borrow;
  TypeGetter type;
  MethodBody body;
};

// One method without parameters ("($self)").
struct NoArgsDef {
  const char* class_name;
  Borrow borrow;
  TypeGetter type;
  NoArgsBody body;
};

// Runs `f` at the binding boundary: a C++ exception that still gets here becomes a
// Python exception instead of a crash.
template <class F>
PyObject* guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    return raise_internal_fault(e.what());
  } catch (...) {
    return raise_internal_fault(nullptr);
  }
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
    return D.body(reinterpret_cast<SessionObject*>(self), bound);
  });
}

template <const NoArgsDef& D>
PyObject* method_no_args(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    BorrowGuard guard;
    if (!guard.acquire(self, D.type(), D.class_name, D.borrow)) return nullptr;
    return D.body(reinterpret_cast<SessionObject*>(self));
  });
}

template <const MethodDef& D>
constexpr PyCFunction as_cfunction() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_with_args<D>));
}

// The docstring that carries a method's text signature and nothing else.
#define KIV_SIGNATURE_DOC(name, signature) name signature "\n--\n\n"

// Method-table rows.
#define KIV_METHOD(def, name, signature) \
  { name, ::kivpy::as_cfunction<def>(), METH_FASTCALL | METH_KEYWORDS, KIV_SIGNATURE_DOC(name, signature) }
#define KIV_NOARGS(def, name) \
  { name, &::kivpy::method_no_args<def>, METH_NOARGS, KIV_SIGNATURE_DOC(name, "($self)") }

// The deallocator of a session class: drops the instance's state (when the class has
// one), frees the object and releases the reference it held on its heap type.
template <class State = void>
void dealloc_session(PyObject* self) {
  if constexpr (!std::is_void_v<State>) delete static_cast<State*>(reinterpret_cast<SessionObject*>(self)->state);
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free))(self);
  Py_DECREF(type);
}

// Creates a session class from its name, constructor signature, methods and getters.
PyTypeObject* create_session_type(const char* qualified_name, const char* doc, PyMethodDef* methods,
                                  PyGetSetDef* getters, newfunc constructor, destructor dealloc);

// Allocates an instance of `type` (free borrow counter) holding `state`.
PyObject* new_session_object(PyTypeObject* type, void* state);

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
