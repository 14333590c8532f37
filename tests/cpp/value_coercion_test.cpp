/*
 * Pins down how texts and graph values become typed property values, and which error comes out
 * when they do not. The first tests drive coerce_field_value one type at a time through tables fed
 * to check_coercion. The next ones apply whole property maps to node and relationship models,
 * where the order of the checks decides which single error is reported. The last two compare roads
 * that must agree: a graph value coerced directly against the same value coerced through its text,
 * and a map that is moved in against one that is copied.
 */
#include "runtime/catalog/value_coercion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "base/value/graph_value_text.hpp"

using namespace kiv;

namespace {

// The UTF-8 form of U+00A0, the no-break space. It takes two bytes, neither of them ASCII, so
// trimming only ASCII blanks would leave it in place and the cases built with it would fail.
constexpr const char* kNbsp = "\xC2\xA0";

// Expected outcome of one coercion: a value, or the constraint text.
struct Expect {
  // Empty means the coercion must fail; check_coercion picks its branch by this field alone and
  // then ignores the other one.
  std::optional<GraphValue> value;
  // Holds the message without the "constraint violation: " prefix. It must be set whenever value
  // is empty, because the failing branch appends it to a std::string, which a null pointer does
  // not allow.
  const char* error = nullptr;
};
Expect ok(GraphValue v) { return {std::move(v), nullptr}; }
Expect err(const char* text) { return {std::nullopt, text}; }

// Must return void, since the ASSERT macros leave a function with a plain return. A failed ASSERT
// ends only this call, so the caller's loop still runs the remaining rows. The text is quoted in
// each message because many rows differ only in blanks.
void check_coercion(ValueType type, const std::string& text, const Expect& expected) {
  auto got = coerce_field_value(type, text);
  if (expected.value) {
    ASSERT_TRUE(got) << "'" << text << "': " << got.error().text;
    EXPECT_EQ(*got, *expected.value) << "'" << text << "'";
  } else {
    ASSERT_FALSE(got) << "'" << text << "'";
    // Compares display(), which carries the prefix, while the success branch prints the bare text
    // member.
    EXPECT_EQ(got.error().display(), std::string("constraint violation: ") + expected.error) << "'" << text << "'";
  }
}

// The third member of each field is the required flag: age must be present, name may be left out.
// "pid" names the id and is not one of the fields, which the validation rows rely on.
RuntimeNodeModel person() {
  return {"Person",
          "Person",
          "pid",
          IdType::Int64,
          ModelOrigin::Declared,
          {{"age", ValueType::Int, true}, {"name", ValueType::String, false}}};
}

}  // namespace

TEST(ValueCoercion, ParseValueType) {
  // Case is ignored and outer blanks are trimmed, but blanks inside a word are not: "in t" gives
  // nothing. Longer or shorter spellings such as "integer" and "str" are refused too, so a name
  // has to match in full.
  const std::pair<std::string, std::optional<ValueType>> cases[] = {
      {"string", ValueType::String},
      {"  Int  ", ValueType::Int},
      {"INT", ValueType::Int},
      {"Float", ValueType::Float},
      {"bOOl", ValueType::Bool},
      {std::string(kNbsp) + "int" + kNbsp, ValueType::Int},
      {"\t\nfloat\r", ValueType::Float},
      {"integer", std::nullopt},
      {"str", std::nullopt},
      {"boolean", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"in t", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_value_type(text), expected) << "'" << text << "'";
}

TEST(ValueCoercion, Int) {
  const char* bad = "expected int value";
  // The accepted range is that of a signed 64-bit integer, even though non-negative results use
  // the unsigned form: 9223372036854775807 passes and 9223372036854775808 fails. Leading zeros
  // stay decimal, so "007" is 7, and one sign at most is allowed. Text that merely denotes a whole
  // number, such as "4.0" or "1e3", is an error.
  const std::pair<std::string, Expect> cases[] = {
      {"42", ok(GraphValue::integer(42))},
      {"+42", ok(GraphValue::integer(42))},
      {"+7", ok(GraphValue::unsigned_integer(7))},
      {"-42", ok(GraphValue::integer(-42))},
      {"007", ok(GraphValue::integer(7))},
      {" 42 ", ok(GraphValue::integer(42))},
      {std::string(kNbsp) + "42\t", ok(GraphValue::integer(42))},
      {"-0", ok(GraphValue::unsigned_integer(0))},
      {"9223372036854775807", ok(GraphValue::unsigned_integer(9223372036854775807ULL))},
      {"-9223372036854775808", ok(GraphValue::integer(INT64_MIN))},
      {"9223372036854775808", err(bad)},
      {"-9223372036854775809", err(bad)},
      {"+", err(bad)},
      {"-", err(bad)},
      {"", err(bad)},
      {"4 2", err(bad)},
      {"4.0", err(bad)},
      {"1e3", err(bad)},
      {"1_000", err(bad)},
      {"+-1", err(bad)},
      {"--1", err(bad)},
      {"0x10", err(bad)},
  };
  for (const auto& [text, expected] : cases) check_coercion(ValueType::Int, text, expected);
  // A negative integer keeps the signed form, a non-negative one the unsigned form.
  EXPECT_TRUE(coerce_field_value(ValueType::Int, "-1")->is_i64());
  // The value decides, not the sign character: "-0" parses to zero, which is not negative.
  EXPECT_TRUE(coerce_field_value(ValueType::Int, "-0")->is_u64());
}

TEST(ValueCoercion, Float) {
  const char* bad = "expected float value";
  // Three outcomes need telling apart. Text outside the grammar is an error; text inside it whose
  // value is not finite, such as "nan" or the overflowing "1e400", succeeds with null; and
  // underflow such as "1e-400" succeeds with 0.0. The smallest subnormal, 4.9e-324, must survive
  // and not be flushed to zero.
  const std::pair<std::string, Expect> cases[] = {
      {"1", ok(GraphValue::floating(1.0))},
      {"1.", ok(GraphValue::floating(1.0))},
      {".5", ok(GraphValue::floating(0.5))},
      {"-.5e-3", ok(GraphValue::floating(-0.0005))},
      {"1E10", ok(GraphValue::floating(1e10))},
      {"  2.5  ", ok(GraphValue::floating(2.5))},
      {"+2.5e+2", ok(GraphValue::floating(250.0))},
      {"0.1", ok(GraphValue::floating(0.1))},
      {"inf", ok(GraphValue::null())},
      {"-Infinity", ok(GraphValue::null())},
      {"NaN", ok(GraphValue::null())},
      {"-nan", ok(GraphValue::null())},
      {"1e400", ok(GraphValue::null())},
      {"-1e400", ok(GraphValue::null())},
      {"1e-400", ok(GraphValue::floating(0.0))},
      {"4.9e-324", ok(GraphValue::floating(4.9e-324))},
      {".", err(bad)},
      {"e5", err(bad)},
      {"1e", err(bad)},
      {"1e+", err(bad)},
      {"1.2.3", err(bad)},
      {"0x1p3", err(bad)},
      {"", err(bad)},
      {"infinite", err(bad)},
      {"1 0", err(bad)},
      {"++1", err(bad)},
  };
  for (const auto& [text, expected] : cases) check_coercion(ValueType::Float, text, expected);
  // A whole float stays a float: 1.0 is not the integer 1.
  EXPECT_TRUE(coerce_field_value(ValueType::Float, "1")->is_f64());
  auto neg_zero = coerce_field_value(ValueType::Float, "-0");
  ASSERT_TRUE(neg_zero && neg_zero->is_f64());
  // Reads the sign bit because -0.0 == 0.0 holds for doubles, so a plain comparison would not
  // notice a lost sign.
  EXPECT_TRUE(std::signbit(neg_zero->as_f64()));
}

TEST(ValueCoercion, BoolAndString) {
  const char* bad = "expected bool value (true/false)";
  const std::pair<std::string, Expect> bools[] = {
      {"TRUE", ok(GraphValue::boolean(true))},
      {"  False  ", ok(GraphValue::boolean(false))},
      {"tRuE", ok(GraphValue::boolean(true))},
      {"1", err(bad)},
      {"yes", err(bad)},
      {"t", err(bad)},
      {"", err(bad)},
  };
  for (const auto& [text, expected] : bools) check_coercion(ValueType::Bool, text, expected);
  // Strings are the one type whose blanks are data, so nothing is trimmed.
  check_coercion(ValueType::String, "  spaced  ", ok(GraphValue::string("  spaced  ")));
  // An empty text is a valid string, whereas the Int, Float and Bool tables list it as an error.
  check_coercion(ValueType::String, "", ok(GraphValue::string("")));
}

TEST(ValueCoercion, ValidateNodeProps) {
  struct Case {
    TextProps props;
    // Set on rows that must validate, with error null; empty on rows that must fail, with error
    // holding the unprefixed message.
    std::optional<Props> typed;
    const char* error;
  };
  const Case cases[] = {
      {{{"name", "y"}}, std::nullopt, "missing required field 'age'"},
      {{{"age", "x"}, {"name", "y"}}, std::nullopt, "expected int value"},
      {{{"age", "1"}, {"zzz", "1"}}, std::nullopt, "unknown field 'zzz' for model 'Person'"},
      // Unknown keys win over bad values and missing fields; the smallest is reported.
      {{{"b", "1"}, {"a", "1"}}, std::nullopt, "unknown field 'a' for model 'Person'"},
      {{{"age", "bad"}, {"zz", "1"}}, std::nullopt, "unknown field 'zz' for model 'Person'"},
      // The id field and "id" are not fields.
      {{{"age", "1"}, {"pid", "1"}}, std::nullopt, "unknown field 'pid' for model 'Person'"},
      {{{"age", "1"}, {"id", "1"}}, std::nullopt, "unknown field 'id' for model 'Person'"},
      {{{"Age", "1"}}, std::nullopt, "unknown field 'Age' for model 'Person'"},
      {{{"age", "1"}}, Props{{"age", GraphValue::integer(1)}}, nullptr},
      {{{"age", " 7 "}, {"name", " Ann "}},
       Props{{"age", GraphValue::integer(7)}, {"name", GraphValue::string(" Ann ")}},
       nullptr},
  };
  const RuntimeNodeModel model = person();
  for (const Case& c : cases) {
    auto got = validate_node_props(model, c.props);
    if (c.typed) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(*got, *c.typed);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), std::string("constraint violation: ") + c.error);
    }
  }
}

TEST(ValueCoercion, ValidateFieldOrderAndOptionalFields) {
  // The first field in declaration order that is malformed or missing decides.
  RuntimeNodeModel model{"Item",
                         "Item",
                         "key",
                         IdType::Int64,
                         ModelOrigin::Declared,
                         {{"z", ValueType::Bool, false}, {"b", ValueType::Int, true}, {"a", ValueType::Float, true}}};
  // Both b and a are missing here. The report names b, which is declared first, although a would
  // come first by name.
  auto missing = validate_node_props(model, {{"z", "true"}});
  EXPECT_EQ(missing.error().text, "missing required field 'b'");
  // The malformed z is declared before the missing b, so its value error wins; missing fields are
  // not looked for in a separate earlier pass.
  auto malformed_first = validate_node_props(model, {{"z", "maybe"}});
  EXPECT_EQ(malformed_first.error().text, "expected bool value (true/false)");
  // z is absent as well but optional, so it is passed over and b is the first to fail.
  auto empty = validate_node_props(model, {});
  EXPECT_EQ(empty.error().text, "missing required field 'b'");

  RuntimeNodeModel all_optional{"Opt",
                                "Opt",
                                "key",
                                IdType::Int64,
                                ModelOrigin::Declared,
                                {{"a", ValueType::Int, false}, {"b", ValueType::Float, false}}};
  auto none = validate_node_props(all_optional, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // A non-finite float is stored as null; an absent optional field has no entry at all.
  auto with_nan = validate_node_props(all_optional, {{"b", "nan"}});
  ASSERT_TRUE(with_nan);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(*with_nan, (Props{{"b", GraphValue::null()}}));

  // With no fields declared, an empty map validates and any key at all is unknown.
  RuntimeNodeModel bare{"Bare", "Bare", "key", IdType::Int64, ModelOrigin::Declared, {}};
  EXPECT_TRUE(validate_node_props(bare, {}));
  EXPECT_EQ(validate_node_props(bare, {{"x", "1"}}).error().text, "unknown field 'x' for model 'Bare'");
}

TEST(ValueCoercion, ValidateRelProps) {
  RuntimeRelModel link{"Knows",
                       "Knows",
                       "Person",
                       "Person",
                       "kid",
                       IdType::Int64,
                       ModelOrigin::Declared,
                       {{"since", ValueType::Int, true}}};
  // The valid since value does not help: one unknown key fails the whole map. The wording says
  // "relationship model" where the node version says "model".
  EXPECT_EQ(validate_rel_props(link, {{"weight", "1"}, {"since", "2"}}).error().display(),
            "constraint violation: unknown field 'weight' for relationship model 'Knows'");
  EXPECT_EQ(validate_rel_props(link, {}).error().display(), "constraint violation: missing required field 'since'");
  auto typed = validate_rel_props(link, {{"since", "-3"}});
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, (Props{{"since", GraphValue::integer(-3)}}));
}

TEST(ValueCoercion, GraphValueGivesWhatItsTextGives) {
  // The shortcut that skips the text must agree with the text road for every type and
  // every kind of scalar, at the edges of the integer ranges too.
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // Each row must have a text, because the loop dereferences value_to_graph_text without a check;
  // null has none and so cannot be added here. The two unsigned rows start one above the signed
  // maximum, where Int coercion has to fail on both roads.
  const GraphValue values[] = {GraphValue::string(""),
                               GraphValue::string(" 7 "),
                               GraphValue::string("true"),
                               GraphValue::string("x y"),
                               GraphValue::integer(0),
                               GraphValue::integer(-1),
                               GraphValue::integer(min),
                               GraphValue::integer(min + 1),
                               GraphValue::integer(max),
                               GraphValue::unsigned_integer(static_cast<std::uint64_t>(max) + 1),
                               GraphValue::unsigned_integer(std::numeric_limits<std::uint64_t>::max()),
                               GraphValue::floating(1.0),
                               GraphValue::floating(-0.0),
                               GraphValue::floating(1e300),
                               GraphValue::floating(0.1),
                               GraphValue::boolean(true),
                               GraphValue::boolean(false)};
  // Every value meets every type, matching or not: 17 values by 4 types make 68 comparisons.
  for (const ValueType type : {ValueType::String, ValueType::Int, ValueType::Float, ValueType::Bool}) {
    for (const GraphValue& value : values) {
      const auto via_text = coerce_field_value(type, *value_to_graph_text(value));
      const auto direct = coerce_field_graph_value(type, value);
      // Stops the test on a mismatch, since the branches below read the same side, value or error,
      // from both results.
      ASSERT_EQ(direct.has_value(), via_text.has_value()) << *value_to_graph_text(value);
      if (direct) {
        EXPECT_EQ(*direct, *via_text) << *value_to_graph_text(value);
      } else {
        EXPECT_EQ(direct.error().display(), via_text.error().display());
      }
    }
  }
  // The unknown field is reported before any value, as for texts.
  const RuntimeNodeModel model{"P", "P", "pid", IdType::Int64, ModelOrigin::Declared,
                               {{"n", ValueType::Int, true}, {"s", ValueType::String, false}}};
  EXPECT_EQ(validate_node_values(model, {{"n", GraphValue::string("x")}, {"zz", GraphValue::integer(1)}})
                .error()
                .display(),
            "constraint violation: unknown field 'zz' for model 'P'");
  EXPECT_EQ(validate_node_values(model, {{"s", GraphValue::string("x")}}).error().display(),
            "constraint violation: missing required field 'n'");
  // Values cross types through their text: the string " 5" is trimmed and parsed to the integer 5,
  // and the integer 3 becomes the string "3".
  EXPECT_EQ(*validate_node_values(model, {{"n", GraphValue::string(" 5")}, {"s", GraphValue::integer(3)}}),
            (Props{{"n", GraphValue::integer(5)}, {"s", GraphValue::string("3")}}));
}

// Values given away are validated in their own map with the same results and the same
// errors as values that are copied.
TEST(ValueCoercion, NodeValuesGivenAwayMatchCopiedOnes) {
  const RuntimeNodeModel model{"P", "P", "pid", IdType::Int64, ModelOrigin::Declared,
                               {{"n", ValueType::Int, true}, {"s", ValueType::String, false},
                                {"f", ValueType::Float, false}, {"b", ValueType::Bool, false}}};
  // The rows carry no expected result; they only have to cover both outcomes, with values that
  // already fit, values that need converting, and each kind of failure.
  const std::vector<GraphObject> cases = {
      {{"n", GraphValue::integer(5)}},
      {{"n", GraphValue::string(" 5")}, {"s", GraphValue::integer(3)}, {"f", GraphValue::integer(1)}},
      {{"n", GraphValue::integer(-7)}, {"f", GraphValue::floating(-0.0)}, {"b", GraphValue::string("TRUE")}},
      {{"n", GraphValue::integer(1)}, {"s", GraphValue::string(std::string(40, 'x'))}, {"b", GraphValue::boolean(false)}},
      {{"n", GraphValue::floating(1.0)}},
      {{"n", GraphValue::string("x")}, {"zz", GraphValue::integer(1)}},
      {{"s", GraphValue::string("x")}},
      {{"n", GraphValue::integer(2)}, {"b", GraphValue::integer(2)}},
      {},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto copied = validate_node_values(model, cases[i]);
    // The table is const, so moving straight from a row would yield a const rvalue that cannot be
    // given away. A separate mutable copy makes the move real and leaves the row intact for
    // messages.
    GraphObject given = cases[i];
    const auto in_place = validate_node_values(model, std::move(given));
    ASSERT_EQ(copied.has_value(), in_place.has_value()) << i;
    if (copied) {
      EXPECT_EQ(*copied, *in_place) << i;
    } else {
      EXPECT_EQ(copied.error().display(), in_place.error().display()) << i;
    }
  }
}
