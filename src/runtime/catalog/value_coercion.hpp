#pragma once

#include <optional>
#include <string_view>

#include "runtime/catalog/model.hpp"
#include "runtime/ops/backend_error.hpp"
#include "runtime/ops/graph_value.hpp"

namespace kiv {

// Reads a user's type name ("string", "int", "float", "bool"), trimmed and in any ASCII
// case. An unknown name gives nothing; the caller words the error.
std::optional<ValueType> parse_value_type(std::string_view text);

// Turns one value text into a value of the given type. Strings are taken as they are;
// the other types are read from the trimmed text. The error names neither the field
// nor the value.
Result<GraphValue> coerce_field_value(ValueType type, std::string_view text);

// Checks the text props of a write against a node model and returns the typed props:
// unknown keys first (smallest in byte order reported), then each field in declaration
// order (malformed or missing-required, whichever comes first).
Result<Props> validate_node_props(const RuntimeNodeModel& model, const TextProps& props);

// The same against a link; only the unknown-field message differs.
Result<Props> validate_rel_props(const RuntimeRelModel& model, const TextProps& props);

}  // namespace kiv
