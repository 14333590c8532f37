/*
 * Runs node and edge finds against a small in-memory graph and compares the returned ids, in
 * order, with hand-worked lists. Most cases go through node_find or edge_find, which turn an
 * options object into a request and then run it; a few build the request or prepared find directly
 * to reach a later stage. The expected ids depend on the order in which records are inserted.
 * Error cases often hold two mistakes at once, which fixes the order of the checks. One test
 * watches the stale flag of the property indexes to learn whether a find used them.
 */
#include "runtime/session/simple_find.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <variant>

#include "backend/inmemory/store_indexes.hpp"
#include "base/json/json_writer.hpp"
#include "base/value/find_options.hpp"
#include "runtime/session/node_find.hpp"
#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

BackendError constraint(std::string text) { return BackendError::constraint(std::move(text)); }

// Person 1 (Ann, 31), 2 (Bob, 25), 3 (Cy, no age), 4 (Dee, 31); City 5 and 6.
// Lives 1: 1 -> 5 (since 2001), 2: 2 -> 5 (since 1990), 3: 1 -> 6, 4: 2 -> 6 (since
// 2001); Knows 5: 1 -> 2.
RuntimeSession people() {
  // Ids are handed out from 1 in call order, separately for nodes and relationships. Inserting a
  // record anywhere but at the end shifts the ids that the tests below expect.
  RuntimeSession session = sample_session();
  put_node(session, {"Person"}, {{"name", str("Ann")}, {"age", num(31)}});
  put_node(session, {"Person"}, {{"name", str("Bob")}, {"age", num(25)}});
  put_node(session, {"Person"}, {{"name", str("Cy")}});
  put_node(session, {"Person"}, {{"name", str("Dee")}, {"age", num(31)}});
  put_node(session, {"City"}, {{"name", str("Oslo")}});
  put_node(session, {"City"}, {{"name", str("Rome")}});
  put_rel(session, "Lives", 1, 5, {{"since", num(2001)}});
  put_rel(session, "Lives", 2, 5, {{"since", num(1990)}});
  // This relationship has no since value on purpose: it is the row that since filters must drop
  // and that an ascending order puts last.
  put_rel(session, "Lives", 1, 6);
  put_rel(session, "Lives", 2, 6, {{"since", num(2001)}});
  put_rel(session, "Knows", 1, 2);
  return session;
}

// The node find of the Python layer: an options object read into a request, then run.
Result<std::vector<StoredNode>> node_find(const RuntimeSession& session, const std::string& model,
                                          const GraphObject& options) {
  // Reading the options and running the find can both fail. Either error is passed on unchanged,
  // so a test can compare it without knowing which stage raised it.
  auto request = parse_node_find_options(model, options);
  if (!request) return fail(std::move(request.error()));
  auto rows = structured_node_find(session, *request);
  if (!rows) return fail(std::move(rows.error()));
  // The find returns a variant. These tests ask for nodes, and std::get throws if the result holds
  // another kind of row.
  return std::get<std::vector<StoredNode>>(std::move(*rows));
}

Result<FoundEdgeRows> edge_find(const RuntimeSession& session, const std::string& link, const GraphObject& options) {
  auto request = parse_edge_find_options(link, options);
  if (!request) return fail(std::move(request.error()));
  // The edge path ends in the dispatch step, so its result carries the link name along with the
  // rows.
  return dispatch_edge_find(session, std::move(*request));
}

// Works for nodes and relationships alike and keeps the row order, so comparing the result checks
// sorting as well as membership.
template <class Row>
std::vector<std::int64_t> ids(const std::vector<Row>& rows) {
  std::vector<std::int64_t> out;
  for (const Row& row : rows) out.push_back(row.id);
  return out;
}

GraphValue text(const char* s) { return str(s); }
// Needed for a limit above the largest signed 64-bit value.
GraphValue u64(std::uint64_t n) { return GraphValue::unsigned_integer(n); }

}  // namespace

TEST(SimpleNodeFind, FiltersOrdersAndPages) {
  const RuntimeSession session = people();
  struct Case {
    GraphObject options;
    std::vector<std::int64_t> expected;
  };
  // Worked example for age:asc: Bob (25) comes first, Ann and Dee tie at 31, and Cy has no age,
  // giving 2, 1, 4, 3. Adding name:desc puts Dee before Ann. Offset 1 and limit 2 then take 1 and
  // 4 from the first order; cutting before sorting would have left 2 and 3. With offset 1 and the
  // largest unsigned limit, a plain sum would wrap to 0 and return nothing, where 2, 3 and 4 are
  // expected.
  const std::vector<Case> cases = {
      {{}, {1, 2, 3, 4}},
      // A row without the value sorts last ascending, first descending; ties keep id order.
      {{{"order", text("age:asc")}}, {2, 1, 4, 3}},
      {{{"order", text("age:desc")}}, {3, 1, 4, 2}},
      {{{"order", text("age:asc,name:desc")}}, {2, 4, 1, 3}},
      {{{"order", text("pid:desc")}}, {4, 3, 2, 1}},
      // The window is cut after sorting and never wraps.
      {{{"order", text("age:asc")}, {"offset", num(1)}, {"limit", num(2)}}, {1, 4}},
      {{{"limit", num(0)}}, {}},
      {{{"offset", num(1)}, {"limit", u64(std::numeric_limits<std::uint64_t>::max())}}, {2, 3, 4}},
      {{{"offset", num(4)}}, {}},
      // A filter never holds for a row that lacks the property.
      {{{"age!", num(25)}}, {1, 4}},
      {{{"name~", text("")}}, {1, 2, 3, 4}},
      {{{"name~", text("e")}}, {4}},
      {{{"age>", num(30)}}, {1, 4}},
      {{{"age<=", num(31)}}, {1, 2, 4}},
      {{{"age", text(" 31 ")}}, {1, 4}},
      {{{"age", num(31)}, {"name", text("Dee")}}, {4}},
      {{{"age", num(25)}, {"name", text("Ann")}}, {}},
      {{{"name", text("Nobody")}}, {}},
      // The id anchor, under "id" or the model's id field.
      {{{"id", num(2)}}, {2}},
      {{{"pid", text(" 3 ")}}, {3}},
      {{{"id", num(5)}}, {}},  // a City
      {{{"id", num(99)}}, {}},
      {{{"pid", num(1)}, {"age", num(25)}}, {}},
      {{{"pid", num(1)}, {"age", num(31)}}, {1}},
  };
  for (const Case& c : cases) {
    auto found = node_find(session, "Person", c.options);
    // The assertion comes before the dereference and ends the test on failure; the JSON of the
    // options below names the case that went wrong.
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(ids(*found), c.expected) << write_json(GraphValue::object(c.options), JsonLayout::Compact);
  }
  // The id lists say nothing about the contents of a row, so one row is compared whole, labels and
  // properties included.
  auto whole = node_find(session, "Person", {{"id", num(2)}});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->front(), (StoredNode{2, {"Person"}, {{"age", num(25)}, {"name", str("Bob")}}}));
}

TEST(SimpleNodeFind, ReportsErrorsInTheirOrder) {
  const RuntimeSession session = people();
  struct Case {
    std::string model;
    GraphObject options;
    BackendError error;
  };
  // The first case has an unknown model, an unknown filter field and an unknown order field, and
  // the model is reported. With a known model, the same options report the filter field before the
  // order field. A link name such as Lives does not count as a node model.
  const std::vector<Case> cases = {
      {"Nope", {{"height", num(1)}, {"order", text("height:asc")}}, BackendError::not_found()},
      {"Lives", {}, BackendError::not_found()},
      {"Person", {{"age", text("abc")}}, constraint("expected int value")},
      {"Person", {{"pid>", text("x")}}, constraint("backend id filter 'pid' only supports '='")},
      {"Person", {{"pid", text("x")}}, constraint("pid must be an int id")},
      {"Person",
       {{"height", num(1)}, {"order", text("height:asc")}},
       constraint("unknown field 'height' for model 'Person'")},
      // The order fields are checked also when no row is left.
      {"Person",
       {{"name", text("Nobody")}, {"order", text("height:asc")}},
       constraint("unknown order field 'height' for model 'Person'")},
      {"Person", {{"order", text("from:asc")}}, constraint("unknown order field 'from' for model 'Person'")},
      {"Person", {{"end.name", text("x")}}, constraint("traversal filters require at least one traversal step")},
  };
  for (const Case& c : cases) {
    auto found = node_find(session, c.model, c.options);
    ASSERT_FALSE(found) << c.model;
    EXPECT_EQ(found.error(), c.error) << write_json(GraphValue::object(c.options), JsonLayout::Compact);
  }
}

TEST(SimpleNodeFind, EqualityFilterSeeksThePropertyIndex) {
  // A never-built property index (as after a load) is rebuilt by a seek only. A find
  // whose filters have no equality, or that is anchored by id, reads no index.
  const RuntimeSession session = people();
  // This rebuild leaves the property indexes empty and marked stale, to be filled by the first
  // seek.
  session.backend.shared_store->with_lock([](GraphStore& store) { rebuild_store_indexes(store); });
  // Without this check, the final expectation could pass on indexes that had been built all along.
  ASSERT_TRUE(store_of(session).property_indexes_stale());
  // The second set does hold an equality on age, but its id anchor already narrows the find to one
  // node, so no seek takes place.
  for (const GraphObject& options : std::vector<GraphObject>{{{"age>", num(30)}}, {{"id", num(1)}, {"age", num(31)}}}) {
    ASSERT_TRUE(node_find(session, "Person", options));
    EXPECT_TRUE(store_of(session).property_indexes_stale());
  }
  // The equality is placed second, behind a range filter, so the find must look past the first
  // filter to discover it can seek. Dee is 31, so the remaining filter age > 20 still keeps her.
  auto found = node_find(session, "Person", {{"age>", num(20)}, {"name", text("Dee")}});
  ASSERT_TRUE(found);
  EXPECT_EQ(ids(*found), (std::vector<std::int64_t>{4}));
  EXPECT_FALSE(store_of(session).property_indexes_stale());
}

TEST(SimpleNodeFind, FloatZeroMatchesBothSignsWithOrWithoutAnAnchor) {
  // The property index keys 0.0 and -0.0 apart, the filter holds them equal: a find on
  // a float zero returns the same rows whether or not an id anchor spares the seek.
  RuntimeSession session = new_runtime_session();
  // The model has to be in the catalog before the finds run, since an unknown model name ends in
  // not_found.
  ASSERT_TRUE(define_node_model(session.catalog, {"Reading", "rid", {{"v", ValueType::Float, false}}}));
  put_node(session, {"Reading"}, {{"v", GraphValue::floating(0.0)}});
  put_node(session, {"Reading"}, {{"v", GraphValue::floating(-0.0)}});
  put_node(session, {"Reading"}, {{"v", GraphValue::floating(1.0)}});
  struct Case {
    GraphObject options;
    std::vector<std::int64_t> expected;
  };
  // Node 1 holds 0.0, node 2 holds -0.0 and node 3 holds 1.0. A seek under the single key of -0.0
  // would return just node 2, while the expected rows are 1 and 2. The negated filter has to leave
  // out both zeros, which leaves 3.
  const std::vector<Case> cases = {
      {{{"v", text("0")}}, {1, 2}},
      {{{"v", text("-0")}}, {1, 2}},
      {{{"v", text("-0")}, {"id", num(1)}}, {1}},
      {{{"v", text("0")}, {"id", num(2)}}, {2}},
      {{{"v", text("1")}}, {3}},
      {{{"v!", text("0")}}, {3}},
  };
  for (const Case& c : cases) {
    auto found = node_find(session, "Reading", c.options);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(ids(*found), c.expected) << write_json(GraphValue::object(c.options), JsonLayout::Compact);
  }
}

TEST(SimpleNodeFind, ExecutesPreparedFindWithItsModel) {
  const RuntimeSession session = people();
  PreparedNodeFind prepared;
  // A prepared filter carries its value as text; "31" has to be read as an integer through the
  // model's age field before it can match Ann and Dee.
  prepared.filters = {TextFilter{"age", "31", FilterOp::Eq}};
  auto result = execute_node_find(session, "Person", prepared);
  ASSERT_TRUE(result) << result.error().display();
  const auto& nodes = std::get<FindResultNodes>(*result);
  // The result carries the whole model definition from the catalog, not merely its name.
  EXPECT_EQ(nodes.model, *find_node_model(session.catalog, "Person"));
  EXPECT_EQ(ids(nodes.nodes), (std::vector<std::int64_t>{1, 4}));
}

TEST(DispatchNodeFind, CarriesNodesOrEdgesUnderTheRequestedModel) {
  const RuntimeSession session = people();
  // The request is filled by hand, so its filter holds a typed value and the options parser plays
  // no part.
  NodeFindRequest request;
  request.model_name = "Person";
  request.filters = {FindFilter{"age", num(25), FilterOp::Eq}};
  auto found = dispatch_node_find(session, request);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->model, "Person");
  EXPECT_EQ(ids(found->nodes), (std::vector<std::int64_t>{2}));
  EXPECT_TRUE(found->edges.empty());

  // Relationship rows travel as edges, still under the node model's name.
  const StoredRel rel{7, "Knows", 1, 2, {}};
  const FoundNodeRows edges = make_found_node_rows("Person", std::vector<StoredRel>{rel});
  EXPECT_EQ(edges, (FoundNodeRows{"Person", {}, {rel}}));
}

TEST(SimpleEdgeFind, AnchorsFiltersOrderAndWindow) {
  const RuntimeSession session = people();
  struct Case {
    GraphObject options;
    std::vector<std::int64_t> expected;
  };
  // For to:desc,from:desc, the Rome rows 3 and 4 come before the Oslo rows 1 and 2, and within
  // each city the higher from goes first: 4, 3, 2, 1. Anchors combine with each other:
  // relationship 2 starts at node 2, so id 2 with from 1 gives nothing.
  const std::vector<Case> cases = {
      {{}, {1, 2, 3, 4}},
      {{{"id", num(2)}}, {2}},
      {{{"lid", num(4)}}, {4}},
      {{{"id", num(5)}}, {}},  // a Knows relationship
      {{{"from", num(1)}}, {1, 3}},
      {{{"to", num(6)}}, {3, 4}},
      {{{"from", num(2)}, {"to", num(5)}}, {2}},
      {{{"from", num(99)}}, {}},
      {{{"id", num(2)}, {"from", num(1)}}, {}},
      {{{"id", num(1)}, {"from", num(1)}}, {1}},
      {{{"since", num(2001)}}, {1, 4}},
      {{{"since<", num(2001)}}, {2}},
      {{{"order", text("since:asc")}}, {2, 1, 4, 3}},
      {{{"order", text("to:desc,from:desc")}}, {4, 3, 2, 1}},
      {{{"order", text("since:asc")}, {"offset", num(1)}, {"limit", num(2)}}, {1, 4}},
  };
  for (const Case& c : cases) {
    auto found = edge_find(session, "Lives", c.options);
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->model, "Lives");
    EXPECT_EQ(ids(found->edges), c.expected) << write_json(GraphValue::object(c.options), JsonLayout::Compact);
  }
  // Relationship ids run across link types, so the single Knows row has id 5, not 1.
  auto knows = edge_find(session, "Knows", {});
  ASSERT_TRUE(knows);
  EXPECT_EQ(knows->edges, (std::vector<StoredRel>{{5, "Knows", 1, 2, {}}}));
}

TEST(SimpleEdgeFind, ReportsErrorsInTheirOrder) {
  const RuntimeSession session = people();
  struct Case {
    std::string link;
    GraphObject options;
    BackendError error;
  };
  // The last case anchors on an id that is not stored, yet the order field is still refused: an
  // empty result does not skip that check. Where zz is both filter and order field, the filter is
  // reported.
  const std::vector<Case> cases = {
      {"Nope", {{"zz", num(1)}}, BackendError::not_found()},
      {"Person", {}, BackendError::not_found()},
      {"Lives", {{"from>", num(1)}}, constraint("special filter 'from' only supports '='")},
      {"Lives", {{"lid>", num(1)}}, constraint("special filter 'lid' only supports '='")},
      {"Lives", {{"since", text("x")}}, constraint("expected int value")},
      {"Lives", {{"zz", num(1)}, {"order", text("zz:asc")}}, constraint("unknown field 'zz' for link 'Lives'")},
      {"Lives", {{"id", num(99)}, {"order", text("zz:asc")}}, constraint("unknown order field 'zz' for link 'Lives'")},
  };
  for (const Case& c : cases) {
    auto found = edge_find(session, c.link, c.options);
    ASSERT_FALSE(found) << c.link;
    EXPECT_EQ(found.error(), c.error) << write_json(GraphValue::object(c.options), JsonLayout::Compact);
  }
  // A request's filter on "from" is a property filter: its endpoint anchors travel in
  // their own fields.
  EdgeFindRequest request{"Lives", {FindFilter{"from", num(1), FilterOp::Eq}}, {}, {}, {}, {}, {}, {}};
  // Called directly because edge_find would read a from option as an endpoint anchor, as the
  // anchor cases above show.
  auto found = run_edge_find(session, request);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), constraint("unknown field 'from' for link 'Lives'"));
}
