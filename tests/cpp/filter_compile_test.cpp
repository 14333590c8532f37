/*
 * Pins down how text filters become typed ones and how those are then tested against a row.
 * Compiling looks each field up in a node or link model and turns the text into a value of the
 * field's declared type, or stops with a constraint error. Matching takes compiled filters and a
 * row's properties and asks whether all the filters hold. The tests share only two constant
 * models, so they can run in any order.
 */
#include "runtime/session/filter_compile.hpp"

#include <gtest/gtest.h>

#include "test_values.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

std::string constraint(const std::string& text) { return constraint_text(text); }

const RuntimeNodeModel kPerson{"Person",
                               "PersonLabel",
                               "user_id",
                               IdType::Int64,
                               ModelOrigin::Declared,
                               {{"name", ValueType::String, true},
                                {"age", ValueType::Int, false},
                                {"score", ValueType::Float, false},
                                {"active", ValueType::Bool, false}}};
const RuntimeRelModel kKnows{"Knows",
                             "KNOWS",
                             "Person",
                             "Person",
                             "kid",
                             IdType::Int64,
                             ModelOrigin::Declared,
                             {{"since", ValueType::Int, false}}};

}  // namespace

TEST(FilterCompile, CoercesByFieldType) {
  // The field's type decides how the text is read: " 7 " is trimmed to the integer 7, "2" becomes
  // 2.0 because score is a float, and "TRUE" reads as true even in upper case. A string field
  // keeps its spaces, since they are part of what Contains has to find.
  auto compiled = compile_node_filters({{"age", " 7 ", FilterOp::Gt},
                                        {"score", "2", FilterOp::Eq},
                                        {"score", "inf", FilterOp::Ne},
                                        {"active", "TRUE", FilterOp::Eq},
                                        {"name", " a ", FilterOp::Contains}},
                                       kPerson);
  ASSERT_TRUE(compiled) << compiled.error().display();
  // Infinity text is not an error: it becomes null, and its filter keeps its place in the list.
  const std::vector<CompiledFilter> expected = {{"age", FilterOp::Gt, num(7)},
                                                {"score", FilterOp::Eq, flt(2.0)},
                                                {"score", FilterOp::Ne, GraphValue::null()},
                                                {"active", FilterOp::Eq, GraphValue::boolean(true)},
                                                {"name", FilterOp::Contains, str(" a ")}};
  EXPECT_EQ(*compiled, expected);
}

TEST(FilterCompile, Errors) {
  // Both id and user_id are refused, although user_id is the model's id property: only the listed
  // properties count as filter fields. Bool text is narrow as well, so "yes" is an error and not
  // true.
  const std::pair<std::vector<TextFilter>, std::string> node_cases[] = {
      {{{"nick", "x", FilterOp::Eq}}, constraint("unknown field 'nick' for model 'Person'")},
      {{{"id", "1", FilterOp::Eq}}, constraint("unknown field 'id' for model 'Person'")},
      {{{"user_id", "1", FilterOp::Eq}}, constraint("unknown field 'user_id' for model 'Person'")},
      {{{"age", "abc", FilterOp::Eq}}, constraint("expected int value")},
      {{{"score", "x", FilterOp::Eq}}, constraint("expected float value")},
      {{{"active", "yes", FilterOp::Eq}}, constraint("expected bool value (true/false)")},
      // The first failing filter decides.
      {{{"age", "abc", FilterOp::Eq}, {"nick", "x", FilterOp::Eq}}, constraint("expected int value")},
  };
  for (const auto& [filters, message] : node_cases) {
    auto r = compile_node_filters(filters, kPerson);
    ASSERT_FALSE(r) << message;
    EXPECT_EQ(r.error().display(), message);
  }
  // The endpoints of a link are not filter fields either, and the message says link where the node
  // one says model.
  auto link = compile_link_filters({{"from", "1", FilterOp::Eq}}, kKnows);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().display(), constraint("unknown field 'from' for link 'Knows'"));
  EXPECT_TRUE(compile_link_filters({{"since", "2", FilterOp::Le}}, kKnows));
}

TEST(FilterCompile, RowMatching) {
  struct Case {
    CompiledFilter filter;
    std::optional<GraphValue> row_value;  // absent: the row lacks the property
    bool holds;
  };
  // The ordering operators compare integers and floats as numbers, so 30.0 passes Ge 30, while Eq
  // and Ne also look at the kind: 1.0 counts as different from 1. A string or a boolean does not
  // pass a numeric bound. A missing property fails even Ne, so Ne means present and different.
  const Case cases[] = {
      {{"v", FilterOp::Gt, num(30)}, num(31), true},
      {{"v", FilterOp::Gt, num(30)}, num(30), false},
      {{"v", FilterOp::Gt, num(30)}, std::nullopt, false},
      {{"v", FilterOp::Gt, num(30)}, str("31"), false},
      {{"v", FilterOp::Ge, num(30)}, flt(30.0), true},
      {{"v", FilterOp::Lt, flt(2.5)}, num(-2), true},
      {{"v", FilterOp::Le, num(3)}, GraphValue::boolean(true), false},
      {{"v", FilterOp::Ne, num(1)}, std::nullopt, false},
      {{"v", FilterOp::Ne, num(1)}, flt(1.0), true},
      {{"v", FilterOp::Eq, num(1)}, flt(1.0), false},
      {{"v", FilterOp::Eq, flt(2.0)}, flt(2.0), true},
      {{"v", FilterOp::Eq, flt(2.0)}, num(2), false},
      {{"v", FilterOp::Eq, flt(0.0)}, flt(-0.0), true},
      {{"v", FilterOp::Eq, num(-5)}, num(-5), true},
      {{"v", FilterOp::Eq, str("a")}, str("a"), true},
      {{"v", FilterOp::Contains, str("")}, str("anything"), true},
      {{"v", FilterOp::Contains, str("")}, num(1), false},
      {{"v", FilterOp::Contains, str("")}, std::nullopt, false},
      {{"v", FilterOp::Contains, str("ph")}, str("graph"), true},
      {{"v", FilterOp::Contains, str("x")}, str("graph"), false},
      // A float filter text that read as infinity compiles to null.
      {{"v", FilterOp::Eq, GraphValue::null()}, GraphValue::null(), true},
      {{"v", FilterOp::Ne, GraphValue::null()}, flt(1.0), true},
      {{"v", FilterOp::Ne, GraphValue::null()}, GraphValue::null(), false},
      {{"v", FilterOp::Gt, GraphValue::null()}, flt(1.0), false},
  };
  for (const Case& c : cases) {
    // The unrelated property keeps the row from being empty when v is missing, so the lookup has
    // to go by name.
    Props props = {{"other", num(1)}};
    if (c.row_value) props["v"] = *c.row_value;
    EXPECT_EQ(row_matches_filters(props, {c.filter}), c.holds)
        << "op " << static_cast<int>(c.filter.op) << " case " << (&c - cases);
  }
  // With no filters nothing can fail, so even a row without properties passes.
  EXPECT_TRUE(row_matches_filters({}, {}));
  EXPECT_FALSE(row_matches_filters({}, {{"v", FilterOp::Ne, num(1)}}));
  const Props row = {{"a", num(1)}, {"b", str("x")}};
  EXPECT_TRUE(row_matches_filters(row, {{"a", FilterOp::Eq, num(1)}, {"b", FilterOp::Eq, str("x")}}));
  // Filters are joined by and: a still matches, but b holds x where y is asked for, and that one
  // miss rejects the row.
  EXPECT_FALSE(row_matches_filters(row, {{"a", FilterOp::Eq, num(1)}, {"b", FilterOp::Eq, str("y")}}));
}
