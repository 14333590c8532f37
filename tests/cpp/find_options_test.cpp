/*
 * Covers the parsing of find options, from single texts up to whole requests. The small parsers
 * split a filter key into field and operator and read numbers, ids, return modes, order lists and
 * via steps. The node and edge parsers walk an option object, send reserved keys to those parsers
 * and turn the remaining keys into filters. Nodes and edges reserve different keys, so the same
 * key can be an option for one and a property filter for the other. Many error cases hold two
 * mistakes, to fix which one is reported.
 */
#include "base/value/find_options.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "test_values.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

std::string constraint(const std::string& text) { return constraint_text(text); }

}  // namespace

TEST(FindOptions, SplitFilterKey) {
  // At most one operator is taken off the end, and only if a field name is left before it. The
  // two-character forms go first, so "a>>=" gives "a>" with Ge. A lone = is no suffix: "a=" and
  // "a!=" stay whole and mean Eq on a field of that very name. Spaces are kept.
  const std::tuple<const char*, const char*, FilterOp> cases[] = {
      {"age>=", "age", FilterOp::Ge},
      {"age<=", "age", FilterOp::Le},
      {"age>", "age", FilterOp::Gt},
      {"age<", "age", FilterOp::Lt},
      {"name~", "name", FilterOp::Contains},
      {"x!", "x", FilterOp::Ne},
      {"a!=", "a!=", FilterOp::Eq},
      {"a=", "a=", FilterOp::Eq},
      {">=", ">=", FilterOp::Eq},
      {"!", "!", FilterOp::Eq},
      {"~", "~", FilterOp::Eq},
      {"<", "<", FilterOp::Eq},
      {"", "", FilterOp::Eq},
      {"a!>", "a!", FilterOp::Gt},
      {"a>!", "a>", FilterOp::Ne},
      {" age ", " age ", FilterOp::Eq},
      {"a>>=", "a>", FilterOp::Ge},
  };
  for (const auto& [key, field, op] : cases) {
    EXPECT_EQ(split_filter_key(key), (FilterKey{field, op})) << key;
  }
}

TEST(FindOptions, ScalarParsers) {
  // Outer spaces and a plus sign are accepted, but any minus sign is refused, even in "-0". The
  // full unsigned 64-bit range is valid, and one past its maximum is an error instead of wrapping.
  EXPECT_EQ(*parse_non_negative(" 7 ", "limit"), 7u);
  EXPECT_EQ(*parse_non_negative("+3", "limit"), 3u);
  EXPECT_EQ(*parse_non_negative("18446744073709551615", "offset"), std::numeric_limits<std::uint64_t>::max());
  for (const char* bad : {"", "+", "-0", "-1", "5.0", "1 2", "18446744073709551616", "0x1"}) {
    EXPECT_EQ(error_of(parse_non_negative(bad, "limit")), constraint("limit must be a non-negative integer")) << bad;
  }
  EXPECT_EQ(error_of(parse_non_negative("x", "offset")), constraint("offset must be a non-negative integer"));

  // Unlike the limit parser, this one takes "-0" and reads it as 0. The lowest signed 64-bit value
  // fits, while one above the highest is refused.
  EXPECT_EQ(*parse_int_id("-0", "id"), 0);
  EXPECT_EQ(*parse_int_id("\t-12 ", "from"), -12);
  EXPECT_EQ(*parse_int_id("-9223372036854775808", "id"), std::numeric_limits<std::int64_t>::min());
  for (const char* bad : {"", "-", "x", "1.0", "9223372036854775808"}) {
    EXPECT_EQ(error_of(parse_int_id(bad, "to")), constraint("to must be an int id")) << bad;
  }

  // Both edge and rel select the same mode. The words must match exactly, with no trimming or case
  // folding.
  EXPECT_EQ(*parse_return_option("end"), ReturnMode::End);
  EXPECT_EQ(*parse_return_option("root"), ReturnMode::Root);
  EXPECT_EQ(*parse_return_option("edge"), ReturnMode::Edge);
  EXPECT_EQ(*parse_return_option("rel"), ReturnMode::Edge);
  for (const char* bad : {"Root", " end", ""}) {
    EXPECT_EQ(error_of(parse_return_option(bad)), constraint("return must be one of: root, end, edge")) << bad;
  }
}

TEST(FindOptions, OrderOption) {
  auto items = parse_order_option("name:asc,age:desc");
  ASSERT_TRUE(items);
  EXPECT_EQ(*items, (std::vector<OrderItem>{{"name", false}, {"age", true}}));
  // An empty field name passes here, as the parser has no model to check names against.
  EXPECT_EQ(*parse_order_option(":asc"), (std::vector<OrderItem>{{"", false}}));

  const std::string syntax = constraint("order must use order=<field>:asc|desc[,<field>:asc|desc ...]");
  // Pieces are handled from left to right and the first bad one decides, so b:up is reported
  // before the second a is reached. A piece is cut at its first colon: "name:asc:x" has the
  // direction "asc:x", which is a bad direction and not a syntax error. An empty piece, as after a
  // trailing comma, is a syntax error.
  const std::pair<const char*, std::string> errors[] = {
      {"", syntax},
      {"name:asc,", syntax},
      {"name", syntax},
      {",name:asc", syntax},
      {"name:ASC", constraint("order direction must be asc or desc")},
      {"name: asc", constraint("order direction must be asc or desc")},
      {"name:asc:x", constraint("order direction must be asc or desc")},
      {"a:asc,a:desc", constraint("duplicate order field 'a'")},
      // The repeated field is reported before the bad direction of the same piece.
      {"a:asc,a:sideways", constraint("duplicate order field 'a'")},
      {"a:asc,b:up,a:asc", constraint("order direction must be asc or desc")},
  };
  for (const auto& [text, message] : errors) EXPECT_EQ(error_of(parse_order_option(text)), message) << text;
}

TEST(FindOptions, ViaOption) {
  // A link of exactly * means any link and is stored as no name. With a space before it, " *" is
  // taken as an ordinary link name, because the parts are not trimmed.
  EXPECT_EQ(*parse_via_option("out:*:City"), (ViaStep{TraversalDirection::Out, std::nullopt, "City"}));
  EXPECT_EQ(*parse_via_option("outgoing:Lives:City"), (ViaStep{TraversalDirection::Out, "Lives", "City"}));
  EXPECT_EQ(*parse_via_option("incoming:Lives:City"), (ViaStep{TraversalDirection::In, "Lives", "City"}));
  EXPECT_EQ(*parse_via_option("in: *:City"), (ViaStep{TraversalDirection::In, " *", "City"}));
  EXPECT_EQ(*parse_via_option("both:L:C"), (ViaStep{TraversalDirection::Both, "L", "C"}));

  const std::string syntax = constraint("via must use via=<out|in|both>:<LinkName|*>:<EndModel>");
  // The number of parts is checked first, then direction, link and end model in that order. That
  // is why "out::", with both names empty, complains about the link.
  const std::pair<const char*, std::string> errors[] = {
      {"out:Lives", syntax},
      {"out:Lives:City:x", syntax},
      {"", syntax},
      {"up:Lives:City", constraint("via direction must be one of: out, in, both")},
      {"OUT:Lives:City", constraint("via direction must be one of: out, in, both")},
      {" out:Lives:City", constraint("via direction must be one of: out, in, both")},
      {"out::City", constraint("via link model cannot be empty")},
      {"out:Lives:", constraint("via end model cannot be empty")},
      {"out::", constraint("via link model cannot be empty")},
  };
  for (const auto& [text, message] : errors) EXPECT_EQ(error_of(parse_via_option(text)), message) << text;
}

TEST(FindOptions, NodeFindOptions) {
  // The prefix of a key picks the filter list: end. goes to the end filters, and both edge. and
  // rel. go to the edge filters. Because of its prefix, end.id is a plain filter on the end node
  // and does not touch the request's own id. The format key leaves no trace in the request.
  const GraphObject options = {
      {"age>=", num(18)},
      {"edge.since<", GraphValue::floating(2.5)},
      {"end.id", num(4)},
      {"format", GraphValue::boolean(true)},
      {"id", str(" 12 ")},
      {"limit", str(" 7 ")},
      {"name", str("Ann")},
      {"offset", num(2)},
      {"order", str("name:asc,age:desc")},
      {"rel.", str("x")},
      {"return", str("rel")},
      {"via", str("out:*:City")},
  };
  auto request = parse_node_find_options("Person", options);
  ASSERT_TRUE(request) << request.error().display();

  NodeFindRequest expected;
  expected.model_name = "Person";
  expected.filters = {{"age", num(18), FilterOp::Ge}, {"name", str("Ann"), FilterOp::Eq}};
  expected.via = {{TraversalDirection::Out, std::nullopt, "City"}};
  expected.end_filters = {{"id", num(4), FilterOp::Eq}};
  // The key "rel." has nothing after its prefix and still gives a filter, with an empty field
  // name. It comes second because edge. sorts before rel. in the object.
  expected.edge_filters = {{"since", GraphValue::floating(2.5), FilterOp::Lt}, {"", str("x"), FilterOp::Eq}};
  expected.return_ = ReturnMode::Edge;
  expected.order = {{"name", false}, {"age", true}};
  expected.limit = 7;
  expected.offset = 2;
  expected.id = 12;
  EXPECT_EQ(*request, expected);

  auto empty = parse_node_find_options("Person", {});
  ASSERT_TRUE(empty);
  // Without options, everything but the model name keeps its default.
  NodeFindRequest bare;
  bare.model_name = "Person";
  EXPECT_EQ(*empty, bare);
}

TEST(FindOptions, NodeFindOptionErrors) {
  const std::string null_value = constraint("null property values are not supported by runtime operations");
  // A limit of 5.0 is refused although it is a whole number, since a float is not accepted as a
  // count. The id key takes no operator but equality, and this is checked before its value is
  // parsed: "id>" with "x" reports the operator. Even format, which is otherwise ignored, may not
  // be null.
  const std::pair<GraphObject, std::string> cases[] = {
      {{{"limit", GraphValue::floating(5.0)}}, constraint("limit must be a non-negative integer")},
      {{{"offset", str("-0")}}, constraint("offset must be a non-negative integer")},
      {{{"id", str("x")}}, constraint("id must be an int id")},
      {{{"id>", str("x")}}, constraint("backend id filter 'id' only supports '='")},
      {{{"id!", num(3)}}, constraint("backend id filter 'id' only supports '='")},
      // The value's own error comes before the key's.
      {{{"id>", GraphValue::null()}}, null_value},
      {{{"format", GraphValue::null()}}, null_value},
      {{{"name", GraphValue::array({})}},
       constraint("structured property values are not supported by runtime operations")},
      {{{"order", str("a:asc,a:desc")}}, constraint("duplicate order field 'a'")},
      {{{"via", str("out::City")}}, constraint("via link model cannot be empty")},
      {{{"return", str("Root")}}, constraint("return must be one of: root, end, edge")},
      // Keys are visited in byte order: "b" before "order", "limit" before "order".
      {{{"b", GraphValue::null()}, {"order", str("bogus")}}, null_value},
      {{{"order", str("bogus")}, {"limit", str("x")}}, constraint("limit must be a non-negative integer")},
      {{{"Z", GraphValue::null()}, {"a", GraphValue::object({})}}, null_value},
  };
  for (const auto& [options, message] : cases) {
    EXPECT_EQ(error_of(parse_node_find_options("Person", options)), message) << message;
  }
}

TEST(FindOptions, EdgeFindOptions) {
  // For edges, return, via and prefixed keys have no special role: "edge.w" stays a filter on a
  // field with that full name. The key limit sets the window only when it is bare; "limit>" is a
  // filter on a property called limit. The endpoints from and to are read as ids, with the same
  // trimming, so " -2 " gives -2.
  const GraphObject options = {
      {"edge.w", num(1)},      {"format", str("anything")}, {"from", str("1")},
      {"id", num(5)},          {"limit>", num(3)},          {"order", str("from:desc")},
      {"return", str("root")}, {"to", str(" -2 ")},         {"via~", str("x")},
  };
  auto request = parse_edge_find_options("Knows", options);
  ASSERT_TRUE(request) << request.error().display();
  EdgeFindRequest expected;
  expected.model_name = "Knows";
  expected.filters = {{"edge.w", num(1), FilterOp::Eq},
                      {"limit", num(3), FilterOp::Gt},
                      {"return", str("root"), FilterOp::Eq},
                      {"via", str("x"), FilterOp::Contains}};
  expected.order = {{"from", true}};
  expected.id = 5;
  expected.from = 1;
  expected.to = -2;
  EXPECT_EQ(*request, expected);

  // The three id keys accept equality only. With both endpoints bad, from is reported, as it sorts
  // before to.
  const std::pair<GraphObject, std::string> errors[] = {
      {{{"from!", num(1)}}, constraint("special filter 'from' only supports '='")},
      {{{"to>", num(1)}}, constraint("special filter 'to' only supports '='")},
      {{{"id~", num(1)}}, constraint("special filter 'id' only supports '='")},
      {{{"from", str("y")}, {"to", str("x")}}, constraint("from must be an int id")},
      {{{"offset", GraphValue::floating(1.0)}}, constraint("offset must be a non-negative integer")},
      {{{"format", GraphValue::null()}}, constraint("null property values are not supported by runtime operations")},
      {{{"order", str("a:asc,")}}, constraint("order must use order=<field>:asc|desc[,<field>:asc|desc ...]")},
  };
  for (const auto& [opts, message] : errors) {
    EXPECT_EQ(error_of(parse_edge_find_options("Knows", opts)), message) << message;
  }
}
