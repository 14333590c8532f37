/*
 * Checks that compare_numbers orders signed, unsigned and floating values by their exact
 * mathematical value. The first test uses a table of hard cases and repeats each with its sides
 * swapped. The second takes numbers that a double holds exactly and uses the built-in comparison
 * as the reference.
 */
#include "base/value/number_compare.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

using namespace kiv;

namespace {

GraphValue i(std::int64_t v) { return GraphValue::integer(v); }
GraphValue u(std::uint64_t v) { return GraphValue::unsigned_integer(v); }
GraphValue f(double v) { return GraphValue::floating(v); }

// From here on doubles no longer hold every integer: 2^53 + 1 would round to 2^53 and look equal
// to it.
constexpr std::uint64_t kTwo53 = std::uint64_t{1} << 53;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t kMaxU = std::numeric_limits<std::uint64_t>::max();

}  // namespace

TEST(NumberCompare, ExactOrderTable) {
  constexpr auto less = std::partial_ordering::less;
  constexpr auto equal = std::partial_ordering::equivalent;
  constexpr auto greater = std::partial_ordering::greater;
  struct Case {
    GraphValue a;
    GraphValue b;
    std::partial_ordering order;
  };
  // For the fractions, take -2 against -2.5: the integral parts tie at -2, and the remaining -0.5
  // puts the float below, so the integer is greater. For size, 2^63 - 1 turned into a double would
  // become 2^63 and compare equal, where less is right.
  const Case cases[] = {
      // Integers compare as integers, however large.
      {u(kTwo53 + 1), u(kTwo53), greater},
      {u(kMaxU), u(kMaxU - 1), greater},
      {i(-1), u(0), less},
      {i(kMin), i(kMin + 1), less},
      {i(kMin), u(kMaxU), less},
      {u(7), u(7), equal},
      // An integer against a float: the integer is never rounded.
      {u(kTwo53 + 1), f(9007199254740992.0), greater},
      {u(kTwo53 + 1), f(9007199254740994.0), less},
      {u(kTwo53), f(9007199254740992.0), equal},
      {u((std::uint64_t{1} << 63) - 1), f(9223372036854775808.0), less},
      {u(std::uint64_t{1} << 63), f(9223372036854775808.0), equal},
      {u(kMaxU), f(18446744073709551616.0), less},
      {u(kMaxU), f(1e300), less},
      {i(kMin), f(-9223372036854775808.0), equal},
      {i(kMin), f(-9223372036854777856.0), greater},
      {i(kMin), f(-1e300), greater},
      // Fractions decide a tie of the integral parts, on both sides of zero.
      {i(2), f(2.5), less},
      {i(3), f(2.5), greater},
      {i(-2), f(-2.5), greater},
      {i(-3), f(-2.5), less},
      {u(0), f(-0.0), equal},
      {u(0), f(0.5), less},
      {u(0), f(-0.5), greater},
      {i(-1), f(-0.5), less},
      // Floats compare as floats; where both sides are exact floats nothing changes.
      {f(-0.0), f(0.0), equal},
      {f(1.5), f(2.5), less},
      {u(3), f(3.0), equal},
      {f(3.0), u(2), greater},
      {f(2.5), i(-3), greater},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_numbers(c.a, c.b), c.order) << "case index " << (&c - cases);
    // Swapping the sides reverses the order.
    const std::partial_ordering swapped = compare_numbers(c.b, c.a);
    // Comparing 0 with an ordering reverses it: less becomes greater, and equivalent stays as it
    // is.
    EXPECT_EQ(swapped, 0 <=> c.order) << "swapped case index " << (&c - cases);
  }
}

TEST(NumberCompare, AgreesWithFloatsWhereFloatsAreExact) {
  // Any number added here must be exact as a double, or the reference itself would be rounded.
  // 1e15 + 0.5 qualifies, as doubles of that size lie 0.125 apart.
  const double floats[] = {-1e18, -4097.5, -3.0, -0.5, -0.0, 0.0, 0.25, 1.0, 2.0, 1e15 + 0.5, 9007199254740992.0};
  const std::int64_t ints[] = {-1000000000000000000, -4097, -3, -1, 0, 1, 2, 1000000000000000, 9007199254740992};
  for (double x : floats) {
    for (std::int64_t n : ints) {
      const auto expected = x <=> static_cast<double>(n);
      EXPECT_EQ(compare_numbers(f(x), i(n)), expected) << x << " vs " << n;
      EXPECT_EQ(compare_numbers(i(n), f(x)), 0 <=> expected) << n << " vs " << x;
    }
  }
}
