#pragma once

#include <Python.h>

#include <optional>
#include <vector>

#include "runtime/catalog/model.hpp"
#include "runtime/catalog/session_model_catalog.hpp"

namespace kivpy {

// Reads the `fields` argument: any iterable of dicts {"name": str, "type": str,
// "required": bool}. Session and ServiceSession read the type name strictly.
std::optional<std::vector<kiv::FieldDefinition>> parse_field_definitions(PyObject* fields);
// The same, with the lenient type-name reading of Neo4jSession (trimmed, any ASCII case).
std::optional<std::vector<kiv::FieldDefinition>> parse_neo4j_field_definitions(PyObject* fields);

PyObject* model_to_dict(const kiv::RuntimeNodeModel& model);
PyObject* link_to_dict(const kiv::RuntimeRelModel& link);
PyObject* field_to_dict(const kiv::RuntimeField& field);

}  // namespace kivpy
