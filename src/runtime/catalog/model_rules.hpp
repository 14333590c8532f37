#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/value/backend_error.hpp"
#include "runtime/catalog/model.hpp"

namespace kiv {

// The rule for node model names, link names and the end models of a link: not empty,
// an ASCII capital first, then only ASCII letters, digits and underscores.
Status validate_model_name(std::string_view name);

// The rule for field names and id field names: not the reserved "id", not empty, an
// ASCII letter or underscore first, then only ASCII letters, digits and underscores.
Status validate_field_name(std::string_view name);

// Builds a declared node model (label = name) after checking the model name, the id
// field name and every field name, and that no name occurs twice among the id field
// and the fields. Callers holding the texts by reference pass copies.
Result<RuntimeNodeModel> build_node_model(std::string name, std::string id_field, IdType id_type,
                                          std::vector<RuntimeField> fields);

// Builds a declared link (rel_type = name) after checking its name, its end model
// names, its id field name and its fields. Whether the end models exist is the
// catalog's concern.
Result<RuntimeRelModel> build_rel_model(std::string name, std::string from_model, std::string to_model,
                                        std::string id_field, IdType id_type, std::vector<RuntimeField> fields);

}  // namespace kiv
