#include "backend/inmemory/value_key.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace kiv;
using namespace std::string_literals;

namespace {

ValueKey key(const GraphValue& v) { return *ValueKey::of(v); }

}  // namespace

// Strings sit in the key up to eight bytes and in their own buffer beyond; the order is
// the bytes' order (unsigned) whichever way a string is held, and a prefix comes first.
TEST(ValueKeyLayout, StringsOrderByBytesWhereverTheyAreHeld) {
  const std::vector<std::string> ordered = {
      ""s,         "\0"s,      "a"s,         "abcdefgh"s, "abcdefgh\0"s, "abcdefghi"s,
      "abcdefgi"s, "b"s,       std::string(40, 'b'),      "\x7f"s,       "\xc3\xa9"s,
  };
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    const ValueKey a = key(GraphValue::string(ordered[i]));
    const ValueKey b = key(GraphValue::string(ordered[i + 1]));
    EXPECT_LT(a, b) << i;
    EXPECT_NE(a, b) << i;
  }
  for (const std::string& s : ordered) {
    const ValueKey k = key(GraphValue::string(s));
    EXPECT_EQ(k.kind(), ValueKey::Kind::String);
    EXPECT_EQ(k.text(), s);
    EXPECT_EQ(k, key(GraphValue::string(s)));
  }
  // A string key is never equal to a number whose payload word has the same bits.
  EXPECT_NE(key(GraphValue::string("")), key(GraphValue::integer(0)));
  EXPECT_LT(key(GraphValue::floating(-1.0)), key(GraphValue::string("")));
}

// A viewed key borrows a long string from its value; copies own their bytes and outlive
// the value, moves keep what they move.
TEST(ValueKeyLayout, ViewsBorrowAndCopiesOwn) {
  const std::string long_text(100, 'x');
  std::vector<ValueKey> kept;
  {
    GraphValue value = GraphValue::string(long_text);
    const auto viewed = ValueKey::view(value);
    ASSERT_TRUE(viewed.has_value());
    EXPECT_EQ(viewed->text().data(), value.as_string().data());
    EXPECT_EQ(*viewed, key(value));
    kept.push_back(*viewed);  // a copy: owns its bytes
    EXPECT_NE(kept.back().text().data(), value.as_string().data());
    ValueKey moved = key(value);
    ValueKey target = key(GraphValue::integer(3));
    target = std::move(moved);
    kept.push_back(target);
    ValueKey assigned = key(GraphValue::string("short"));
    assigned = kept.front();
    kept.push_back(std::move(assigned));
    value = GraphValue::string(std::string(100, 'y'));  // the viewed bytes are gone
  }
  for (const ValueKey& k : kept) EXPECT_EQ(k.text(), long_text);
  EXPECT_FALSE(ValueKey::view(GraphValue::array({})).has_value());
  EXPECT_FALSE(ValueKey::view(GraphValue::object({})).has_value());
}

// Scalar kinds keep their identities: 1 and 1.0, 0.0 and -0.0, true and 1 are apart;
// signed integers order numerically and before the unsigned ones above their range.
TEST(ValueKeyLayout, ScalarKindsStayApart) {
  EXPECT_NE(key(GraphValue::integer(1)), key(GraphValue::floating(1.0)));
  EXPECT_NE(key(GraphValue::floating(0.0)), key(GraphValue::floating(-0.0)));
  EXPECT_NE(key(GraphValue::boolean(true)), key(GraphValue::integer(1)));
  EXPECT_LT(key(GraphValue::integer(-2)), key(GraphValue::integer(-1)));
  EXPECT_LT(key(GraphValue::integer(-1)), key(GraphValue::integer(0)));
  EXPECT_EQ(key(GraphValue::integer(5)).kind(), ValueKey::Kind::Int);
  EXPECT_EQ(key(GraphValue::unsigned_integer(~std::uint64_t{0})).kind(), ValueKey::Kind::UInt);
  EXPECT_EQ(key(GraphValue::null()), key(GraphValue::null()));
  EXPECT_EQ(sizeof(ValueKey), 16u);
}
