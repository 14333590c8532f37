#pragma once

#include <Python.h>

#include <utility>

namespace kivpy {

// Parks the calling thread for good, marked stopped (kiv::thread_stopped), in place of
// the unwinding by which the interpreter ends a thread that asks for its lock once it
// began to finalize, where that unwinding may not go on: through a destructor. What the
// thread holds stays held; the waits for it see it stopped. Made with the module.
[[noreturn]] void park_ended_thread();

// Drops a reference that a C++ frame owns, as that frame ends. Once the interpreter began
// to finalize, it ends each daemon thread that asks for the interpreter lock by unwinding
// the thread's stack, also through the frames of a call that ran Python code (an
// argument's __index__, say); such a thread does not hold the lock, and a reference it
// dropped could free an object under the finalizing thread. Its references are left alone
// then: leaked at exit, never released. The release itself may run Python code (a
// finalizer, a generator's `finally`) in which the interpreter ends the thread: that
// unwinding may not leave a destructor, so the thread parks there.
inline void drop_owned_reference(PyObject* obj) noexcept {
  if (obj == nullptr || !Py_IsInitialized()) return;
  try {
    Py_DECREF(obj);
  } catch (...) {
    park_ended_thread();
  }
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
      drop_owned_reference(obj_);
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
