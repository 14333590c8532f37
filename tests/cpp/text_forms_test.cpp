/*
 * Pins the exact texts that numbers, strings, JSON documents and errors are written as, and the
 * texts that the number parsers accept or refuse. Most tests run a table of inputs and expected
 * results through one function and print the input when a row fails. The rows sit mainly at the
 * edges: the ends of the integer ranges, the switch to exponent form, signed zero, infinities, and
 * malformed text. A change to one of these forms changes what is written or read, so the tables
 * act as the contract.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/json_writer.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/float_text.hpp"
#include "base/value/text_grammar.hpp"

using namespace kiv;

// Digits are the fewest that read back as the same double. 0.00001 and 1e15 are written out while
// 1e-6 and 1e16 take an exponent, and a whole number written out keeps ".0" so that it stays a
// float when read back. JSON has no NaN or infinity, so they become null.
TEST(FloatText, JsonWriterForm) {
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {9223372036854775808.0, "9.223372036854776e18"},
      {123456.789, "123456.789"},
      {12.5, "12.5"},
      {0.5, "0.5"},
      {0.000123, "0.000123"},
      {1.2345678901234568e16, "1.2345678901234568e16"},
      {2.5e300, "2.5e300"},
      {-1.5, "-1.5"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(json_float_text(value), text) << value;
}

// This form has no exponent at any size and no ".0" on whole numbers. It still uses the fewest
// digits that identify the double and fills up with zeros: 1152921504606846976 becomes
// 1152921504606847 followed by 000.
TEST(FloatText, PositionalForm) {
  const std::pair<double, const char*> cases[] = {
      {3.0, "3"},
      {1e20, "100000000000000000000"},
      {1152921504606846976.0, "1152921504606847000"},
      {18446744073709551616.0, "18446744073709552000"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {1e-7, "0.0000001"},
      {1e16, "10000000000000000"},
      {-42.5, "-42.5"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (auto [value, text] : cases) EXPECT_EQ(positional_float_text(value), text) << value;
}

// Control characters without a short escape become a four-digit lower-case hex escape, so byte
// 0x1f ends in 001f. The slash, byte 0x7f and UTF-8 bytes pass through unchanged.
TEST(JsonWriter, StringEscapes) {
  const std::pair<const char*, const char*> cases[] = {
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"\t\n\r\b\f", "\"\\t\\n\\r\\b\\f\""},
      {"\x01\x1f", "\"\\u0001\\u001f\""},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (auto [text, json] : cases) {
    // A new string for each row, because the function appends to what is already there.
    std::string out;
    append_json_string(out, text);
    EXPECT_EQ(out, json);
  }
}

TEST(JsonWriter, PrettyAndCompactLayouts) {
  // Keys are given out of order here and below; both layouts must write them sorted.
  GraphObject inner{{"x", GraphValue::integer(-1)}, {"e", GraphValue::object({})}};
  GraphObject obj{{"b", GraphValue::array({GraphValue::boolean(true), GraphValue::null()})},
                  {"a", GraphValue::object(inner)},
                  {"c", GraphValue::array({})},
                  {"u", GraphValue::unsigned_integer(18446744073709551615ull)}};
  EXPECT_EQ(write_json(GraphValue::object(obj), JsonLayout::Compact),
            R"({"a":{"e":{},"x":-1},"b":[true,null],"c":[],"u":18446744073709551615})");
  // Pretty layout indents two spaces a level and ends without a newline; empty arrays and objects
  // stay closed on one line.
  EXPECT_EQ(write_json(GraphValue::object(obj), JsonLayout::Pretty),
            "{\n  \"a\": {\n    \"e\": {},\n    \"x\": -1\n  },\n  \"b\": [\n    true,\n    null\n  ],\n"
            "  \"c\": [],\n  \"u\": 18446744073709551615\n}");
  EXPECT_EQ(write_json(GraphValue::object({}), JsonLayout::Pretty), "{}");
}

TEST(GraphValue, CanonicalNumbers) {
  // An integer has one form only, unsigned from 0 up and signed below, so equal numbers compare
  // equal however they were made.
  EXPECT_TRUE(GraphValue::integer(0).is_u64());
  EXPECT_TRUE(GraphValue::integer(-1).is_i64());
  EXPECT_TRUE(GraphValue::integer(std::numeric_limits<std::int64_t>::max()).is_u64());
  // NaN and infinities cannot be held as floats; they turn into null on construction.
  EXPECT_TRUE(GraphValue::floating(std::nan("")).is_null());
  EXPECT_TRUE(GraphValue::floating(-INFINITY).is_null());
  // Tests the sign bit because -0.0 == 0.0 holds, so a plain comparison would not notice a lost
  // sign.
  EXPECT_TRUE(std::signbit(GraphValue::floating(-0.0).as_f64()));
  EXPECT_NE(GraphValue::integer(1), GraphValue::floating(1.0));
  // Keys order by byte: B is 0x42 and comes before a, 0x61, and a prefix comes before the longer
  // key.
  Props p{{"b", {}}, {"B", {}}, {"a", {}}, {"ab", {}}};
  std::string order;
  for (const auto& [k, v] : p) order += k + ",";
  EXPECT_EQ(order, "B,a,ab,b,");
}

TEST(TextGrammar, TrimsUnicodeWhiteSpace) {
  // Only the ends are trimmed; the space between a and b stays.
  EXPECT_EQ(trim_white_space("  a b \t\n"), "a b");
  EXPECT_EQ(trim_white_space("\xc2\xa0"
                             "int"
                             "\xc2\xa0"),
            "int");                                                     // U+00A0
  EXPECT_EQ(trim_white_space("\xe3\x80\x80x\xe2\x80\xaf"), "x");        // U+3000, U+202F
  EXPECT_EQ(trim_white_space("\xe2\x80\x8bx"), "\xe2\x80\x8bx");        // U+200B is not White_Space
  EXPECT_EQ(trim_white_space("\xc2\x85\xe2\x80\x8a\xe1\x9a\x80"), "");  // U+0085 U+200A U+1680
  EXPECT_EQ(trim_white_space(""), "");
  // Malformed bytes are no characters, so never white space: an overlong space, a
  // truncated U+3000 and a lone continuation byte stay.
  EXPECT_EQ(trim_white_space("\xc0\xa0x\xc0\xa0"), "\xc0\xa0x\xc0\xa0");
  EXPECT_EQ(trim_white_space(" x\xe3\x80 "), "x\xe3\x80");
  EXPECT_EQ(trim_white_space("\x85x"), "\x85x");
}

// The whole text must be one optional sign and decimal digits. The lowest value is accepted
// although its digits alone, 9223372036854775808, exceed the int64 maximum, so the range check has
// to take the sign into account.
TEST(TextGrammar, SignedIntegers) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"4 2", std::nullopt},
      {"4.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1_000", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {" 1", std::nullopt},
  };
  for (auto [text, value] : cases) EXPECT_EQ(parse_i64_text(text), value) << text;
}

TEST(TextGrammar, UnsignedIntegers) {
  // A plus sign is allowed even at the maximum; one more, as in the next line, gives no value
  // instead of wrapping to 0.
  EXPECT_EQ(parse_u64_text("+18446744073709551615"), 18446744073709551615ull);
  EXPECT_EQ(parse_u64_text("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_u64_text("-1"), std::nullopt);
  EXPECT_EQ(parse_u64_text("5.0"), std::nullopt);
  EXPECT_EQ(parse_u64_text("0005"), 5u);
}

TEST(TextGrammar, Floats) {
  // Digits may be missing on one side of the point but not on both. 1e-400 is too small for a
  // double and is accepted as 0.0.
  const std::pair<const char*, double> accepted[] = {
      {"1", 1.0},    {"1.", 1.0},     {".5", 0.5},  {"-.5e-3", -0.0005},    {"1E10", 1e10},
      {"+2.5", 2.5}, {"1e-400", 0.0}, {"0.1", 0.1}, {"4.9e-324", 4.9e-324},
  };
  for (auto [text, value] : accepted) {
    auto parsed = parse_float_text(text);
    // Stops the test here on a failed parse, since the next line dereferences the result.
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, value) << text;
  }
  // A number too small for a double still keeps its sign, giving -0.0.
  EXPECT_TRUE(std::signbit(*parse_float_text("-1e-400")));
  // Too large a float becomes infinity, whereas the integer parsers give no value when out of
  // range.
  EXPECT_EQ(*parse_float_text("1e400"), INFINITY);
  EXPECT_EQ(*parse_float_text("-1e400"), -INFINITY);
  EXPECT_EQ(*parse_float_text("inf"), INFINITY);
  EXPECT_EQ(*parse_float_text("-Infinity"), -INFINITY);
  EXPECT_TRUE(std::isnan(*parse_float_text("NaN")));
  EXPECT_TRUE(std::isnan(*parse_float_text("-nan")));
  // An exponent needs digits after it and before it, and text left over after a number, even one
  // space, spoils the whole.
  for (const char* bad : {".", "e5", "1e", "1e+", "1.2.3", "0x1p3", "", "+", "infinit", "1 ", "--1"})
    EXPECT_FALSE(parse_float_text(bad)) << bad;
}

TEST(BackendError, DisplayTexts) {
  const std::pair<BackendError, const char*> cases[] = {
      {BackendError::backend("x"), "backend error: x"},
      {BackendError::mapping("x"), "mapping error: x"},
      {BackendError::not_found(), "not found"},
      {BackendError::constraint("model name cannot be empty"), "constraint violation: model name cannot be empty"},
      {BackendError::tx_closed(), "tx already committed/rolled back"},
      {BackendError::unsupported("x"), "operation not supported by backend: x"},
      {BackendError::cannot_save("x"), "cannot save to file: x"},
      {BackendError::cannot_load("x"), "cannot load from file: x"},
  };
  // The not-found and closed-transaction errors have fixed texts; the others put a prefix for
  // their kind before the message.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}
