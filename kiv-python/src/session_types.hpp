#pragma once

#include <Python.h>

namespace kivpy {

// Each class is created once per process, on first need.
PyTypeObject* session_type();
PyTypeObject* service_session_type();
PyTypeObject* neo4j_session_type();

}  // namespace kivpy
