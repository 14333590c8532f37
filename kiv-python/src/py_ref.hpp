#pragma once

#include <Python.h>

#include <utility>

namespace kivpy {

// Drops a reference that a C++ frame owns, as that frame ends. Once the interpreter began
// to finalize, it ends each daemon thread that asks for the interpreter lock by unwinding
// the thread's stack, also through the frames of a call that ran Python code (an
// argument's __index__, say); such a thread does not hold the lock, and a reference it
// dropped could free an object under the finalizing thread. Its references are left alone
// then: leaked at exit, never released.
inline void drop_owned_reference(PyObject* obj) {
  if (obj != nullptr && Py_IsInitialized()) Py_DECREF(obj);
}

// An owned (strong) reference to a Python object; releases it when it goes
// (drop_owned_reference).
class PyRef {
 public:
  PyRef() = default;
  // Takes over a new reference (may be null, e.g. after a failed API call).
  static PyRef steal(PyObject* obj) { return PyRef(obj); }
  // Takes a new reference to a borrowed object.
  static PyRef borrow(PyObject* obj) {
    Py_XINCREF(obj);
    return PyRef(obj);
  }

  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(obj_);
      obj_ = std::exchange(other.obj_, nullptr);
    }
    return *this;
  }
  ~PyRef() { drop_owned_reference(obj_); }

  PyObject* get() const { return obj_; }
  // Gives up ownership, returning the reference to the caller.
  PyObject* release() { return std::exchange(obj_, nullptr); }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  explicit PyRef(PyObject* obj) : obj_(obj) {}
  PyObject* obj_ = nullptr;
};

}  // namespace kivpy
