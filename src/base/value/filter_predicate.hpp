#pragma once

#include "base/value/find_request.hpp"
#include "base/value/graph_value.hpp"

namespace kiv {

// Whether a stored value satisfies `op` against the filter's value. Eq keeps the kinds
// and number representations apart (1 is not 1.0) and compares floats numerically (0.0
// equals -0.0); Ne is its negation. Gt, Ge, Lt and Le need two numbers and compare them
// exactly (compare_numbers: no integer is rounded to a float). Contains needs two strings and looks for the filter's bytes.
bool filter_value_holds(const GraphValue& stored, FilterOp op, const GraphValue& value);

}  // namespace kiv
