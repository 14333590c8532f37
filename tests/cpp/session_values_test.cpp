/*
 * Tables of inputs pin down two conversions: text to a 64-bit id, and typed values to texts. Both
 * return a result holding a value or a BackendError, so the tests also fix the exact error and,
 * with several bad inputs, which one is reported.
 */
#include <gtest/gtest.h>

#include <limits>

#include "runtime/session/session_id.hpp"
#include "runtime/session/value_text.hpp"

using namespace kiv;

TEST(ParseSessionId, ReadsTrimmedSignedDecimals) {
  // The no-break space literal is split because a hex escape swallows the hex digits after it:
  // joined, the 5 would become part of \xa0.
  const std::pair<const char*, std::int64_t> accepted[] = {
      {" 42 ", 42},
      {"+7", 7},
      {"-0", 0},
      {"007", 7},
      {"\xc2\xa0"
       "5\t",
       5},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
  };
  for (auto [text, id] : accepted) EXPECT_EQ(parse_session_id(IdType::Int64, text, "node id"), id) << text;
}

TEST(ParseSessionId, RefusesWithTheCallersLabel) {
  // The last text is one above the largest 64-bit value: overflow is refused in the same words as
  // malformed text.
  for (const char* text : {"", "   ", "+", "1.0", "1e3", "0x10", "12a", "9223372036854775808"}) {
    for (const char* label : {"node id", "edge id", "from node", "to node"}) {
      auto id = parse_session_id(IdType::Int64, text, label);
      ASSERT_FALSE(id) << text;
      EXPECT_EQ(id.error(), BackendError::constraint(std::string(label) + " must be an int id"));
    }
  }
  EXPECT_EQ(parse_session_id(IdType::Uuid, "42", "node id").error(),
            BackendError::unsupported("uuid runtime session ids are not supported by this backend yet"));
}

TEST(ValuesToPropertyMap, TextsInKeyOrder) {
  GraphObject values{{"flag", GraphValue::boolean(true)}, {"n", GraphValue::integer(2)},
                     {"x", GraphValue::floating(1.5)},    {"w", GraphValue::floating(1.0)},
                     {"neg", GraphValue::integer(-3)},    {"s", GraphValue::string(" as is ")}};
  // Integer 2 gives "2" but float 1.0 gives "1.0", and a string keeps its outer spaces.
  auto texts = values_to_property_map(values);
  ASSERT_TRUE(texts);
  EXPECT_EQ(*texts,
            (TextProps{{"flag", "true"}, {"n", "2"}, {"neg", "-3"}, {"s", " as is "}, {"w", "1.0"}, {"x", "1.5"}}));
  EXPECT_EQ(values_to_property_map({})->size(), 0u);
}

TEST(ValuesToPropertyMap, FirstFailingKeyDecides) {
  // b is listed first, yet the array under a is reported; without a, the null under b is.
  GraphObject values{{"b", GraphValue::null()}, {"a", GraphValue::array({})}};
  EXPECT_EQ(values_to_property_map(values).error(),
            BackendError::constraint("structured property values are not supported by runtime operations"));
  EXPECT_EQ(values_to_property_map({{"b", GraphValue::null()}}).error(),
            BackendError::constraint("null property values are not supported by runtime operations"));
}
