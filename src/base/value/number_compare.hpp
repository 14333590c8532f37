#pragma once

#include <compare>

#include "base/value/graph_value.hpp"

namespace kiv {

// The exact order of two numbers, whatever their representations: two integers compare
// as integers (signed and unsigned 64-bit alike), an integer and a float compare by
// their true values without rounding the integer, two floats compare as floats (so 0.0
// and -0.0 are equivalent). Every road that orders numbers (range filters, sorting)
// uses this one function. Both values must be numbers.
std::partial_ordering compare_numbers(const GraphValue& a, const GraphValue& b);

}  // namespace kiv
