/*
 * Makes the heap types of the session classes and allocates their instances, whose state and call
 * lock the type's deallocator later takes down.
 */
#include "method_frame.hpp"

#include <new>

namespace kivpy {

PyTypeObject* create_session_type(const char* qualified_name, const char* name, const MethodShape& constructor,
                                  PyMethodDef* methods, PyGetSetDef* getters, newfunc construct, destructor dealloc) {
  // A slot id of 0 ends the array, so null `getters` end it one row early; a new slot must go
  // above that row.
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(signature_doc(name, constructor, false))},
      {Py_tp_new, reinterpret_cast<void*>(construct)},
      {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
      {Py_tp_methods, methods},
      {getters ? Py_tp_getset : 0, getters},
      {0, nullptr},
  };
  // Not a base class: no Py_TPFLAGS_BASETYPE; no instance dict, no weak references.
  PyType_Spec spec = {qualified_name, static_cast<int>(sizeof(SessionObject)), 0, Py_TPFLAGS_DEFAULT, slots};
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

PyObject* new_session_object(PyTypeObject* type, void* state) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* obj = alloc(type, 0);
  if (!obj) return nullptr;
  auto* session = reinterpret_cast<SessionObject*>(obj);
  session->state = state;
  session->borrow_flag = 0;
  // The allocator runs no C++ constructor, so the lock is built in place; dealloc_session destroys
  // it by hand.
  new (&session->calls) CallLock();
  return obj;
}

}  // namespace kivpy
