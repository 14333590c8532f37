#pragma once

#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"
#include "base/value/graph_value_text.hpp"

namespace kiv {

// The values of a create or update as value texts (value_to_graph_text), in key order;
// the first value that has no text (in key order) decides the error.
Result<TextProps> values_to_property_map(const GraphObject& values);

// The error `values_to_property_map` gives for these values, without making the texts.
Status check_values_have_texts(const GraphObject& values);

}  // namespace kiv
