#pragma once

#include <cstdint>
#include <string>

namespace kiv {

// The float form of the JSON writer: shortest round-trip digits laid out by decimal
// exponent (1.0, 1000000000000000.0, 1e16, 0.00001, 1e-6, -0.0); non-finite gives "null".
std::string json_float_text(double value);
void append_json_float_text(std::string& out, double value);

// The positional form of ids and text filters: shortest round-trip digits, never an
// exponent, no fraction for whole values (3, 100000000000000000000, -0, 0.0000001,
// NaN, inf, -inf).
std::string positional_float_text(double value);

// The duration display: fixed notation with exactly three digits after the point,
// rounded to the nearest (2.500, 12.345, 0.001).
std::string fixed_three_decimal_text(double value);

}  // namespace kiv
