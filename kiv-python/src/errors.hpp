#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "base/value/backend_error.hpp"

namespace kivpy {

// The module's exception class "_kivnative.PyKivError", created once per process on first need.
PyObject* kiv_error_type();

// Raises KivError carrying the error's display text; returns nullptr for `return raise_...`.
// An exception already pending (one a signal handler raised while the engine waited)
// is kept instead.
PyObject* raise_backend_error(const kiv::BackendError& error);
PyObject* raise_kiv_error(std::string_view message);
PyObject* raise_type_error(std::string_view message);

// Converts a C++ exception that reached the binding boundary into a Python exception:
// MemoryError for an allocation failure, else the internal-fault exception (a
// BaseException subclass) with the fault's text.
PyObject* raise_internal_fault(const char* message);

// The qualified name of an object's type ("int", "NoneType", "PosixPath").
std::string type_qualname(PyObject* obj);

// Python exceptions raised while a value is read are discarded only when they derive
// from Exception; KeyboardInterrupt, SystemExit and the like keep propagating. Returns
// true when the pending exception was discarded.
bool discard_ordinary_exception();

// Reads a Python str as UTF-8; false with a pending exception when it cannot be encoded.
bool utf8_view(PyObject* str, std::string_view& out);

}  // namespace kivpy
