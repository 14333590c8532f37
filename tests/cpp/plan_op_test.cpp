/*
 * Checks the query planner's text and JSON forms, the access-path and index tables, and the time
 * arithmetic behind step timings. Operators built by hand are rendered and asked for their index
 * names, while whole queries go from match clauses through plan_graph_query to numbered plan text.
 * Explain and metrics records are compared as compact JSON, so a renamed key, a changed order or a
 * dropped null fails the test. Small helpers build the queries, and the tests share no state.
 */
#include "backend/plan/plan_op.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/plan/system_indexes.hpp"
#include "base/json/json_writer.hpp"
#include "test_values.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

using Names = std::vector<std::string_view>;

VarId v(std::uint32_t n) { return VarId{n}; }

std::string compact(const GraphValue& value) { return write_json(value, JsonLayout::Compact); }

// Labels come before filters here, although the struct takes the id first, then filters, labels
// and variable. Leaving out the id gives an unanchored match.
NodeMatch node_match(std::uint32_t var, std::vector<std::string> labels, std::vector<FindFilter> filters = {},
                     std::optional<std::int64_t> id = std::nullopt) {
  return NodeMatch{id, std::move(filters), std::move(labels), v(var)};
}

// The compared value is 1 in each filter, because plan text shows only the field names and the
// choice of a seek is tested through the operator.
FindFilter filter(std::string field, FilterOp op) { return FindFilter{std::move(field), num(1), op}; }

GraphQuery query_of(std::vector<MatchClause> clauses, ReturnVar ret) {
  GraphQuery q;
  q.clauses = std::move(clauses);
  q.return_var = ret;
  return q;
}

}  // namespace

TEST(PlanOp, RendersEveryOperator) {
  // Each row pairs an operator with its rendered text and the indexes it reads, in the order they
  // are reported. An endpoint seek shows the rule: from and to use both adjacency indexes, one end
  // uses its own, and neither end falls back to the edge type index. A label scan without labels
  // renders as * and names no index.
  const struct {
    PlanOp op;
    const char* text;
    Names indexes;
  } cases[] = {
      {PlanOp::NodeById{{"Person"}, 12, v(0)}, "NodeById v0 Person id=12", {kNodeIdIndex}},
      {PlanOp::NodeById{{"A", "B"}, -3, v(1)}, "NodeById v1 A+B id=-3", {kNodeIdIndex}},
      {PlanOp::NodeLabelScan{{"Person"}, v(0)}, "NodeLabelScan v0 Person", {kNodeLabelIndex}},
      {PlanOp::NodeLabelScan{{}, v(0)}, "NodeLabelScan v0 *", {}},
      {PlanOp::NodePropertySeek{{"Person"}, "email", v(0)}, "NodePropertySeek v0 Person.email", {kNodePropertyIndex}},
      {PlanOp::NodeCheck{{"City"}, v(2)}, "NodeCheck v2 City", {}},
      {PlanOp::NodeFilter{7, {"City"}, {"name", "zip"}, v(2)}, "NodeFilter v2 City id=7 name,zip", {}},
      {PlanOp::NodeFilter{std::nullopt, {"City"}, {}, v(2)}, "NodeFilter v2 City", {}},
      {PlanOp::RelationshipById{"LIVES_IN", 4, v(0)}, "RelationshipById v0 :LIVES_IN id=4", {kEdgeIdIndex}},
      {PlanOp::RelationshipTypeScan{"LIVES_IN", v(0)}, "RelationshipTypeScan v0 :LIVES_IN", {kEdgeTypeIndex}},
      {PlanOp::RelationshipEndpointSeek{1, 9, "LIVES_IN", v(0)},
       "RelationshipEndpointSeek v0 :LIVES_IN from=1 to=9",
       {kEdgeOutgoingIndex, kEdgeIncomingIndex}},
      {PlanOp::RelationshipEndpointSeek{1, std::nullopt, "L", v(0)}, "RelationshipEndpointSeek v0 :L from=1",
       {kEdgeOutgoingIndex}},
      {PlanOp::RelationshipEndpointSeek{std::nullopt, 9, "L", v(0)}, "RelationshipEndpointSeek v0 :L to=9",
       {kEdgeIncomingIndex}},
      {PlanOp::RelationshipEndpointSeek{std::nullopt, std::nullopt, "L", v(0)}, "RelationshipEndpointSeek v0 :L",
       {kEdgeTypeIndex}},
      {PlanOp::RelationshipFilter{"L", {"since"}, v(0)}, "RelationshipFilter v0 :L since", {}},
      {PlanOp::ExpandOut{{"LIVES_IN", v(0), v(1), v(2)}}, "ExpandOut v0 -[v1:LIVES_IN]-> v2", {kEdgeOutgoingIndex}},
      {PlanOp::ExpandIn{{std::nullopt, v(2), v(3), v(4)}}, "ExpandIn v2 <-[v3]- v4", {kEdgeIncomingIndex}},
      {PlanOp::ExpandBoth{{std::nullopt, v(0), v(1), v(2)}}, "ExpandBoth v0 -[v1]- v2",
       {kEdgeOutgoingIndex, kEdgeIncomingIndex}},
      {PlanOp::Return{v(2), VarKind::Node}, "Return Node v2", {}},
      {PlanOp::Return{v(1), VarKind::Rel}, "Return Rel v1", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_plan_op(c.op), c.text);
    // The vectors are compared element by element, so the order of the index names counts. The
    // rendered text is printed on failure to identify the row.
    EXPECT_EQ(plan_op_index_names(c.op), c.indexes) << c.text;
  }
  // Default-built operators are enough, since the name depends on the operator's type and not its
  // fields. EXPECT_STREQ compares the characters, not the pointers.
  EXPECT_STREQ(plan_op_kind_name(PlanOp::RelationshipEndpointSeek{}), "RelationshipEndpointSeek");
  EXPECT_STREQ(plan_op_kind_name(PlanOp::Return{}), "Return");
}

TEST(PlanOp, PlansGraphQueries) {
  // One labelled root returned as itself.
  auto plain = plan_graph_query(query_of({node_match(0, {"Person"})}, {VarKind::Node, v(0)}));
  EXPECT_EQ(render_plan_text(plain), "1. NodeLabelScan v0 Person\n2. Return Node v0");
  // Planning alone attaches no explain record to the step.
  EXPECT_FALSE(plain[0].explain);

  // An id anchors the root and its filters are not planned.
  auto by_id = plan_graph_query(
      query_of({node_match(0, {"Person"}, {filter("email", FilterOp::Eq)}, 12)}, {VarKind::Node, v(0)}));
  EXPECT_EQ(render_plan_text(by_id), "1. NodeById v0 Person id=12\n2. Return Node v0");

  // The first Eq filter in filter order is sought; a later check of the same variable
  // lists its filter fields.
  auto seek = plan_graph_query(
      query_of({node_match(0, {"Person"}, {filter("age", FilterOp::Gt), filter("email", FilterOp::Eq)}),
                node_match(0, {"Person"}, {filter("name", FilterOp::Eq), filter("age", FilterOp::Lt)})},
               {VarKind::Node, v(0)}));
  // In the first match age uses Gt, so the seek passes over it and takes email. The second match
  // finds v0 already bound and becomes a NodeFilter naming both fields, whatever their operators.
  EXPECT_EQ(render_plan_text(seek),
            "1. NodePropertySeek v0 Person.email\n2. NodeFilter v0 Person name,age\n3. Return Node v0");

  // A traversal: each hop's end variable is bound by the hop, so its node is a check.
  auto hops = plan_graph_query(
      query_of({node_match(0, {"Person"}), HopMatch{{"City"}, "LIVES_IN", v(0), v(1), v(2), TraversalDirection::Out},
                node_match(2, {"City"}, {}, 7), HopMatch{{}, std::nullopt, v(2), v(3), v(4), TraversalDirection::Both},
                node_match(4, {})},
               {VarKind::Rel, v(3)}));
  // An id on a bound variable does not become a lookup: v2 with id 7 is a NodeFilter. The last
  // node has no label, id or filter, so it is a NodeCheck with *.
  EXPECT_EQ(render_plan_text(hops),
            "1. NodeLabelScan v0 Person\n2. ExpandOut v0 -[v1:LIVES_IN]-> v2\n3. NodeFilter v2 City id=7\n"
            "4. ExpandBoth v2 -[v3]- v4\n5. NodeCheck v4 *\n6. Return Rel v3");

  EXPECT_EQ(render_plan_text({}), "");
}

TEST(PlanOp, SystemIndexCatalog) {
  const auto indexes = system_index_definitions();
  // This must stop the test on a mismatch, because the loop below uses the catalog's size to index
  // two arrays of seven entries.
  ASSERT_EQ(indexes.size(), 7u);
  const Names names = {kNodeIdIndex,   kNodeLabelIndex,    kNodePropertyIndex, kEdgeIdIndex,
                       kEdgeTypeIndex, kEdgeOutgoingIndex, kEdgeIncomingIndex};
  const AccessPath paths[] = {AccessPath::NodeIdLookup,         AccessPath::NodeLabelIndex,
                              AccessPath::NodePropertyIndex,    AccessPath::RelationshipIdLookup,
                              AccessPath::RelationshipTypeIndex, AccessPath::OutgoingAdjacency,
                              AccessPath::IncomingAdjacency};
  // One position ties together the catalog entry, its name and its access path. Both lookups are
  // checked, so name to path and path to name stay inverses.
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    EXPECT_EQ(indexes[i].name, names[i]);
    EXPECT_EQ(system_index_number(names[i]), paths[i]);
    EXPECT_EQ(system_index_for_access_path(paths[i]), names[i]);
    EXPECT_EQ(indexes[i].kind, IndexKind::System);
    EXPECT_FALSE(indexes[i].durable);
    EXPECT_TRUE(indexes[i].derived);
  }
  EXPECT_EQ(compact(index_descriptor_to_json(indexes[0])),
            R"({"derived":true,"durable":false,"entity":"node","fields":["id"],"kind":"system","name":"system.node.id"})");
  EXPECT_EQ(compact(index_descriptor_to_json(indexes[2])),
            R"({"derived":true,"durable":false,"entity":"node","fields":["label","property","value"],"kind":"system","name":"system.node.property"})");
  EXPECT_EQ(system_index_number("system.edge.type"), AccessPath::RelationshipTypeIndex);
  // Names match exactly: a trailing space or a capital letter gives no result.
  EXPECT_EQ(system_index_number("system.edge.id "), std::nullopt);
  EXPECT_EQ(system_index_number("System.edge.id"), std::nullopt);
  // These paths do not stand for a single system index, so the reverse lookup is empty for them.
  for (AccessPath path :
       {AccessPath::RelationshipEndpointAdjacency, AccessPath::BidirectionalAdjacency, AccessPath::Scan})
    EXPECT_EQ(system_index_for_access_path(path), std::nullopt);
}

TEST(PlanOp, AccessPathNames) {
  const char* names[] = {"node_id_lookup",          "node_label_index",       "node_property_index",
                         "relationship_id_lookup",  "relationship_type_index", "relationship_endpoint_adjacency",
                         "outgoing_adjacency",      "incoming_adjacency",     "bidirectional_adjacency",
                         "scan"};
  // The enum's numeric codes are fixed here from 0 to 9, so inserting or reordering an enumerator
  // shifts the names and fails.
  for (std::uint32_t code = 0; code < 10; ++code)
    EXPECT_STREQ(access_path_name(static_cast<AccessPath>(code)), names[code]);
}

TEST(PlanOp, RecordsWriteEveryKeyInByteOrder) {
  // An untouched plan still writes all seven keys: empty lists become [] and unset optionals
  // become null.
  EXPECT_EQ(compact(explain_plan_to_json(ExplainPlan{})),
            R"({"candidate_access_paths":[],"chosen_anchor":null,"limit":null,"offset":null,"order":[],"residual_filters":[],"selected_access_path":null})");
  ExplainPlan full{"Person.name", {AccessPath::NodePropertyIndex, AccessPath::NodeLabelIndex},
                   AccessPath::NodePropertyIndex, {"age"}, {}, {}, {}};
  // Filling in order, limit and offset must leave the anchor, paths and residual filters as they
  // were. The offset of 0 is written as 0, which keeps it distinct from an unset one.
  full = plan_step_fill_access(std::move(full), {"age:desc"}, 10, 0);
  EXPECT_EQ(compact(explain_plan_to_json(full)),
            R"({"candidate_access_paths":["node_property_index","node_label_index"],"chosen_anchor":"Person.name","limit":10,"offset":0,"order":["age:desc"],"residual_filters":["age"],"selected_access_path":"node_property_index"})");

  PlanStepMetrics untimed{3, "Return", std::nullopt, std::nullopt, 5, std::nullopt};
  EXPECT_EQ(compact(plan_step_metrics_to_json(untimed)),
            R"({"access_path":null,"elapsed_micros":null,"input_rows":null,"kind":"Return","output_rows":5,"step_index":3})");
  // Two seconds and 1999 nanoseconds give 2,000,000 + 1 microseconds, as the remaining 999
  // nanoseconds are dropped. Zero input rows stay 0 rather than null.
  PlanStepMetrics timed{0, "NodeLabelScan", AccessPath::NodeLabelIndex, 0, 2, Elapsed{2, 1999}};
  EXPECT_EQ(compact(plan_step_metrics_to_json(timed)),
            R"({"access_path":"node_label_index","elapsed_micros":2000001,"input_rows":0,"kind":"NodeLabelScan","output_rows":2,"step_index":0})");
  // A duration whose microseconds do not fit 64 bits is written as null.
  PlanStepMetrics huge{0, "NodeById", AccessPath::NodeIdLookup, 0, 1, Elapsed{UINT64_MAX, 0}};
  EXPECT_TRUE(plan_step_metrics_to_json(huge).as_object().at("elapsed_micros").is_null());
}

TEST(PlanOp, SettingARecordReplacesTheOldOne) {
  PlanStep step{ExplainPlan{"old", {}, std::nullopt, {}, {}, {}, {}}, PlanOp::NodeLabelScan{{"A"}, v(0)}};
  step = plan_step_set_access(std::move(step), ExplainPlan{"new", {}, AccessPath::Scan, {}, {}, {}, {}});
  // The record is optional, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(step.explain);
  EXPECT_EQ(step.explain->chosen_anchor, "new");
  EXPECT_EQ(step.explain->selected_access_path, AccessPath::Scan);
}

TEST(Elapsed, MicrosAndSums) {
  EXPECT_EQ(whole_micros(Elapsed{0, 1999}), 1u);
  EXPECT_EQ(whole_micros(Elapsed{2, 500'000'000}), 2'500'000u);
  // The seconds alone still fit: 18,446,744,073,709 times 1,000,000 leaves 551,615 below the
  // 64-bit limit. Adding the 999,999 microseconds from the nanoseconds passes it, so the sum has
  // to be checked as well as the product.
  EXPECT_EQ(whole_micros(Elapsed{UINT64_MAX / 1'000'000, 999'999'999}), std::nullopt);
  // 600 and 500 million nanoseconds make 1.1 billion, so one second is carried and 100 million
  // remain. The parentheses around the braces keep the macro from splitting its arguments at the
  // commas.
  EXPECT_EQ(Elapsed({1, 600'000'000}) + Elapsed({0, 500'000'000}), (Elapsed{2, 100'000'000}));
  EXPECT_EQ(elapsed_from(std::chrono::nanoseconds(3'000'000'007)), (Elapsed{3, 7}));
}
