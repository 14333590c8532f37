/*
 * Checks the documents that explain and profile build for node, traversal and edge finds. Explain
 * stops at the plan and must not touch the store; profile also runs the find and reports rows and
 * time for its steps. Times differ between runs, so the helpers remove them before records are
 * compared and test their presence separately. Most expected rows come from the graph people()
 * builds. The tests near the end give the lower-level builders hand-made plans and times, and the
 * last sends both requests through the session dispatcher.
 */
#include "runtime/session/explain_profile.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json_writer.hpp"
#include "runtime/dispatch/session_dispatch.hpp"
#include "runtime/session/find_plan.hpp"
#include "runtime/session/index_listing.hpp"
#include "runtime/session/node_find.hpp"
#include "runtime/session/plan_documents.hpp"
#include "runtime/session/simple_find.hpp"
#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

using Keys = std::vector<std::string>;

FindFilter f(std::string field, GraphValue value, FilterOp op = FilterOp::Eq) {
  return FindFilter{std::move(field), std::move(value), op};
}

NodeFindRequest node_request(std::string model, std::vector<FindFilter> filters = {}) {
  NodeFindRequest request;
  request.model_name = std::move(model);
  request.filters = std::move(filters);
  return request;
}

// Keys come out in the object's own order, and the expected lists are alphabetical, so comparing
// them checks the order as well as the names.
Keys keys_of(const GraphValue& object) {
  Keys keys;
  for (const auto& [key, value] : object.as_object()) keys.push_back(key);
  return keys;
}

// Returns a reference into object, so the document has to stay alive while the result is in use;
// callers that keep the reference pass a named variable.
const GraphValue& at(const GraphValue& object, const std::string& key) { return object.as_object().at(key); }

std::string compact(const GraphValue& value) { return write_json(value, JsonLayout::Compact); }

// The metrics records without their durations, as compact JSON lines.
std::vector<std::string> untimed_metrics(const GraphValue& profile) {
  std::vector<std::string> lines;
  for (const GraphValue& record : at(profile, "per_step_metrics").as_array()) {
    // The key is erased from a copy, as the profile is const and its durations are checked
    // afterwards. An erase count of 1 demands that the key be present in every record, even for a
    // step that was not timed.
    GraphObject copy = record.as_object();
    EXPECT_EQ(copy.erase("elapsed_micros"), 1u);
    lines.push_back(compact(GraphValue::object(std::move(copy))));
  }
  return lines;
}

// Tells a timed step from an untimed one, whose record has the key but no unsigned number under
// it.
bool has_duration(const GraphValue& record) { return at(record, "elapsed_micros").is_u64(); }

// Ann 40, Bob 25, Cid 40 and Dan 40 of Person; Oslo of City; Ann and Bob live in Oslo.
RuntimeSession people() {
  RuntimeSession session = sample_session();
  // Node ids follow the order of these calls: Ann is 1 and Oslo is 5, the numbers the
  // relationships and the to=5 filter use. Three of the four persons are 40, which gives the row
  // counts in the profiles below.
  put_node(session, {"Person"}, {{"name", str("Ann")}, {"age", num(40)}});
  put_node(session, {"Person"}, {{"name", str("Bob")}, {"age", num(25)}});
  put_node(session, {"Person"}, {{"name", str("Cid")}, {"age", num(40)}});
  put_node(session, {"Person"}, {{"name", str("Dan")}, {"age", num(40)}});
  put_node(session, {"City"}, {{"name", str("Oslo")}});
  put_rel(session, "Lives", 1, 5, {{"since", num(2020)}});
  put_rel(session, "Lives", 2, 5, {{"since", num(2010)}});
  return session;
}

}  // namespace

TEST(ExplainProfile, ExplainDocumentNeverReadsTheStore) {
  RuntimeSession session = people();
  // The equality on age can anchor an index seek. The comparison on name is left over for a filter
  // step, so the plan has three steps.
  NodeFindRequest request = node_request("Person", {f("age", num(40)), f("name", str("C"), FilterOp::Gt)});
  // The store's lock is held for the whole explain: reading the store would deadlock.
  auto document = session.backend.shared_store->with_lock(
      [&](GraphStore&) { return explain_find(session, FindRequest::Node{request}); });
  ASSERT_TRUE(document) << error_of(document);
  EXPECT_EQ(keys_of(*document), (Keys{"command", "plan", "target"}));
  EXPECT_EQ(at(*document, "command"), str("node.find"));
  EXPECT_EQ(at(*document, "target"), str("Person"));
  const GraphValue& plan = at(*document, "plan");
  EXPECT_EQ(keys_of(plan), (Keys{"details", "steps", "text"}));
  EXPECT_EQ(at(plan, "text"),
            str("1. NodePropertySeek v0 Person.age\n2. NodeFilter v0 Person name\n3. Return Node v0"));
  EXPECT_EQ(compact(at(plan, "steps")),
            R"(["NodePropertySeek v0 Person.age","NodeFilter v0 Person name","Return Node v0"])");
  const GraphArray& details = at(plan, "details").as_array();
  ASSERT_EQ(details.size(), 3u);
  // Only the step that opens the plan carries a planner object. It lists the property index ahead
  // of the label index, names the anchor and gives name as the residual filter. Limit and offset
  // are null because the request sets neither; the later steps have a null planner.
  EXPECT_EQ(compact(details[0]),
            R"({"access_path":"node_property_index","display":"NodePropertySeek v0 Person.age","index":"system.node.property","indexes":["system.node.property"],"kind":"NodePropertySeek","planner":{"candidate_access_paths":["node_property_index","node_label_index"],"chosen_anchor":"Person.age","limit":null,"offset":null,"order":[],"residual_filters":["name"],"selected_access_path":"node_property_index"},"scan":false})");
  EXPECT_EQ(compact(details[1]),
            R"({"access_path":"scan","display":"NodeFilter v0 Person name","index":null,"indexes":[],"kind":"NodeFilter","planner":null,"scan":true})");
  EXPECT_EQ(compact(details[2]),
            R"({"access_path":null,"display":"Return Node v0","index":null,"indexes":[],"kind":"Return","planner":null,"scan":false})");

  // A traversal request is planned like a node find; an edge request is an edge.find.
  NodeFindRequest hop = node_request("City");
  // The hop starts at the City, v0, and goes against the direction of Lives to the Person, v2,
  // with v1 as the relationship between them. Return names v2, so the find yields the node at the
  // end of the hop.
  hop.via = {ViaStep{TraversalDirection::In, "Lives", "Person"}};
  auto traversal = explain_find(session, FindRequest::Traversal{hop});
  ASSERT_TRUE(traversal) << error_of(traversal);
  EXPECT_EQ(at(*traversal, "command"), str("node.find"));
  EXPECT_EQ(at(at(*traversal, "plan"), "text"),
            str("1. NodeLabelScan v0 City\n2. ExpandIn v0 <-[v1:Lives]- v2\n3. NodeCheck v2 Person\n"
                "4. Return Node v2"));
  auto edge = explain_find(session, FindRequest::Edge{EdgeFindRequest{.model_name = "Lives", .from = 1}});
  ASSERT_TRUE(edge) << error_of(edge);
  EXPECT_EQ(at(*edge, "command"), str("edge.find"));
  EXPECT_EQ(at(*edge, "target"), str("Lives"));
  EXPECT_EQ(at(at(*edge, "plan"), "text"), str("1. RelationshipEndpointSeek v0 :Lives from=1\n2. Return Rel v0"));

  // Explain needs no rows, yet it still looks the model up, so an unknown name is refused.
  EXPECT_EQ(error_of(explain_find(session, FindRequest::Node{node_request("Ghost")})), "not found");
}

TEST(ExplainProfile, StepDocumentsOfEveryAccessKind) {
  // The single index field is filled only when one index serves the step. ExpandBoth and a seek
  // with both endpoints use two, so index is null and the names appear in indexes alone. In these
  // cases scan is true exactly where access_path is "scan". A NodeLabelScan with no labels
  // displays * and counts as a scan, whereas the labelled one in
  // PushStepMetricKeepsTheFirstRecordPerStep reports the label index.
  const struct {
    PlanOp op;
    const char* json;
  } cases[] = {
      {PlanOp::NodeCheck{{"City"}, VarId{2}},
       R"({"access_path":null,"display":"NodeCheck v2 City","index":null,"indexes":[],"kind":"NodeCheck","planner":null,"scan":false})"},
      {PlanOp::NodeLabelScan{{}, VarId{0}},
       R"({"access_path":"scan","display":"NodeLabelScan v0 *","index":null,"indexes":[],"kind":"NodeLabelScan","planner":null,"scan":true})"},
      {PlanOp::RelationshipFilter{"L", {"w"}, VarId{0}},
       R"({"access_path":"scan","display":"RelationshipFilter v0 :L w","index":null,"indexes":[],"kind":"RelationshipFilter","planner":null,"scan":true})"},
      {PlanOp::ExpandBoth{{std::nullopt, VarId{0}, VarId{1}, VarId{2}}},
       R"({"access_path":"bidirectional_adjacency","display":"ExpandBoth v0 -[v1]- v2","index":null,"indexes":["system.edge.outgoing_adjacency","system.edge.incoming_adjacency"],"kind":"ExpandBoth","planner":null,"scan":false})"},
      {PlanOp::RelationshipEndpointSeek{1, 2, "L", VarId{0}},
       R"({"access_path":"relationship_endpoint_adjacency","display":"RelationshipEndpointSeek v0 :L from=1 to=2","index":null,"indexes":["system.edge.outgoing_adjacency","system.edge.incoming_adjacency"],"kind":"RelationshipEndpointSeek","planner":null,"scan":false})"},
      {PlanOp::ExpandOut{{"L", VarId{0}, VarId{1}, VarId{2}}},
       R"({"access_path":"outgoing_adjacency","display":"ExpandOut v0 -[v1:L]-> v2","index":"system.edge.outgoing_adjacency","indexes":["system.edge.outgoing_adjacency"],"kind":"ExpandOut","planner":null,"scan":false})"},
  };
  // The first member of each step is left empty, and planner comes out null in every case.
  for (const auto& c : cases) EXPECT_EQ(compact(plan_step_json(PlanStep{std::nullopt, c.op})), c.json);
}

TEST(ExplainProfile, ProfileOfAPlainNodeFind) {
  RuntimeSession session = people();
  NodeFindRequest request = node_request("Person", {f("age", num(40)), f("name", str("Ann"), FilterOp::Ne)});
  request.order = {{"name", true}};
  request.limit = 1;
  auto profile = profile_find(session, FindRequest::Node{request});
  ASSERT_TRUE(profile) << error_of(profile);
  EXPECT_EQ(keys_of(*profile), (Keys{"command", "elapsed", "per_step_metrics", "plan", "result_rows", "target"}));
  EXPECT_EQ(keys_of(at(*profile, "elapsed")), (Keys{"display", "micros"}));
  EXPECT_TRUE(at(at(*profile, "elapsed"), "micros").is_u64());
  // Ann, Cid and Dan are 40, so the seek puts out 3 rows; name != Ann leaves 2; the limit of 1
  // takes effect in Return, which puts out 1. Each step's input is the output of the step before,
  // and the first step starts from 0.
  EXPECT_EQ(untimed_metrics(*profile),
            (std::vector<std::string>{
                R"({"access_path":"node_property_index","input_rows":0,"kind":"NodePropertySeek","output_rows":3,"step_index":0})",
                R"({"access_path":"scan","input_rows":3,"kind":"NodeFilter","output_rows":2,"step_index":1})",
                R"({"access_path":null,"input_rows":2,"kind":"Return","output_rows":1,"step_index":2})"}));
  // A plain node find times every step, unlike the traversal in the next test.
  for (const GraphValue& record : at(*profile, "per_step_metrics").as_array()) EXPECT_TRUE(has_duration(record));
  EXPECT_EQ(at(*profile, "result_rows"), num(1));

  // The rows counted are those the find returns.
  auto prepared = prepare_node_find(session.catalog, request);
  auto plan = plan_node_find(session.catalog, "Person", *prepared);
  // Runs the profiled find directly to get at its rows, which the profile document reports only as
  // a count. They must equal the rows of the ordinary find, or the metrics would describe a
  // different query.
  auto run = execute_node_find_profiled(session, "Person", *prepared, *plan);
  ASSERT_TRUE(run) << error_of(run);
  auto found = execute_node_find(session, "Person", *prepared);
  ASSERT_TRUE(found);
  EXPECT_EQ(run->result, *found);
  // Phase timings belong to traversals; with none here, the document's keys above have no
  // phase_timings.
  EXPECT_FALSE(run->phases);

  // The seek's filter alone: no filter step, yet the filter still runs.
  auto seek_only = profile_find(session, FindRequest::Node{node_request("Person", {f("age", num(40))})});
  ASSERT_TRUE(seek_only) << error_of(seek_only);
  EXPECT_EQ(untimed_metrics(*seek_only),
            (std::vector<std::string>{
                R"({"access_path":"node_property_index","input_rows":0,"kind":"NodePropertySeek","output_rows":3,"step_index":0})",
                R"({"access_path":null,"input_rows":3,"kind":"Return","output_rows":3,"step_index":1})"}));

  EXPECT_EQ(error_of(profile_find(session, FindRequest::Node{node_request("Ghost")})), "not found");
}

TEST(ExplainProfile, ProfileOfATraversalFind) {
  RuntimeSession session = people();
  NodeFindRequest request = node_request("City", {f("name", str("Oslo"))});
  request.via = {ViaStep{TraversalDirection::In, "Lives", "Person"}};
  // The filters of the request apply to the City where the hop starts, the end filters to the
  // Person it reaches. Ann is 40 and Bob 25, so age > 30 leaves Ann and one result row.
  request.end_filters = {f("age", num(30), FilterOp::Gt)};
  auto profile = profile_find(session, FindRequest::Traversal{request});
  ASSERT_TRUE(profile) << error_of(profile);
  EXPECT_EQ(keys_of(*profile),
            (Keys{"command", "elapsed", "per_step_metrics", "phase_timings", "plan", "result_rows", "target"}));
  EXPECT_EQ(keys_of(at(*profile, "phase_timings")),
            (Keys{"anchor_metric", "execute_node_query", "explain", "metric_push", "profile_value"}));
  EXPECT_EQ(at(*profile, "result_rows"), num(1));
  // Only the seek has both its row counts. The steps after it report null, apart from the output
  // of Return, which is the size of the result. Step indexes are positions in the plan, so they
  // may have gaps: the jump from 1 to 3 passes over the NodeCheck that follows the expansion and
  // gets no record.
  EXPECT_EQ(untimed_metrics(*profile),
            (std::vector<std::string>{
                R"({"access_path":"node_property_index","input_rows":0,"kind":"NodePropertySeek","output_rows":1,"step_index":0})",
                R"({"access_path":"incoming_adjacency","input_rows":null,"kind":"ExpandIn","output_rows":null,"step_index":1})",
                R"({"access_path":"scan","input_rows":null,"kind":"NodeFilter","output_rows":null,"step_index":3})",
                R"({"access_path":null,"input_rows":null,"kind":"Return","output_rows":1,"step_index":4})"}));
  const GraphArray& records = at(*profile, "per_step_metrics").as_array();
  EXPECT_TRUE(has_duration(records[0]));
  // The records after the seek carry no duration of their own; the time spent on the traversal is
  // reported under phase_timings instead.
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_FALSE(has_duration(records[i]));

  // A traversal that returns relationships reports them as its result rows.
  request.end_filters.clear();
  request.return_ = ReturnMode::Edge;
  // Without the age filter, both Lives relationships into Oslo are returned, hence 2 rows. The
  // request is wrapped as Node this time, although it has a hop.
  auto edges = profile_find(session, FindRequest::Node{request});
  ASSERT_TRUE(edges) << error_of(edges);
  EXPECT_EQ(at(*edges, "result_rows"), num(2));
}

TEST(ExplainProfile, ProfileOfAnEdgeFind) {
  RuntimeSession session = people();
  // With no filter at all the plan falls back to the type index, so both relationships are read
  // and returned.
  auto bare = profile_find(session, FindRequest::Edge{EdgeFindRequest{.model_name = "Lives"}});
  ASSERT_TRUE(bare) << error_of(bare);
  EXPECT_EQ(untimed_metrics(*bare),
            (std::vector<std::string>{
                R"({"access_path":"relationship_type_index","input_rows":0,"kind":"RelationshipTypeScan","output_rows":2,"step_index":0})",
                R"({"access_path":null,"input_rows":2,"kind":"Return","output_rows":2,"step_index":1})"}));
  EXPECT_FALSE(bare->as_object().contains("phase_timings"));

  // Given as filter texts: the value text of 2020.0 is "2020".
  auto text = profile_edge_find_text(session, "Lives", {{"since", "2020"}, {"to", "5"}});
  ASSERT_TRUE(text) << error_of(text);
  EXPECT_EQ(at(*text, "result_rows"), num(1));
  EXPECT_EQ(untimed_metrics(*text),
            (std::vector<std::string>{
                R"({"access_path":"incoming_adjacency","input_rows":0,"kind":"RelationshipEndpointSeek","output_rows":2,"step_index":0})",
                R"({"access_path":"scan","input_rows":2,"kind":"RelationshipFilter","output_rows":1,"step_index":1})",
                R"({"access_path":null,"input_rows":1,"kind":"Return","output_rows":1,"step_index":2})"}));
  auto explained = explain_edge_find_text(session, "Lives", {{"id", "2"}});
  ASSERT_TRUE(explained) << error_of(explained);
  EXPECT_EQ(at(at(*explained, "plan"), "text"), str("1. RelationshipById v0 :Lives id=2\n2. Return Rel v0"));
}

TEST(ExplainProfile, TextEdgeFindsRefuseAFormatKeyFirst) {
  RuntimeSession session = people();
  const std::string refusal = constraint_text(
      "format= is not supported with session.explain or session.profile; introspection output is always text");
  // Nowhere is no link, yet the format key is reported; without that key, the same name is not
  // found. The value does not matter either: "table", which an ordinary text find accepts, is
  // refused here.
  EXPECT_EQ(error_of(explain_edge_find_text(session, "Nowhere", {{"format", "table"}})), refusal);
  // The key a is no field of Lives and sorts before format, but the refusal of format still comes
  // first.
  EXPECT_EQ(error_of(profile_edge_find_text(session, "Lives", {{"a", "1"}, {"format", "text"}})), refusal);
  EXPECT_EQ(error_of(explain_edge_find_text(session, "Nowhere", {})), "not found");
  // Only the exact key is refused here.
  EXPECT_EQ(error_of(explain_edge_find_text(session, "Lives", {{"FORMAT", "x"}})),
            constraint_text("unknown field 'FORMAT' for link 'Lives'"));
  EXPECT_EQ(error_of(explain_edge_find_text(session, "Lives", {{"formats", "x"}})),
            constraint_text("unknown field 'formats' for link 'Lives'"));
}

TEST(ExplainProfile, NeitherChangesTheSession) {
  RuntimeSession session = people();
  // Both copies are held by value, so they can't follow a change made through the session.
  const GraphStore before = store_of(session);
  const SessionModelCatalog catalog = session.catalog;
  NodeFindRequest hop = node_request("Person");
  hop.via = {ViaStep{TraversalDirection::Out, "Lives", "City"}};
  ASSERT_TRUE(explain_find(session, FindRequest::Node{hop}));
  // Profile really runs its finds, so the traversal, plain node and edge paths are each run before
  // the comparison.
  ASSERT_TRUE(profile_find(session, FindRequest::Node{hop}));
  ASSERT_TRUE(profile_find(session, FindRequest::Node{node_request("Person", {f("name", str("Bob"))})}));
  ASSERT_TRUE(profile_edge_find_text(session, "Lives", {}));
  expect_same_store(store_of(session), before);
  EXPECT_EQ(session.catalog, catalog);
}

TEST(ExplainProfile, PushStepMetricKeepsTheFirstRecordPerStep) {
  const std::vector<PlanStep> plan = {{std::nullopt, PlanOp::NodeLabelScan{{"A"}, VarId{0}}},
                                      {std::nullopt, PlanOp::Return{VarId{0}, VarKind::Node}}};
  std::vector<PlanStepMetrics> metrics;
  // After the plan come the step index, the input rows and the output rows. The second call for
  // step 1 is dropped, so 4 and 2 stay rather than 9 and 9. Index 2 lies past the end of this
  // two-step plan and adds nothing. Step 0 comes last and stays last, as records keep the order of
  // the calls and not that of the plan.
  push_step_metric(metrics, plan, 1, 4, 2, Elapsed{0, 5000});
  push_step_metric(metrics, plan, 1, 9, 9, std::nullopt);
  push_step_metric(metrics, plan, 2, 0, 0, std::nullopt);
  push_step_metric(metrics, plan, 0, 0, 4, std::nullopt);
  // Kind and access path are not passed in; they are taken from the plan step at the given index.
  const std::vector<PlanStepMetrics> expected = {
      {1, "Return", std::nullopt, 4, 2, Elapsed{0, 5000}},
      {0, "NodeLabelScan", AccessPath::NodeLabelIndex, 0, 4, std::nullopt}};
  EXPECT_EQ(metrics, expected);
}

TEST(ExplainProfile, ElapsedDisplay) {
  // Elapsed holds seconds and nanoseconds. Below a millisecond the display is whole microseconds,
  // cut off: 999,999 ns is 999us. Above that it is rounded to three decimals, so 3.1236 s is
  // 3.124s. The unit is chosen before rounding, which is why 999,999,999 ns reads 1000.000ms and
  // not 1.000s.
  const struct {
    Elapsed elapsed;
    const char* display;
  } cases[] = {
      {{0, 0}, "0us"},           {{0, 999'999}, "999us"},      {{0, 250'400}, "250us"},
      {{0, 1'000'000}, "1.000ms"}, {{0, 12'345'000}, "12.345ms"}, {{0, 999'999'999}, "1000.000ms"},
      {{1, 0}, "1.000s"},        {{2, 500'000'000}, "2.500s"},  {{3, 123'600'000}, "3.124s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_elapsed(c.elapsed), c.display);
}

TEST(ExplainProfile, ProfileDocumentShapes) {
  const std::vector<PlanStep> plan = {{std::nullopt, PlanOp::Return{VarId{0}, VarKind::Node}}};
  // Absent metrics and an empty list are told apart: the first is written as null, the second,
  // just below, as [].
  auto no_metrics = profile_output("node.find", "A", plan, 0, Elapsed{2, 500'000'000}, std::nullopt);
  EXPECT_TRUE(at(no_metrics, "per_step_metrics").is_null());
  EXPECT_EQ(compact(at(no_metrics, "elapsed")), R"({"display":"2.500s","micros":2500000})");
  auto empty = profile_output("node.find", "A", plan, 0, Elapsed{}, std::vector<PlanStepMetrics>{});
  EXPECT_EQ(compact(at(empty, "per_step_metrics")), "[]");
  // A duration beyond 64-bit microseconds is written as null.
  auto huge = profile_output("node.find", "A", plan, 0, Elapsed{UINT64_MAX, 0}, std::nullopt);
  EXPECT_TRUE(at(at(huge, "elapsed"), "micros").is_null());

  // Only two phases are set, and the document lists just those: a phase without a time is left
  // out, not written as null.
  PhaseTimings phases;
  phases.explain = Elapsed{0, 3000};
  phases.profile_value = Elapsed{99, 0};  // replaced by the measured value
  auto with = profile_output_with_phases("node.find", "A", plan, 0, Elapsed{}, std::nullopt, phases);
  EXPECT_EQ(keys_of(at(with, "phase_timings")), (Keys{"explain", "profile_value"}));
  EXPECT_EQ(at(at(with, "phase_timings"), "explain"), num(3));
  // The 99 seconds set above are 99,000,000 microseconds, so a smaller number shows that they were
  // replaced, without relying on how long the call took.
  EXPECT_LT(at(at(with, "phase_timings"), "profile_value").as_u64(), 99'000'000u);
  // With no phases at all the key is missing from the document, while a PhaseTimings with nothing
  // set turns into an empty object.
  auto without = profile_output_with_phases("node.find", "A", plan, 0, Elapsed{}, std::nullopt, std::nullopt);
  EXPECT_FALSE(without.as_object().contains("phase_timings"));
  EXPECT_EQ(compact(phase_timings_to_value(PhaseTimings{})), "{}");
}

TEST(ExplainProfile, IndexListing) {
  const GraphValue listing = describe_indexes();
  EXPECT_EQ(keys_of(listing), (Keys{"indexes", "note"}));
  const GraphArray& indexes = at(listing, "indexes").as_array();
  ASSERT_EQ(indexes.size(), 7u);
  // Fixes the order of the listing as well as the names: node indexes first, then edge indexes.
  // The check of indexes[5] below depends on that order.
  const char* names[] = {"system.node.id",   "system.node.label",
                         "system.node.property", "system.edge.id",
                         "system.edge.type", "system.edge.outgoing_adjacency",
                         "system.edge.incoming_adjacency"};
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    EXPECT_EQ(keys_of(indexes[i]), (Keys{"derived", "durable", "entity", "fields", "kind", "name"}));
    EXPECT_EQ(at(indexes[i], "name"), str(names[i]));
    EXPECT_EQ(at(indexes[i], "kind"), str("system"));
  }
  EXPECT_EQ(compact(indexes[5]),
            R"({"derived":true,"durable":false,"entity":"edge","fields":["from","type"],"kind":"system","name":"system.edge.outgoing_adjacency"})");
  EXPECT_EQ(compact(at(listing, "note")),
            R"({"durability":"system index contents are backend-maintained derived acceleration structures, not durable source-of-truth data","user_defined_indexes":"future_work"})");
}

TEST(ExplainProfile, DispatcherRoutesExplainAndProfile) {
  RuntimeSession session = people();
  auto explained =
      dispatch_session_request(session, SessionRequest::Explain{FindRequest::Node{node_request("Person")}});
  ASSERT_TRUE(explained) << error_of(explained);
  // Neither request writes to the graph, so the reply has nothing to put in the durable log.
  EXPECT_TRUE(explained->durable_operations.empty());
  auto* explain_body = std::get_if<SessionReplyBody::Explain>(&explained->body.body);
  ASSERT_TRUE(explain_body);
  // An explain document holds no times, so the routed one can be compared whole with a direct
  // call. Two profiles of the same find differ in their durations, so for the profile below just
  // the row count is compared.
  EXPECT_EQ(explain_body->document, *explain_find(session, FindRequest::Node{node_request("Person")}));

  auto profiled = dispatch_session_request(
      session, SessionRequest::Profile{FindRequest::Edge{EdgeFindRequest{.model_name = "Lives"}}});
  ASSERT_TRUE(profiled) << error_of(profiled);
  EXPECT_TRUE(profiled->durable_operations.empty());
  auto* profile_body = std::get_if<SessionReplyBody::Profile>(&profiled->body.body);
  ASSERT_TRUE(profile_body);
  EXPECT_EQ(at(profile_body->document, "result_rows"), num(2));

  // The error from the profile call must come back through the dispatcher unchanged.
  auto missing = dispatch_session_request(session, SessionRequest::Profile{FindRequest::Node{node_request("Ghost")}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), BackendError::not_found());
}
