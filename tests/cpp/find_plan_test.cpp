/*
 * Checks which steps a find request turns into, how they are worded and what explain data they
 * carry. Small builders make node or edge requests, and the two plan overloads run them through
 * preparation and then planning against one session's catalog. Most tests compare the resulting
 * step texts and then look into the explain record of single steps. Others compare error messages,
 * to fix the order in which faults are reported, or call the access-path and residual-field
 * helpers directly.
 */
#include "runtime/session/find_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/session/index_listing.hpp"
#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

using Paths = std::vector<AccessPath>;
using Texts = std::vector<std::string>;

// The operator defaults to Eq, the one kind of filter these plans turn into a seek, so a call that
// names another operator is asking for a residual filter.
FindFilter f(std::string field, GraphValue value, FilterOp op = FilterOp::Eq) {
  return FindFilter{std::move(field), std::move(value), op};
}

NodeFindRequest node_request(std::string model, std::vector<FindFilter> filters = {}) {
  NodeFindRequest request;
  request.model_name = std::move(model);
  request.filters = std::move(filters);
  return request;
}

EdgeFindRequest edge_request(std::string link, std::vector<FindFilter> filters = {}) {
  EdgeFindRequest request;
  request.model_name = std::move(link);
  request.filters = std::move(filters);
  return request;
}

// Preparation and planning must see the same catalog and model name. A preparation error is passed
// on unchanged, so a caller cannot tell from the result which of the two stages refused the
// request.
Result<std::vector<PlanStep>> plan(const RuntimeSession& session, const NodeFindRequest& request) {
  auto prepared = prepare_node_find(session.catalog, request);
  if (!prepared) return fail(prepared.error());
  return plan_node_find(session.catalog, request.model_name, *prepared);
}

// The edge twin shares the name plan so that generic code, such as the error lambda further down,
// picks the right pipeline from the request type.
Result<std::vector<PlanStep>> plan(const RuntimeSession& session, const EdgeFindRequest& request) {
  auto prepared = prepare_edge_find(session.catalog, request);
  if (!prepared) return fail(prepared.error());
  return plan_edge_find(session.catalog, request.model_name, *prepared);
}

// A failed plan becomes an empty list instead of being dereferenced, so a text comparison against
// it fails as an ordinary mismatch.
Texts texts(const Result<std::vector<PlanStep>>& steps) { return steps ? plan_step_texts(*steps) : Texts{}; }

// With nullopt as the link, the planner has to find the link itself from the models on both sides;
// the traversal test covers that.
ViaStep via(TraversalDirection dir, std::optional<std::string> link, std::string model) {
  return ViaStep{dir, std::move(link), std::move(model)};
}

}  // namespace

// Covers the anchor choice for a find without traversal: an id comes first, then an Eq filter on a
// property, and a label scan is the fallback.
TEST(FindPlan, PlainNodeFindAnchors) {
  RuntimeSession session = sample_session();

  // The worked example: an Eq seek, a residual Gt filter, order and limit.
  NodeFindRequest example = node_request("Person", {f("name", str("Ann")), f("age", num(30), FilterOp::Gt)});
  // The flag means descending: true comes out as "age:desc" in the explain record. Order and limit
  // appear there and add no step of their own.
  example.order = {{"age", true}};
  example.limit = 10;
  auto steps = plan(session, example);
  ASSERT_TRUE(steps) << error_of(steps);
  // The Eq on name is used up by the seek, so the filter step lists age alone.
  EXPECT_EQ(texts(steps), (Texts{"NodePropertySeek v0 Person.name", "NodeFilter v0 Person age", "Return Node v0"}));
  // The values run: chosen anchor, candidate paths, selected path, residual fields, order, limit,
  // offset. The label index stays a candidate although the property index wins.
  EXPECT_EQ((*steps)[0].explain, (ExplainPlan{"Person.name",
                                              {AccessPath::NodePropertyIndex, AccessPath::NodeLabelIndex},
                                              AccessPath::NodePropertyIndex,
                                              {"age"},
                                              {"age:desc"},
                                              10,
                                              std::nullopt}));
  // In a plain find the explain record hangs on the anchor step, so the filter and return steps
  // must have none.
  EXPECT_FALSE((*steps)[1].explain);
  EXPECT_FALSE((*steps)[2].explain);

  // No filters, no id: exactly a label scan and the return.
  auto bare = plan(session, node_request("Person"));
  EXPECT_EQ(texts(bare), (Texts{"NodeLabelScan v0 Person", "Return Node v0"}));
  EXPECT_EQ((*bare)[0].explain->chosen_anchor, "Person");
  // The property index is not offered here because there is no Eq filter that could use it.
  EXPECT_EQ((*bare)[0].explain->candidate_access_paths, (Paths{AccessPath::NodeLabelIndex}));
  EXPECT_TRUE((*bare)[0].explain->residual_filters.empty());

  // An id anchors on the id; the filter step lists every filter and carries no id.
  auto by_id = plan(session, node_request("Person", {f("pid", num(4)), f("name", str("Ann"))}));
  // Preparation lifts the pid filter into the id, so pid is missing from the filter step. The Eq
  // on name stays there because the id already took the anchor.
  EXPECT_EQ(texts(by_id), (Texts{"NodeById v0 Person id=4", "NodeFilter v0 Person name", "Return Node v0"}));
  EXPECT_EQ((*by_id)[0].explain->chosen_anchor, "id=4");
  // Candidates tell what the request would allow, not what runs: the Eq on name still adds the
  // property index behind the id lookup.
  EXPECT_EQ((*by_id)[0].explain->candidate_access_paths,
            (Paths{AccessPath::NodeIdLookup, AccessPath::NodePropertyIndex, AccessPath::NodeLabelIndex}));

  // Only non-Eq operators: a label scan with every field in the filter step.
  auto ranges =
      plan(session, node_request("Person", {f("age", num(1), FilterOp::Ge), f("name", str("A"), FilterOp::Contains)}));
  // Field names keep the order of the request and are joined by a comma without a space.
  EXPECT_EQ(texts(ranges), (Texts{"NodeLabelScan v0 Person", "NodeFilter v0 Person age,name", "Return Node v0"}));

  // Two Eq filters on one field: the first is the seek, the second stays.
  auto twice = plan(session, node_request("Person", {f("name", str("A")), f("name", str("B"))}));
  // The second filter has to survive. Without it, a node named A would match although the request
  // also demands B.
  EXPECT_EQ(texts(twice), (Texts{"NodePropertySeek v0 Person.name", "NodeFilter v0 Person name", "Return Node v0"}));
}

TEST(FindPlan, TraversalNodeFind) {
  RuntimeSession session = sample_session();
  NodeFindRequest request = node_request("City");
  // Each hop takes two variables, one for the link and one for the node it reaches. The root is
  // v0, so this single hop gets v1 and v2, and returning the edge means returning v1.
  request.via = {via(TraversalDirection::In, "Lives", "Person")};
  request.return_ = ReturnMode::Edge;
  auto steps = plan(session, request);
  ASSERT_TRUE(steps) << error_of(steps);
  EXPECT_EQ(render_plan_text(*steps),
            "1. NodeLabelScan v0 City\n2. ExpandIn v0 <-[v1:Lives]- v2\n3. NodeCheck v2 Person\n4. Return Rel v1");
  // An expand step has its own explain record, with the step's text as its anchor. Filters, order
  // and paging stay empty here.
  EXPECT_EQ((*steps)[1].explain, (ExplainPlan{"ExpandIn v0 <-[v1:Lives]- v2",
                                              {AccessPath::IncomingAdjacency},
                                              AccessPath::IncomingAdjacency,
                                              {},
                                              {},
                                              std::nullopt,
                                              std::nullopt}));

  // Root, end and edge filters end the plan in that order, before the Return; the root
  // filter step carries the find's id.
  NodeFindRequest filtered = node_request("Person", {f("pid", num(1)), f("name", str("Ann"))});
  // The second hop names no link. Going out from Person to City resolves to Lives, which shows up
  // as v3 in the expected text.
  filtered.via = {via(TraversalDirection::Both, "Knows", "Person"), via(TraversalDirection::Out, std::nullopt, "City")};
  // End filters apply to the node reached by the last hop, v4, and edge filters to the last link,
  // v3. The first link, v1, gets no filter.
  filtered.end_filters = {f("name", str("Oslo"))};
  filtered.edge_filters = {f("since", num(2000), FilterOp::Gt)};
  filtered.order = {{"name", false}};
  filtered.offset = 2;
  auto full = plan(session, filtered);
  ASSERT_TRUE(full) << error_of(full);
  // No return mode was set, so the default applies and the plan returns the end node v4. Each
  // expand is followed by a check that the node reached has the requested model.
  EXPECT_EQ(texts(full), (Texts{"NodeById v0 Person id=1", "ExpandBoth v0 -[v1:Knows]- v2", "NodeCheck v2 Person",
                                "ExpandOut v2 -[v3:Lives]-> v4", "NodeCheck v4 City", "NodeFilter v0 Person id=1 name",
                                "NodeFilter v4 City name", "RelationshipFilter v3 :Lives since", "Return Node v4"}));
  const ExplainPlan& anchor = *(*full)[0].explain;
  EXPECT_EQ(anchor.chosen_anchor, "id=1");
  EXPECT_EQ(anchor.order, (Texts{"name:asc"}));
  EXPECT_EQ(anchor.offset, 2u);
  // The anchor's residuals cover the root filters: since from the edge filters is absent, and the
  // id is not repeated although the root filter step shows it.
  EXPECT_EQ(anchor.residual_filters, (Texts{"name"}));
  EXPECT_EQ((*full)[1].explain->candidate_access_paths,
            (Paths{AccessPath::OutgoingAdjacency, AccessPath::IncomingAdjacency}));
  // The selected path is a combined one that does not itself appear among the candidates, which
  // name the two directions separately.
  EXPECT_EQ((*full)[1].explain->selected_access_path, AccessPath::BidirectionalAdjacency);
  // Both expands carry an explain record, while the node check between them does not.
  EXPECT_TRUE((*full)[3].explain);
  EXPECT_FALSE((*full)[2].explain);

  // A root Eq filter is sought and leaves no residual root step.
  NodeFindRequest seek = node_request("Person", {f("name", str("Ann"))});
  seek.via = {via(TraversalDirection::Out, "Lives", "City")};
  auto sought = plan(session, seek);
  // The hop alone would not remove the root filter step. It is gone because the seek already
  // covers the single root filter; compare the id-anchored plan above, where name had to stay.
  EXPECT_EQ(texts(sought),
            (Texts{"NodePropertySeek v0 Person.name", "ExpandOut v0 -[v1:Lives]-> v2", "NodeCheck v2 City",
                   "Return Node v2"}));
  EXPECT_EQ((*sought)[0].explain->chosen_anchor, "Person.name");
  EXPECT_TRUE((*sought)[0].explain->residual_filters.empty());
}

TEST(FindPlan, EdgeFindAnchors) {
  RuntimeSession session = sample_session();
  // Each row gives the id and endpoints of a request and the anchor they must lead to. An id beats
  // endpoints: with id 5, from 3 and to 7 the anchor is the id lookup. Two endpoints select the
  // combined endpoint path, a single one selects the adjacency of its direction, and none leaves
  // the type scan. The type index closes each candidate list as the fallback.
  const struct {
    std::optional<std::int64_t> id, from, to;
    const char* anchor_text;
    const char* chosen;
    Paths candidates;
    AccessPath selected;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "RelationshipTypeScan v0 :Lives", "Lives",
       {AccessPath::RelationshipTypeIndex}, AccessPath::RelationshipTypeIndex},
      {5, 3, 7, "RelationshipById v0 :Lives id=5", "id=5",
       {AccessPath::RelationshipIdLookup, AccessPath::OutgoingAdjacency, AccessPath::IncomingAdjacency,
        AccessPath::RelationshipTypeIndex},
       AccessPath::RelationshipIdLookup},
      {std::nullopt, 3, 7, "RelationshipEndpointSeek v0 :Lives from=3 to=7", "from=3,to=7",
       {AccessPath::OutgoingAdjacency, AccessPath::IncomingAdjacency, AccessPath::RelationshipTypeIndex},
       AccessPath::RelationshipEndpointAdjacency},
      {std::nullopt, 3, std::nullopt, "RelationshipEndpointSeek v0 :Lives from=3", "from=3",
       {AccessPath::OutgoingAdjacency, AccessPath::RelationshipTypeIndex}, AccessPath::OutgoingAdjacency},
      {std::nullopt, std::nullopt, 7, "RelationshipEndpointSeek v0 :Lives to=7", "to=7",
       {AccessPath::IncomingAdjacency, AccessPath::RelationshipTypeIndex}, AccessPath::IncomingAdjacency},
  };
  for (const auto& c : cases) {
    EdgeFindRequest request = edge_request("Lives");
    request.id = c.id;
    request.from = c.from;
    request.to = c.to;
    auto steps = plan(session, request);
    ASSERT_TRUE(steps) << error_of(steps);
    // The whole list is compared, so this also proves that endpoints add no extra filter step,
    // even in the row where the id is the anchor.
    EXPECT_EQ(texts(steps), (Texts{c.anchor_text, "Return Rel v0"}));
    EXPECT_EQ((*steps)[0].explain->chosen_anchor, c.chosen);
    EXPECT_EQ((*steps)[0].explain->candidate_access_paths, c.candidates);
    EXPECT_EQ((*steps)[0].explain->selected_access_path, c.selected);
  }

  // Unlike a node property, an Eq on a link property does not become a seek: since stays in the
  // filter step next to note, and the type scan remains the anchor.
  auto filtered = plan(session, edge_request("Lives", {f("since", num(2000)), f("note", str("x"), FilterOp::Ne)}));
  EXPECT_EQ(texts(filtered),
            (Texts{"RelationshipTypeScan v0 :Lives", "RelationshipFilter v0 :Lives since,note", "Return Rel v0"}));
  EXPECT_EQ((*filtered)[0].explain->residual_filters, (Texts{"since", "note"}));
}

TEST(FindPlan, ErrorsComeInTheFindsOrder) {
  RuntimeSession session = sample_session();
  // A generic lambda, so node and edge requests each reach their own plan overload.
  const auto error = [&](const auto& request) { return error_of(plan(session, request)); };

  // An unknown model is reported as a bare "not found", without the constraint wording that the
  // other errors here carry.
  EXPECT_EQ(error(node_request("Nobody")), "not found");
  EXPECT_EQ(error(edge_request("Nothing")), "not found");

  // Plain node find: root filters before order fields.
  NodeFindRequest both = node_request("Person", {f("zip", num(1))});
  both.order = {{"height", false}};
  EXPECT_EQ(error(both), constraint_text("unknown field 'zip' for model 'Person'"));
  both.filters.clear();
  EXPECT_EQ(error(both), constraint_text("unknown order field 'height' for model 'Person'"));

  // Traversal: end filters, then edge filters, then order (against the end model here).
  NodeFindRequest hop = node_request("Person");
  hop.via = {via(TraversalDirection::Out, "Lives", "City")};
  hop.end_filters = {f("size", num(1))};
  hop.edge_filters = {f("weight", num(1))};
  // Person has an age field but City and Lives do not, so the same order item is valid or not
  // depending on the return mode: End checks City, Root checks Person and Edge checks Lives.
  hop.order = {{"age", false}};
  EXPECT_EQ(error(hop), constraint_text("unknown field 'size' for model 'City'"));
  hop.end_filters.clear();
  EXPECT_EQ(error(hop), constraint_text("unknown field 'weight' for link 'Lives'"));
  hop.edge_filters.clear();
  EXPECT_EQ(error(hop), constraint_text("unknown order field 'age' for model 'City'"));
  hop.return_ = ReturnMode::Root;
  EXPECT_TRUE(plan(session, hop));
  hop.return_ = ReturnMode::Edge;
  EXPECT_EQ(error(hop), constraint_text("unknown order field 'age' for link 'Lives'"));

  // The order on age is still invalid for an edge return, so this also shows that the end model is
  // looked up before the order fields are checked.
  hop.via = {via(TraversalDirection::Out, "Lives", "Town")};
  EXPECT_EQ(error(hop), constraint_text("unknown traversal end model 'Town'"));

  // Edge find: filters, then order fields.
  EdgeFindRequest edge = edge_request("Lives", {f("weight", num(1))});
  edge.order = {{"height", false}};
  EXPECT_EQ(error(edge), constraint_text("unknown field 'weight' for link 'Lives'"));
  edge.filters.clear();
  EXPECT_EQ(error(edge), constraint_text("unknown order field 'height' for link 'Lives'"));
}

TEST(FindPlan, AccessPathsAndResidualFields) {
  // A label scan without labels has no index to use and counts as a plain scan; one label is
  // enough to switch it to the label index.
  EXPECT_EQ(plan_op_access_path(PlanOp::NodeLabelScan{{}, VarId{0}}), AccessPath::Scan);
  EXPECT_EQ(plan_op_access_path(PlanOp::NodeLabelScan{{"A"}, VarId{0}}), AccessPath::NodeLabelIndex);
  // A check step has no access path at all, whereas a filter step counts as a scan.
  EXPECT_EQ(plan_op_access_path(PlanOp::NodeCheck{{"A"}, VarId{0}}), std::nullopt);
  EXPECT_EQ(plan_op_access_path(PlanOp::NodeFilter{}), AccessPath::Scan);
  // A seek built without any endpoint falls back to the type index.
  EXPECT_EQ(plan_op_access_path(PlanOp::RelationshipEndpointSeek{}), AccessPath::RelationshipTypeIndex);
  EXPECT_EQ(plan_op_access_path(PlanOp::ExpandBoth{}), AccessPath::BidirectionalAdjacency);
  EXPECT_EQ(plan_op_access_path(PlanOp::Return{}), std::nullopt);

  const std::vector<CompiledFilter> filters = {{"age", FilterOp::Gt, num(1)},
                                               {"name", FilterOp::Eq, str("a")},
                                               {"name", FilterOp::Eq, str("b")},
                                               {"name", FilterOp::Ne, str("c")}};
  // Exactly one of the three name entries drops out, since the anchor seek answers a single
  // filter.
  EXPECT_EQ(residual_filter_fields(filters, "name"), (Texts{"age", "name", "name"}));
  // Nothing is removed for age because its filter is a Gt and could not have served as the seek.
  EXPECT_EQ(residual_filter_fields(filters, "age"), (Texts{"age", "name", "name", "name"}));
  EXPECT_EQ(residual_filter_fields(filters, std::nullopt), (Texts{"age", "name", "name", "name"}));

  // Paths come back in the order of the index names given.
  EXPECT_EQ(index_access_paths({"system.edge.outgoing_adjacency", "system.edge.incoming_adjacency"}),
            (Paths{AccessPath::OutgoingAdjacency, AccessPath::IncomingAdjacency}));
  EXPECT_TRUE(index_access_paths({}).empty());
  // Names that map to no path are skipped without an error, and a shorter name such as
  // "system.edge" does not match by prefix.
  EXPECT_TRUE(index_access_paths({"system.edge", "user.index"}).empty());
}

TEST(FindPlan, PlainFindShowsTheSeekItRuns) {
  // An Eq on a float zero is left to the row test (the index keys 0.0 and -0.0 apart),
  // so the plan seeks with the next Eq filter, or scans the label without one.
  RuntimeSession session = new_runtime_session();
  // A model of its own is defined here to have a float field next to a string field.
  ASSERT_TRUE(define_node_model(session.catalog,
                                {"Item", "iid", {{"w", ValueType::Float, false}, {"n", ValueType::String, false}}}));
  auto zero_only = plan(session, node_request("Item", {f("w", flt(0.0))}));
  EXPECT_EQ(texts(zero_only), (Texts{"NodeLabelScan v0 Item", "NodeFilter v0 Item w", "Return Node v0"}));
  // The property index stays a candidate because an Eq filter exists, even though the zero value
  // keeps the seek from being used.
  EXPECT_EQ((*zero_only)[0].explain->candidate_access_paths,
            (Paths{AccessPath::NodePropertyIndex, AccessPath::NodeLabelIndex}));
  // The filter on w comes first but is passed over, so n becomes the seek and w must remain as a
  // residual test.
  auto then_name = plan(session, node_request("Item", {f("w", flt(0.0)), f("n", str("x"))}));
  EXPECT_EQ(texts(then_name), (Texts{"NodePropertySeek v0 Item.n", "NodeFilter v0 Item w", "Return Node v0"}));
  // A nonzero float such as 1.5 is sought like any other value, which leaves no filter step.
  auto nonzero = plan(session, node_request("Item", {f("w", flt(1.5))}));
  EXPECT_EQ(texts(nonzero), (Texts{"NodePropertySeek v0 Item.w", "Return Node v0"}));
}
