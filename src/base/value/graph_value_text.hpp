#pragma once

#include <string>

#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"

namespace kiv {

// The value text of one property value, as the runtime operations read values: a string
// unchanged, "true"/"false", a number as the JSON writer writes it (-3, 1.5, 5.0); null,
// arrays and objects are refused with a Constraint error.
Result<std::string> value_to_graph_text(const GraphValue& value);

}  // namespace kiv
