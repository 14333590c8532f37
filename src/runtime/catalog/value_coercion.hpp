#pragma once

#include <optional>
#include <string_view>

#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/catalog/model.hpp"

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

// What `coerce_field_value` gives for the value's text (`value_to_graph_text`). Where
// that text provably reads back as the value itself (a string for a string field, a
// 64-bit integer for an int field, a boolean for a bool field), the value is taken
// without the round trip. The value must have a text (no null, array or object).
Result<GraphValue> coerce_field_graph_value(ValueType type, const GraphValue& value);

// `validate_node_props` and `validate_rel_props` of the values' texts, with the same
// results and errors, coercing each value by `coerce_field_graph_value`.
Result<Props> validate_node_values(const RuntimeNodeModel& model, const GraphObject& values);
// The same, reusing the values' own map: the keys are kept (they are exactly the fields
// given) and each value is replaced by its coerced one, so nothing is allocated again.
Result<Props> validate_node_values(const RuntimeNodeModel& model, GraphObject&& values);
Result<Props> validate_rel_values(const RuntimeRelModel& model, const GraphObject& values);

}  // namespace kiv
