/*
 * Pins the exact text that scalar graph values turn into, and the constraint errors that null,
 * arrays and objects give instead.
 */
#include "base/value/graph_value_text.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace kiv;

TEST(GraphValueText, ScalarTexts) {
  // Strings pass through with their spaces kept and no quotes added. Floats stay apart from
  // integers: 5.0 keeps its point, while 1e16 and 0.000001 take the exponent form, the latter as
  // 1e-6.
  const std::pair<GraphValue, const char*> cases[] = {
      {GraphValue::string(" a "), " a "},
      {GraphValue::string(""), ""},
      {GraphValue::boolean(true), "true"},
      {GraphValue::boolean(false), "false"},
      {GraphValue::integer(-3), "-3"},
      {GraphValue::integer(0), "0"},
      {GraphValue::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {GraphValue::unsigned_integer(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {GraphValue::floating(5.0), "5.0"},
      {GraphValue::floating(1.5), "1.5"},
      {GraphValue::floating(-0.0), "-0.0"},
      {GraphValue::floating(1e16), "1e16"},
      {GraphValue::floating(0.000001), "1e-6"},
  };
  for (const auto& [value, text] : cases) {
    auto got = value_to_graph_text(value);
    // Asserted first, because the next line dereferences the result.
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, text);
  }
}

TEST(GraphValueText, RefusesNullAndStructuredValues) {
  EXPECT_EQ(value_to_graph_text(GraphValue::null()).error(),
            BackendError::constraint("null property values are not supported by runtime operations"));
  // Empty containers are refused too, so the kind decides and not the content.
  for (const GraphValue& v : {GraphValue::array({}), GraphValue::object({})}) {
    EXPECT_EQ(value_to_graph_text(v).error(),
              BackendError::constraint("structured property values are not supported by runtime operations"));
  }
}
