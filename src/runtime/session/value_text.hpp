#pragma once

#include <string>

#include "runtime/ops/backend_error.hpp"
#include "runtime/ops/graph_value.hpp"

namespace kiv {

// The value text of one property value: a string unchanged, "true"/"false", a number as
// the JSON writer writes it (1.5, 1.0, -3); null, arrays and objects are refused.
Result<std::string> value_to_graph_text(const GraphValue& value);

// The values of a create or update as value texts, in key order; the first value that
// has no text (in key order) decides the error.
Result<TextProps> values_to_property_map(const GraphObject& values);

}  // namespace kiv
