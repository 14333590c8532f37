/*
 * Pins down how JSON text becomes values, which inputs are refused, and the exact wording and
 * position of the errors. The first group of tests parses whole texts into a GraphValue. The later
 * ones run typed readers for integers, strings, records, id maps and named variants over a
 * JsonSource, which is either a text reader or a GraphValueSource walking a value already in
 * memory. Both sources go through the same reader functions, so several tests compare their
 * messages; errors from memory have no position, and some faults are worded differently there.
 */
#include "base/json/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "backend/persisted/graph_value_source.hpp"
#include "base/json/json_record.hpp"
#include "base/json/json_writer.hpp"

using namespace kiv;

namespace {

// Success comes back as "<ok>", so an input that is accepted by mistake shows up as a plain text
// mismatch instead of a read of an error that does not exist.
std::string read_error(std::string_view text) {
  auto v = parse_json_value(text);
  return v ? std::string("<ok>") : v.error().message;
}

// nested(2) gives "[[]]": the innermost array is empty, so depth equals the number of opening
// brackets.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(JsonReader, ValuesKeepTheirKind) {
  // A number without fraction or exponent stays an integer while it fits 64 bits, signed if
  // negative and unsigned otherwise; one step beyond either end it becomes the nearest float. Too
  // small a magnitude, as in 1e-400, rounds to zero without an error. A repeated key keeps its
  // last value, so b ends as 3. The escape row needs an explicit length of 10 (2 + 3 + 4 + 1
  // bytes) because its last character is NUL.
  const std::pair<const char*, GraphValue> cases[] = {
      {"null", GraphValue::null()},
      {" true ", GraphValue::boolean(true)},
      {"\t\r\nfalse", GraphValue::boolean(false)},
      {"0", GraphValue::unsigned_integer(0)},
      {"-0", GraphValue::unsigned_integer(0)},
      {"18446744073709551615", GraphValue::unsigned_integer(18446744073709551615ull)},
      {"-1", GraphValue::integer(-1)},
      {"-9223372036854775808", GraphValue::integer(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", GraphValue::floating(-9223372036854775808.0)},
      {"18446744073709551616", GraphValue::floating(18446744073709551616.0)},
      {"1.0", GraphValue::floating(1.0)},
      {"1e0", GraphValue::floating(1.0)},
      {"-0.0", GraphValue::floating(-0.0)},
      {"2.5E-3", GraphValue::floating(0.0025)},
      {"1e-400", GraphValue::floating(0.0)},
      {"0.30000000000000004", GraphValue::floating(0.1 + 0.2)},
      {"\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"", GraphValue::string("a\"b\\c/d\b\f\n\r\t")},
      {"\"\\u00e9\\u20AC\\ud83d\\ude00\\u0000\"",
       GraphValue::string(std::string("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0", 10))},
      {"\"caf\xC3\xA9\"", GraphValue::string("caf\xC3\xA9")},
      {"[]", GraphValue::array({})},
      {"[1, [\"x\"], {}]", GraphValue::array({GraphValue::integer(1), GraphValue::array({GraphValue::string("x")}),
                                              GraphValue::object({})})},
      {"{\"b\": 1, \"a\": 2, \"b\": 3}",
       GraphValue::object({{"a", GraphValue::integer(2)}, {"b", GraphValue::integer(3)}})},
  };
  for (const auto& [text, expected] : cases) {
    auto v = parse_json_value(text);
    // This must stop the test on failure, since the next line dereferences the result.
    ASSERT_TRUE(v) << text << ": " << v.error().display();
    EXPECT_EQ(*v, expected) << text;
  }
  // -0.0 is a float with its sign; -0 is the unsigned zero.
  EXPECT_TRUE(std::signbit(parse_json_value("-0.0")->as_f64()));
}

TEST(JsonReader, SyntaxErrors) {
  // Input that ends too early and input that goes wrong are told apart: "tru" runs out of text,
  // while "nul1" has a wrong character where the last letter belongs. The same split holds for
  // "1." against "1.e5". The last three rows are malformed UTF-8: a lead byte without its
  // continuation, an encoded surrogate, and an overlong form of the slash.
  const std::pair<const char*, const char*> cases[] = {
      {"", "EOF while parsing a value"},
      {"   ", "EOF while parsing a value"},
      {"[", "EOF while parsing a list"},
      {"[1,", "EOF while parsing a value"},
      {"{", "EOF while parsing an object"},
      {"{\"a\"", "EOF while parsing an object"},
      {"{\"a\":", "EOF while parsing a value"},
      {"\"abc", "EOF while parsing a string"},
      {"{} x", "trailing characters"},
      {"1 2", "trailing characters"},
      {"[1,]", "trailing comma"},
      {"{\"a\":1,}", "trailing comma"},
      {"[1 2]", "expected `,` or `]`"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`"},
      {"{\"a\" 1}", "expected `:`"},
      {"{1:2}", "key must be a string"},
      {"{'a':1}", "key must be a string"},
      {"'a'", "expected value"},
      {"NaN", "expected value"},
      {"Infinity", "expected value"},
      {"+1", "expected value"},
      {"\xEF\xBB\xBF{}", "expected value"},
      {"// c\n{}", "expected value"},
      {"[,1]", "expected value"},
      {"tru", "EOF while parsing a value"},
      {"nul1", "expected ident"},
      {"True", "expected value"},
      {"01", "invalid number"},
      {"-", "EOF while parsing a value"},
      {"-a", "invalid number"},
      {"1.", "EOF while parsing a value"},
      {"1.e5", "invalid number"},
      {"1e", "EOF while parsing a value"},
      {"1e+x", "invalid number"},
      {".5", "expected value"},
      {"1e400", "number out of range"},
      {"-1.5e309", "number out of range"},
      {"\"\\x\"", "invalid escape"},
      {"\"\\u12g4\"", "invalid escape"},
      {"\"\\u12", "EOF while parsing a string"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape"},
      {"\"\\ud800x\"", "unexpected end of hex escape"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\"\xC3\x28\"", "invalid unicode code point"},
      {"\"\xED\xA0\x80\"", "invalid unicode code point"},
      {"\"\xC0\xAF\"", "invalid unicode code point"},
  };
  for (auto [text, message] : cases) EXPECT_EQ(read_error(text), message) << text;
}

TEST(JsonReader, NumberTooLargeForAFloat) {
  // 400 nines are close to 1e400, beyond the largest double of about 1.8e308, so falling back from
  // integer to float does not help.
  EXPECT_EQ(read_error(std::string(400, '9')), "number out of range");
  // With a zero mantissa the result is zero whatever the exponent, even one that would itself
  // overflow a 64-bit integer.
  EXPECT_EQ(*parse_json_value("0e99999999999999999999"), GraphValue::floating(0.0));
}

TEST(JsonReader, NestingLimit) {
  // 127 open containers are the most that is accepted; the 128th is refused on opening. Objects
  // count in the same way as arrays, as the next text with 128 nested objects shows.
  EXPECT_TRUE(parse_json_value(nested(127)));
  EXPECT_EQ(read_error(nested(128)), "recursion limit exceeded");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_EQ(read_error(objects), "recursion limit exceeded");
  // Skipped values count too.
  std::string skipped = "{\"unknown\":" + nested(127) + "}";
  // The record has no known fields, so "unknown" is skipped. The outer object plus 127 arrays
  // makes 128 levels, which shows that skipping does not get round the limit.
  auto r = read_json_text(skipped, [](JsonSource& s) {
    return read_json_record(s, {"struct R", {}}, [](JsonSource&, std::size_t) -> JsonStatus { return {}; });
  });
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(JsonReader, ErrorPositions) {
  // Lines count from 1, and the column is the number of bytes of that line read so far, including
  // the offending one. Empty input therefore gives column 0, and the tab is the fifth byte after
  // the bracket, the quote, a and b.
  const std::tuple<const char*, std::size_t, std::size_t> cases[] = {
      {"", 1, 0},
      {"[", 1, 1},
      {"{}\n  x", 2, 3},
      {"[1,\n2,\n]", 3, 1},
      {"[\"ab\tcd\"]", 1, 5},  // the tab inside the string
  };
  for (auto [text, line, column] : cases) {
    auto v = parse_json_value(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().position, (JsonPosition{line, column})) << text << ": " << v.error().display();
  }
  EXPECT_EQ(parse_json_value("{} x").error().display(), "trailing characters at line 1 column 4");
}

TEST(JsonReader, WriterOutputReadsBackEqual) {
  // The string mixes characters that JSON must escape (quote, backslash, tab, 0x01) with a slash
  // and a two-byte letter that may stand as they are.
  GraphObject inner{{"q", GraphValue::string("a\"b\\\t\x01/\xC3\xA9")}, {"n", GraphValue::null()}};
  GraphValue value = GraphValue::object({
      {"floats",
       GraphValue::array({GraphValue::floating(1.0), GraphValue::floating(1e16), GraphValue::floating(1e15),
                          GraphValue::floating(0.00001), GraphValue::floating(1e-6), GraphValue::floating(-0.0),
                          GraphValue::floating(1.5e-7), GraphValue::floating(2.5e300)})},
      {"ints",
       GraphValue::array({GraphValue::unsigned_integer(18446744073709551615ull),
                          GraphValue::integer(std::numeric_limits<std::int64_t>::min()), GraphValue::integer(0)})},
      {"inner", GraphValue::object(inner)},
      {"empty", GraphValue::array({})},
  });
  // Layout may change only the whitespace. Whole floats are the delicate part: 1.0 written as a
  // bare 1 would come back as an integer.
  for (auto layout : {JsonLayout::Pretty, JsonLayout::Compact}) {
    auto back = parse_json_value(write_json(value, layout));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(*back, value);
    // Element 5 is the -0.0. Its sign is read directly, so the check does not depend on how
    // GraphValue compares the two zeros.
    EXPECT_TRUE(std::signbit(back->as_object().at("floats").as_array()[5].as_f64()));
  }
}

TEST(JsonReader, NumberTokenKeepsItsText) {
  // The calls follow the text: open the array, ask for an element, read it, close the array, then
  // finish, which accepts the trailing space. Calling next_element moves to the element without
  // reading its value.
  JsonTextReader r(" [1e0] ");
  ASSERT_TRUE(r.begin_array());
  ASSERT_TRUE(*r.next_element());
  auto token = r.read_number_token();
  ASSERT_TRUE(token);
  // The token keeps the spelling of the source beside the parsed value; from the value alone 1e0
  // and 1.0 could not be told apart.
  EXPECT_EQ(token->text, "1e0");
  EXPECT_EQ(token->value, GraphValue::floating(1.0));
  EXPECT_TRUE(r.end_array());
  EXPECT_TRUE(r.finish());
}

TEST(JsonRecordFields, Integers) {
  // Whole floats are refused too, and the message prints the parsed value, so 1e0 is reported as
  // 1.0. Size decides between two errors: 9223372036854775808 still fits an unsigned integer and
  // is an invalid value, while 18446744073709551616 has already become a float and is an invalid
  // type.
  const std::pair<const char*, const char*> cases[] = {
      {"1.0", "invalid type: floating point `1.0`, expected i64"},
      {"1e0", "invalid type: floating point `1.0`, expected i64"},
      {"1e20", "invalid type: floating point `1e20`, expected i64"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {"\"abc\"", "invalid type: string \"abc\", expected i64"},
      {"true", "invalid type: boolean `true`, expected i64"},
      {"null", "invalid type: null, expected i64"},
      {"[1]", "invalid type: sequence, expected i64"},
      {"{}", "invalid type: map, expected i64"},
      {"x", "expected value"},
  };
  for (auto [text, message] : cases) {
    auto v = read_json_text(text, read_json_i64);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().message, message) << text;
    // The same value in memory gives the same message, without a position.
    if (auto value = parse_json_value(text)) {
      GraphValueSource src(*value);
      auto m = read_json_i64(src);
      ASSERT_FALSE(m) << text;
      EXPECT_EQ(m.error(), (JsonReadError{message, std::nullopt})) << text;
    }
  }
  EXPECT_EQ(*read_json_text("-9223372036854775808", read_json_i64), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(*read_json_text("9223372036854775807", read_json_i64), std::numeric_limits<std::int64_t>::max());

  EXPECT_EQ(*read_json_text("4294967295", read_json_u32), 4294967295u);
  // One above the 32-bit maximum, and any sign problem such as -1, is an invalid value because the
  // kind is still integer; 2.5 is an invalid type.
  EXPECT_EQ(read_json_text("4294967296", read_json_u32).error().message,
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_json_text("-1", read_json_u32).error().message, "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_json_text("2.5", read_json_u32).error().message, "invalid type: floating point `2.5`, expected u32");
}

TEST(JsonRecordFields, FoundTexts) {
  EXPECT_EQ(read_json_text("5", read_json_string).error().message, "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_json_text("-1.5", read_json_bool).error().message,
            "invalid type: floating point `-1.5`, expected a boolean");
  // Quotes, backslashes and control characters are escaped, and so are the no-break space (U+00A0)
  // and the combining accent (U+0301), which would be hard to see in a message. The ordinary space
  // and the accented letter stay as they are.
  EXPECT_EQ(found_string_text("q\"b\\t\tr\rn\n\x01\x7f \xC2\xA0\xC3\xA9\xCC\x81"),
            "string \"q\\\"b\\\\t\\tr\\rn\\n\\u{1}\\u{7f} \\u{a0}\xC3\xA9\\u{301}\"");
  EXPECT_EQ(found_string_text(std::string("\0", 1)), "string \"\\0\"");
  // A whole float keeps its ".0", so the message cannot be mistaken for one about the integer 3.
  EXPECT_EQ(found_text(GraphValue::floating(3.0)), "floating point `3.0`");
  EXPECT_EQ(found_text(GraphValue::floating(1.5e-7)), "floating point `1.5e-7`");
  EXPECT_EQ(found_text(GraphValue::integer(-3)), "integer `-3`");
}

TEST(JsonRecordFields, UnknownVariantMessages) {
  // The wording depends on the number of names: one stands alone, two are joined by "or", and four
  // become a list after "one of".
  const std::string_view two[] = {"Int64", "Uuid"};
  const std::string_view four[] = {"String", "Int", "Float", "Bool"};
  EXPECT_EQ(unknown_variant_message("x", two), "unknown variant `x`, expected `Int64` or `Uuid`");
  EXPECT_EQ(unknown_variant_message("x", four),
            "unknown variant `x`, expected one of `String`, `Int`, `Float`, `Bool`");
  EXPECT_EQ(unknown_variant_message("x", std::span(two).first(1)), "unknown variant `x`, expected `Int64`");
}

TEST(JsonRecordFields, IdKeyedMaps) {
  auto read_keys = [](std::string_view text) -> JsonResult<std::vector<std::int64_t>> {
    return read_json_text(text, [](JsonSource& src) -> JsonResult<std::vector<std::int64_t>> {
      std::vector<std::int64_t> keys;
      // The callback gets the key already converted and has to consume the value that follows;
      // skip_value does so here, leaving the source at the next member.
      auto s = read_json_id_map(src, [&](JsonSource& s, std::int64_t id) -> JsonStatus {
        keys.push_back(id);
        return s.skip_value();
      });
      // The status and the key list are different result types, so the error is wrapped again to
      // pass it on.
      if (!s) return std::unexpected(s.error());
      return keys;
    });
  };
  // Keys arrive in the order of the text, not sorted by number.
  EXPECT_EQ(*read_keys("{\"-1\": 0, \"10\": 0, \"1\": 0}"), (std::vector<std::int64_t>{-1, 10, 1}));
  // A key must be exactly one JSON number between the quotes. A leading space or plus sign fails
  // before a number starts, whereas in "1 " the number 1 is read and then the closing quote is
  // missing. Range and type rules are those of read_json_i64.
  const std::pair<const char*, const char*> bad[] = {
      {"{\"01\": 0}", "invalid number"},
      {"{\"+1\": 0}", "invalid value: expected key to be a number in quotes"},
      {"{\" 1\": 0}", "invalid value: expected key to be a number in quotes"},
      {"{\"1 \": 0}", "expected `\"`"},
      {"{\"1.0\": 0}", "invalid type: floating point `1.0`, expected i64"},
      {"{\"9223372036854775808\": 0}", "invalid value: integer `9223372036854775808`, expected i64"},
      {"[]", "invalid type: sequence, expected a map"},
  };
  for (auto [text, message] : bad) EXPECT_EQ(read_keys(text).error().message, message) << text;
}

TEST(GraphValueSource, ExtraElementsAndEnumerations) {
  const std::string_view names[] = {"summary", "detailed"};
  GraphValue three = GraphValue::array({GraphValue::integer(1), GraphValue::integer(2), GraphValue::integer(3)});
  const JsonFieldSpec fields[] = {{"a"}, {"b"}};
  // The same reader serves all sources below; it has two fields and skips their values, so only
  // the number of elements can cause an error.
  auto read_pair = [&](JsonSource& src) {
    return read_json_record(src, {"struct P", fields}, [](JsonSource& s, std::size_t) { return s.skip_value(); });
  };
  // A value in memory knows its length, so three elements for two fields are reported as a length,
  // worded according to the ExtraElements mode. The text reader sees only what follows the second
  // element, hence the syntax messages further down.
  GraphValueSource direct(three);
  EXPECT_EQ(read_pair(direct).error().message, "invalid length 3, expected fewer elements in array");
  GraphValueSource copy(three, GraphValueSource::ExtraElements::ElementsInSequence);
  EXPECT_EQ(read_pair(copy).error().message, "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(read_json_text("[1,2,3]", read_pair).error().message, "trailing characters");
  EXPECT_EQ(read_json_text("[1,2,]", read_pair).error().message, "trailing comma");

  // A variant is either its bare name or an object whose single key is the name and whose value is
  // null. Names are case-sensitive, and an empty object fails before any name is looked up.
  const std::pair<GraphValue, const char*> cases[] = {
      {GraphValue::string("Summary"), "unknown variant `Summary`, expected `summary` or `detailed`"},
      {GraphValue::integer(0), "invalid type: integer `0`, expected string or map"},
      {GraphValue::object({}), "invalid value: map, expected map with a single key"},
      {GraphValue::object({{"detailed", GraphValue::integer(1)}}), "invalid type: integer `1`, expected unit"},
      {GraphValue::object({{"x", GraphValue::null()}}), "unknown variant `x`, expected `summary` or `detailed`"},
  };
  for (const auto& [value, message] : cases) {
    GraphValueSource src(value);
    EXPECT_EQ(read_json_variant(src, names).error().message, message);
  }
  GraphValue detailed = GraphValue::object({{"detailed", GraphValue::null()}});
  GraphValueSource src(detailed);
  // The result is the position in names, so "detailed" gives 1.
  EXPECT_EQ(*read_json_variant(src, names), 1u);
}
