#include "base/value/number_compare.hpp"

#include <cmath>

namespace kiv {
namespace {

// Every 64-bit integer, signed or unsigned, fits a 128-bit integer exactly.
using Wide = __int128;

Wide integer_of(const GraphValue& v) {
  return v.is_u64() ? static_cast<Wide>(v.as_u64()) : static_cast<Wide>(v.as_i64());
}

// The integer i against the float d, exactly: outside [-2^63, 2^64) the float lies
// beyond every 64-bit integer; inside, its integral part converts exactly and only the
// fraction is left to decide a tie.
std::partial_ordering compare_integer_float(Wide i, double d) {
  if (std::isnan(d)) return std::partial_ordering::unordered;
  constexpr double kTwo64 = 18446744073709551616.0;
  constexpr double kMinusTwo63 = -9223372036854775808.0;
  if (d >= kTwo64) return std::partial_ordering::less;
  if (d < kMinusTwo63) return std::partial_ordering::greater;
  const double whole = std::trunc(d);
  const Wide w = static_cast<Wide>(whole);
  if (i != w) return i < w ? std::partial_ordering::less : std::partial_ordering::greater;
  if (d > whole) return std::partial_ordering::less;
  if (d < whole) return std::partial_ordering::greater;
  return std::partial_ordering::equivalent;
}

std::partial_ordering reversed(std::partial_ordering o) {
  if (o == std::partial_ordering::less) return std::partial_ordering::greater;
  if (o == std::partial_ordering::greater) return std::partial_ordering::less;
  return o;
}

}  // namespace

std::partial_ordering compare_numbers(const GraphValue& a, const GraphValue& b) {
  const bool a_float = a.is_f64();
  const bool b_float = b.is_f64();
  if (a_float && b_float) return a.as_f64() <=> b.as_f64();
  if (!a_float && !b_float) return integer_of(a) <=> integer_of(b);
  if (b_float) return compare_integer_float(integer_of(a), b.as_f64());
  return reversed(compare_integer_float(integer_of(b), a.as_f64()));
}

}  // namespace kiv
