/*
 * Converts doubles to text in three layouts. The JSON and positional forms deal with sign, zero
 * and non-finite values first, then take the digits and the place of the point from
 * shortest_digits() and differ in how they lay them out. The fixed form leaves the rounding to
 * std::to_chars with a set precision.
 */
#include "base/value/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kiv {
namespace {

// Shortest round-trip decimal digits of |value| (finite, nonzero) and the decimal
// exponent E with 10^(E-1) <= |value| < 10^E.
struct ShortestDigits {
  std::string digits;
  // 12.5 has the digits "125" and exponent 2; 0.05 has "5" and -1.
  int exponent;
};

ShortestDigits shortest_digits(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  (void)ec;
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::size_t e = sci.find('e');
  ShortestDigits out;
  out.digits.reserve(20);
  for (char c : sci.substr(0, e))
    if (c != '.') out.digits.push_back(c);
  // Scientific form has one digit before the point, hence the added 1: "1.25e+01" gives 2.
  out.exponent = std::atoi(std::string(sci.substr(e + 1)).c_str()) + 1;
  return out;
}

}  // namespace

void append_json_float_text(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // signbit also sees the sign of -0.0, which a comparison with zero would miss.
  if (std::signbit(value)) out.push_back('-');
  if (value == 0.0) {
    out += "0.0";
    return;
  }
  auto [digits, e] = shortest_digits(value);
  const int n = static_cast<int>(digits.size());
  // The bounds fix where the exponent form starts: 1e15 has e = 16 and is written out, 1e16 has 17
  // and is not.
  if (e > 0 && e <= 16) {
    if (n <= e) {
      // A whole number: the digits, zeros up to the point, then ".0".
      out += digits;
      out.append(static_cast<std::size_t>(e - n), '0');
      out += ".0";
    } else {
      // The point falls inside the digits: "125" with e = 2 gives 12.5.
      out.append(digits, 0, static_cast<std::size_t>(e));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(e));
    }
  } else if (e <= 0 && e > -5) {
    out += "0.";
    // 0.05 has e = -1, so one zero goes before the 5.
    out.append(static_cast<std::size_t>(-e), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    // With one digit before the point the exponent is one less than e: 1e-6 has e = -5 and prints
    // -6.
    out += std::to_string(e - 1);
  }
}

std::string json_float_text(double value) {
  std::string out;
  append_json_float_text(out, value);
  return out;
}

std::string positional_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (value == 0.0) {
    out.push_back('0');
    return out;
  }
  auto [digits, e] = shortest_digits(value);
  const int n = static_cast<int>(digits.size());
  // No bound on e here, so 1e-7 with e = -6 gets six zeros, then the 1.
  if (e <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-e), '0');
    out += digits;
  } else if (n <= e) {
    out += digits;
    out.append(static_cast<std::size_t>(e - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(e));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(e));
  }
  return out;
}

std::string fixed_three_decimal_text(double value) {
  // Fixed notation with the precision given rounds the exact binary value to the
  // nearest; 2^1024 needs 309 digits before the point.
  char buf[400];
  // A sign, 309 digits, the point and three decimals make 314 characters, which the buffer holds.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3);
  if (ec != std::errc()) return "null";
  return std::string(buf, end);
}

}  // namespace kiv
