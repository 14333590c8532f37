/*
 * Checks how find requests are turned into the prepared form that planning takes. Structured node
 * and edge requests have their values converted to text and their id filters lifted out into an id
 * anchor. Text options for an edge find go through small parsers for numbers, order, format and
 * key operators before they reach the same prepared form. The error cases matter as much as the
 * results, because many inputs hold two faults and the expected message fixes which check comes
 * first.
 */
#include "runtime/session/find_prepare.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "test_values.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

std::string constraint(const std::string& text) { return constraint_text(text); }

// Returns a fresh catalog by value, so tests share no state. Person uses user_id as its id field
// and Knows uses kid, which lets tests tell the generic name "id" from the model's own. The
// inserts use EXPECT because ASSERT needs a function that returns void.
SessionModelCatalog catalog() {
  SessionModelCatalog c;
  EXPECT_TRUE(insert_node_model(c, {"Person",
                                    "Person",
                                    "user_id",
                                    IdType::Int64,
                                    ModelOrigin::Declared,
                                    {{"name", ValueType::String, true}, {"age", ValueType::Int, false}}}));
  EXPECT_TRUE(insert_rel_model(c, {"Knows",
                                   "Knows",
                                   "Person",
                                   "Person",
                                   "kid",
                                   IdType::Int64,
                                   ModelOrigin::Declared,
                                   {{"since", ValueType::Int, false}}}));
  return c;
}

NodeFindRequest node_request(std::vector<FindFilter> filters) {
  NodeFindRequest r;
  r.model_name = "Person";
  r.filters = std::move(filters);
  return r;
}

}  // namespace

TEST(FindPrepare, NodeFindCarriesOptionsAndTextFilters) {
  // Person declares no flag field, yet preparation accepts it. Field names are not checked at this
  // stage.
  NodeFindRequest request = node_request({{"name", str(" Ann "), FilterOp::Contains},
                                          {"age", GraphValue::floating(2.0), FilterOp::Gt},
                                          {"flag", GraphValue::boolean(false), FilterOp::Ne}});
  request.via = {{TraversalDirection::In, "Knows", "Person"}};
  // An id filter on the end node stays an ordinary filter. Only a filter on the root can become
  // the find's id.
  request.end_filters = {{"id", num(-4), FilterOp::Eq}};
  request.edge_filters = {{"since", num(2000), FilterOp::Ge}};
  request.order = {{"age", true}};
  // A limit of 0 must survive as a real value and not be taken for a missing limit.
  request.limit = 0;
  request.offset = 3;
  request.return_ = ReturnMode::Root;

  auto prepared = prepare_node_find(catalog(), request);
  ASSERT_TRUE(prepared) << prepared.error().display();
  // Members not set below keep their defaults and are compared too, so a stray id would fail the
  // test. Filter values are expected as text: 2.0 keeps its fraction, and the blanks around Ann
  // are kept.
  PreparedNodeFind expected;
  expected.limit = 0;
  expected.offset = 3;
  expected.filters = {
      {"name", " Ann ", FilterOp::Contains}, {"age", "2.0", FilterOp::Gt}, {"flag", "false", FilterOp::Ne}};
  expected.end_filters = {{"id", "-4", FilterOp::Eq}};
  expected.edge_filters = {{"since", "2000", FilterOp::Ge}};
  expected.via = request.via;
  expected.order = request.order;
  expected.return_mode = ReturnMode::Root;
  EXPECT_EQ(*prepared, expected);
}

TEST(FindPrepare, NodeIdAnchor) {
  // Each row pairs id filters with the anchor they must give. Both "id" and user_id count, and
  // text is trimmed and parsed, so " 7 " gives 7.
  const std::pair<std::vector<FindFilter>, std::int64_t> anchors[] = {
      {{{"id", num(5), FilterOp::Eq}}, 5},
      {{{"id", str(" 7 "), FilterOp::Eq}}, 7},
      {{{"user_id", str("-3"), FilterOp::Eq}}, -3},
      // The last id filter wins.
      {{{"id", num(1), FilterOp::Eq}, {"user_id", num(2), FilterOp::Eq}}, 2},
  };
  for (const auto& [filters, anchor] : anchors) {
    NodeFindRequest request = node_request(filters);
    // Every row must replace this 99, which shows that an id filter overrides the id set on the
    // request.
    request.id = 99;
    auto prepared = prepare_node_find(catalog(), request);
    ASSERT_TRUE(prepared) << prepared.error().display();
    EXPECT_EQ(prepared->id, anchor);
    // The id filters are consumed; leaving them in would test the same id again as a property.
    EXPECT_TRUE(prepared->filters.empty());
  }
  // Without an id filter the request's own id stands, and the return mode defaults to End even
  // though there is no traversal.
  auto plain = prepare_node_find(catalog(), [] {
    auto r = node_request({});
    r.id = 99;
    return r;
  }());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->id, 99);
  EXPECT_EQ(plain->return_mode, ReturnMode::End);
}

TEST(FindPrepare, NodeFindErrors) {
  const std::string null_value = constraint("null property values are not supported by runtime operations");
  auto with = [](auto edit) {
    NodeFindRequest r = node_request({});
    edit(r);
    return r;
  };
  // Several rows hold two faults to pin the order of checks. For example, "id" with Gt and the
  // text "x" reports the operator and not the bad id. A whole float such as 5.0 is still refused
  // as an int id. The last row passes, because End is the default and may be given without
  // traversal steps.
  const std::pair<NodeFindRequest, std::string> cases[] = {
      {with([](NodeFindRequest& r) {
         // Model names are case-sensitive, and the lookup comes before the filters: the null id
         // with Gt would be an error too.
         r.model_name = "person";
         r.filters = {{"id", GraphValue::null(), FilterOp::Gt}};
       }),
       "not found"},
      {node_request({{"id", GraphValue::floating(5.0), FilterOp::Eq}}), constraint("id must be an int id")},
      {node_request({{"id", GraphValue::boolean(true), FilterOp::Eq}}), constraint("id must be an int id")},
      {node_request({{"user_id", str("x"), FilterOp::Eq}}), constraint("user_id must be an int id")},
      {node_request({{"id", GraphValue::null(), FilterOp::Eq}}), null_value},
      {node_request({{"id", str("x"), FilterOp::Gt}}), constraint("backend id filter 'id' only supports '='")},
      {node_request({{"user_id", GraphValue::null(), FilterOp::Ne}}),
       constraint("backend id filter 'user_id' only supports '='")},
      {node_request({{"name", GraphValue::object({}), FilterOp::Eq}}),
       constraint("structured property values are not supported by runtime operations")},
      {with([](NodeFindRequest& r) {
         // The value is fine here, so the missing traversal step is what gets reported.
         r.end_filters = {{"a", num(1), FilterOp::Eq}};
       }),
       constraint("traversal filters require at least one traversal step")},
      {with([](NodeFindRequest& r) {
         // There is no traversal step here either, but the null value is reported first.
         r.edge_filters = {{"a", GraphValue::null(), FilterOp::Eq}};
       }),
       null_value},
      {with([](NodeFindRequest& r) { r.return_ = ReturnMode::Root; }),
       constraint("return=root|end|edge is only supported with traversal steps")},
      {with([](NodeFindRequest& r) { r.return_ = ReturnMode::Edge; }),
       constraint("return=root|end|edge is only supported with traversal steps")},
      {with([](NodeFindRequest& r) { r.return_ = ReturnMode::End; }), "<ok>"},
  };
  const SessionModelCatalog c = catalog();
  for (const auto& [request, message] : cases) EXPECT_EQ(error_of(prepare_node_find(c, request)), message) << message;
}

TEST(FindPrepare, EdgeFind) {
  EdgeFindRequest request;
  request.model_name = "Knows";
  request.id = 1;
  request.from = 2;
  request.to = 3;
  // The filter on kid replaces the request's id 1 with 9. A filter on from with Gt is kept as a
  // plain property filter and leaves the endpoint 2 untouched.
  request.filters = {{"kid", num(9), FilterOp::Eq}, {"from", num(4), FilterOp::Gt}, {"since", num(5), FilterOp::Le}};
  request.order = {{"to", false}};
  auto prepared = prepare_edge_find(catalog(), request);
  ASSERT_TRUE(prepared) << prepared.error().display();
  PreparedEdgeFind expected;
  expected.id = 9;
  expected.from = 2;
  expected.to = 3;
  expected.filters = {{"from", "4", FilterOp::Gt}, {"since", "5", FilterOp::Le}};
  expected.order = {{"to", false}};
  EXPECT_EQ(*prepared, expected);

  // The operator is checked before the value, so "x" is never reported as a bad id.
  request.filters = {{"kid", str("x"), FilterOp::Ne}};
  EXPECT_EQ(error_of(prepare_edge_find(catalog(), request)), constraint("special filter 'kid' only supports '='"));
  request.filters = {{"id", str("x"), FilterOp::Eq}};
  EXPECT_EQ(error_of(prepare_edge_find(catalog(), request)), constraint("id must be an int id"));
  // Person exists only as a node model, so it is not found as a link. The bad id filter is still
  // set, which shows the lookup comes first.
  request.model_name = "Person";
  EXPECT_EQ(error_of(prepare_edge_find(catalog(), request)), "not found");
}

TEST(FindPrepare, TextOptionParsers) {
  EXPECT_EQ(*parse_non_negative_option("+5", "limit"), 5u);
  // This is the largest 64-bit unsigned value; one more, in the list below, must be refused
  // instead of wrapping to 0.
  EXPECT_EQ(*parse_non_negative_option("18446744073709551615", "limit"), std::numeric_limits<std::uint64_t>::max());
  // Even "-0" is refused for its sign, and blanks are not trimmed, unlike the int id parser below.
  for (const char* bad : {"-0", " 1", "1 ", "", "18446744073709551616"}) {
    EXPECT_EQ(error_of(parse_non_negative_option(bad, "limit")), constraint("limit must be a non-negative integer"))
        << bad;
  }
  EXPECT_EQ(*parse_int_id_value(" 7 ", "id"), 7);

  // An empty field name passes the parser, since it only looks at the form of the text.
  EXPECT_EQ(*parse_order_spec(":asc"), (std::vector<OrderItem>{{"", false}}));
  const std::string syntax = constraint("order must use order=<field>:asc|desc[,<field>:asc|desc ...]");
  const std::pair<const char*, std::string> orders[] = {
      {"", syntax},
      {"name:asc,", syntax},
      {"name:ASC", constraint("order direction must be asc or desc")},
      {"name:asc:x", constraint("order direction must be asc or desc")},
      {"name:asc,name:desc", constraint("duplicate order field 'name'")},
      // This road reads the direction before looking for a repeated field.
      {"a:asc,a:sideways", constraint("order direction must be asc or desc")},
  };
  for (const auto& [text, message] : orders) EXPECT_EQ(error_of(parse_order_spec(text)), message) << text;

  EXPECT_EQ(*parse_find_format("table"), FindFormat::Table);
  // Compares the characters, since the function returns a C string and equal text need not share
  // an address.
  EXPECT_STREQ(find_format_name(FindFormat::Jsonl), "jsonl");
  EXPECT_EQ(error_of(parse_find_format("JSON")), constraint("format must be one of: default, jsonl, table, graph"));
  // Only the last operator character is split off; the "!" before it stays part of the field name.
  EXPECT_EQ(split_filter_operator("a!>"), (FilterKey{"a!", FilterOp::Gt}));
}

TEST(FindPrepare, EdgeTextFilters) {
  // A bare limit is the option, while "limit>" is a filter on a field called limit, so both can
  // appear together. The value of to is trimmed as an id, but the filter text " x " keeps its
  // blanks.
  const TextProps options = {{"format", "table"},     {"from", "1"},     {"limit", "+2"}, {"limit>", "3"},
                             {"order", "since:desc"}, {"since~", " x "}, {"to", " 2 "}};
  auto prepared = parse_edge_text_filters(catalog(), "Knows", options);
  ASSERT_TRUE(prepared) << prepared.error().display();
  PreparedEdgeFind expected;
  expected.limit = 2;
  expected.from = 1;
  expected.to = 2;
  expected.filters = {{"limit", "3", FilterOp::Gt}, {"since", " x ", FilterOp::Contains}};
  expected.order = {{"since", true}};
  expected.format = FindFormat::Table;
  EXPECT_EQ(*prepared, expected);

  // With both "id" and the id field name, the later key in byte order sets the anchor.
  auto both = parse_edge_text_filters(catalog(), "Knows", {{"id", "4"}, {"kid", "8"}});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->id, 8);

  // In the first row both endpoints are bad and from is reported, although to is written first.
  // Text options also refuse "from>", which a structured edge request accepts as a plain filter.
  const std::pair<TextProps, std::string> errors[] = {
      {{{"to", "x"}, {"from", "y"}}, constraint("from must be an int id")},
      {{{"from>", "1"}}, constraint("special filter 'from' only supports '='")},
      {{{"kid!", "1"}}, constraint("special filter 'kid' only supports '='")},
      {{{"kid", "z"}}, constraint("kid must be an int id")},
      {{{"format", "JSON"}}, constraint("format must be one of: default, jsonl, table, graph")},
      {{{"offset", "-1"}}, constraint("offset must be a non-negative integer")},
  };
  for (const auto& [opts, message] : errors)
    EXPECT_EQ(error_of(parse_edge_text_filters(catalog(), "Knows", opts)), message) << message;
  // The filter key is invalid as well, so this shows that the link is looked up before the options
  // are read.
  EXPECT_EQ(error_of(parse_edge_text_filters(catalog(), "Missing", {{"from>", "1"}})), "not found");
}
