/*
 * Checks how a find's answer is taken out of a session reply, both by moving the rows out and by
 * reading them inside the reply. Requests go through dispatch_session_request against a session
 * filled by the fixture, and the reply is then passed to the node or edge reader. Hand-built
 * replies cover the bodies a reader has to refuse. Other tests pass visitors along with the
 * request and compare what these receive with the rows of an ordinary reply to the same find.
 */
#include "runtime/session/find_reply.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "runtime/dispatch/session_dispatch.hpp"
#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

// Leaves the reply's first member value-initialised, so a test varies nothing but the body.
SessionReply reply_of(SessionReplyBody body) { return SessionReply{{}, std::move(body)}; }

// Both texts are compared with the whole of display(), so they include the prefix that display()
// puts before the message. They differ only in the word node or edge, which shows which reader
// refused.
const std::string kNodeText =
    "operation not supported by backend: runtime dispatcher returned unexpected node find response";
const std::string kEdgeText =
    "operation not supported by backend: runtime dispatcher returned unexpected edge find response";

}  // namespace

TEST(FindReply, TakesTheRowsOfAQueryTheDispatcherAnswered) {
  RuntimeSession session = sample_session();
  // The returned records are kept because the expectations compare whole records, ids and
  // properties included, and not just names.
  const StoredNode ann = put_node(session, {"Person"}, {{"name", str("ann")}});
  put_node(session, {"Person"}, {{"name", str("bob")}});
  const StoredRel knows = put_rel(session, "Knows", 1, 2);

  NodeFindRequest find{.model_name = "Person", .filters = {{"name", str("ann")}}};
  auto nodes = dispatch_session_request(session, SessionRequest::Query{FindRequest::Node{find}});
  ASSERT_TRUE(nodes) << nodes.error().display();
  auto node_rows = take_found_node_rows(std::move(*nodes));
  ASSERT_TRUE(node_rows) << node_rows.error().display();
  // Only ann passes the name filter. The last member, the edges, stays empty because this find
  // returns nodes.
  EXPECT_EQ(*node_rows, (FoundNodeRows{"Person", {ann}, {}}));

  auto edges = dispatch_session_request(session, SessionRequest::Query{FindRequest::Edge{{.model_name = "Knows"}}});
  ASSERT_TRUE(edges) << edges.error().display();
  auto edge_rows = take_found_edge_rows(std::move(*edges));
  ASSERT_TRUE(edge_rows) << edge_rows.error().display();
  EXPECT_EQ(*edge_rows, (FoundEdgeRows{"Knows", {knows}}));
}

// Every body other than the find's own is refused, the other find's included.
TEST(FindReply, RefusesEveryOtherBody) {
  // The list mixes other kinds of body with Node bodies whose inner reply is not Found, so a
  // reader that looked only at the outer kind would fail here. The Edge body with Found checks the
  // opposite mistake.
  const std::vector<SessionReplyBody> others_of_node = {
      SessionReplyBody::SchemaList{},
      SessionReplyBody::Node{NodeReply::Created{}},
      SessionReplyBody::Node{NodeReply::Deleted{}},
      SessionReplyBody::Edge{EdgeReply::Found{}},
      SessionReplyBody::Explain{},
      SessionReplyBody::Batch{},
  };
  for (const SessionReplyBody& body : others_of_node) {
    auto taken = take_found_node_rows(reply_of(body));
    ASSERT_FALSE(taken) << body.body.index();
    EXPECT_EQ(taken.error().kind, ErrorKind::Unsupported);
    EXPECT_EQ(taken.error().display(), kNodeText);
    // The reply is a temporary that dies at the end of this statement. That is fine here because
    // only the error is used afterwards; a successful result would be a pointer into the dead
    // reply.
    auto read = found_node_rows_in(reply_of(body));
    ASSERT_FALSE(read) << body.body.index();
    EXPECT_EQ(read.error(), taken.error());
  }
  const std::vector<SessionReplyBody> others_of_edge = {
      SessionReplyBody::SchemaList{},
      SessionReplyBody::Edge{EdgeReply::Updated{}},
      SessionReplyBody::Node{NodeReply::Found{}},
      SessionReplyBody::Profile{},
  };
  // Same check from the edge side, where a Node body holding Found rows must be refused too.
  for (const SessionReplyBody& body : others_of_edge) {
    auto taken = take_found_edge_rows(reply_of(body));
    ASSERT_FALSE(taken) << body.body.index();
    EXPECT_EQ(taken.error().display(), kEdgeText);
    auto read = found_edge_rows_in(reply_of(body));
    ASSERT_FALSE(read) << body.body.index();
    EXPECT_EQ(read.error(), taken.error());
  }
}

// With visitors, a find's rows are handed in place and the reply carries only the name;
// the rows are those the owning reply would carry. A failing find calls no visitor.
TEST(FindReply, VisitedFindsHandTheirRowsInPlace) {
  RuntimeSession session = sample_session();
  const StoredNode ann = put_node(session, {"Person"}, {{"name", str("ann")}});
  const StoredNode bob = put_node(session, {"Person"}, {{"name", str("bob")}});
  const StoredRel knows = put_rel(session, "Knows", 1, 2);

  // The spans hold pointers to records, so the visitors copy each record out and the expectations
  // after the dispatch do not depend on how long those pointers stay valid.
  std::vector<StoredNode> nodes;
  std::vector<StoredRel> edges;
  int calls = 0;
  // The visitors refer to these callables, which outlive every dispatch below.
  const auto visit_nodes = [&](std::span<const StoredNode* const> rows) {
    // Counts calls and not rows. Both visitors share the counter, so a total of 1 also rules out
    // both being called for one find.
    ++calls;
    for (const StoredNode* node : rows) nodes.push_back(*node);
  };
  const auto visit_edges = [&](std::span<const StoredRel* const> rows) {
    ++calls;
    for (const StoredRel* rel : rows) edges.push_back(*rel);
  };
  const FindRowsVisitors visitors{visit_nodes, visit_edges};
  // Takes the find by value, so each case can be dispatched twice from the same stored request.
  const auto query = [](FindRequest find) { return SessionRequest{SessionRequest::Query{std::move(find)}}; };

  struct Case {
    FindRequest find;
    std::vector<StoredNode> nodes;
    std::vector<StoredRel> edges;
  };
  NodeFindRequest by_id{.model_name = "Person"};
  by_id.id = bob.id;
  NodeFindRequest by_name{.model_name = "Person", .filters = {{"name", str("ann")}}};
  // A node find that follows Knows outwards but asks for the edge: its rows reach the edge visitor
  // although the request and the reply are of the node kind.
  NodeFindRequest hop{.model_name = "Person"};
  hop.via = {ViaStep{TraversalDirection::Out, "Knows", "Person"}};
  hop.return_ = ReturnMode::Edge;
  // No node has id 99. For a known model that is a successful find with no rows, unlike the
  // unknown model further down, which is an error.
  NodeFindRequest missing{.model_name = "Person"};
  missing.id = 99;
  const std::vector<Case> cases = {
      {FindRequest::Node{by_id}, {bob}, {}},
      {FindRequest::Node{by_name}, {ann}, {}},
      {FindRequest::Node{missing}, {}, {}},
      {FindRequest::Node{hop}, {}, {knows}},
      {FindRequest::Edge{{.model_name = "Knows"}}, {}, {knows}},
  };
  for (const Case& c : cases) {
    // The visitors append to shared vectors, so without this reset one case's rows would show up
    // in the next.
    nodes.clear();
    edges.clear();
    calls = 0;
    auto owning = dispatch_session_request(session, query(c.find));
    ASSERT_TRUE(owning) << owning.error().display();
    auto visited = dispatch_session_request(session, query(c.find), visitors);
    ASSERT_TRUE(visited) << visited.error().display();
    // Holds for the missing id as well: the visitor is still called once, with an empty span.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(nodes, c.nodes);
    EXPECT_EQ(edges, c.edges);
    // Index 0 is the node find. The hop case takes this branch too, since the kind of request
    // decides the kind of reply, not the rows it returns.
    if (c.find.find.index() == 0) {
      auto rows = take_found_node_rows(std::move(*visited));
      ASSERT_TRUE(rows);
      EXPECT_EQ(*rows, (FoundNodeRows{"Person", {}, {}}));
      auto owned = take_found_node_rows(std::move(*owning));
      ASSERT_TRUE(owned);
      EXPECT_EQ(owned->nodes, c.nodes);
      EXPECT_EQ(owned->edges, c.edges);
    } else {
      auto rows = take_found_edge_rows(std::move(*visited));
      ASSERT_TRUE(rows);
      EXPECT_EQ(*rows, (FoundEdgeRows{"Knows", {}}));
    }
  }

  // Neither failing find below may raise this, so it is read once after both.
  calls = 0;
  auto unknown = dispatch_session_request(session, query(FindRequest::Node{{.model_name = "Nope"}}), visitors);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), BackendError::not_found());
  // The unknown model is tried again with an id, because the error must be the same whether or not
  // the find names one.
  NodeFindRequest unknown_id{.model_name = "Nope"};
  unknown_id.id = 1;
  auto unknown_by_id = dispatch_session_request(session, query(FindRequest::Node{unknown_id}), visitors);
  ASSERT_FALSE(unknown_by_id);
  EXPECT_EQ(unknown_by_id.error(), BackendError::not_found());
  EXPECT_EQ(calls, 0);
}

// The in-place check finds the rows inside the reply itself, and a query made with its
// find's kind in place carries an empty find of that kind.
TEST(FindReply, ReadsTheFoundRowsInPlace) {
  // Held in a named variable because the reader returns a pointer into it, which is dereferenced
  // below.
  const SessionReply nodes = reply_of(SessionReplyBody::Node{NodeReply::Found{{"Person", {}, {}}}});
  auto node_rows = found_node_rows_in(nodes);
  ASSERT_TRUE(node_rows);
  // Compares addresses, not contents, so a reader that returned a copy of the rows would fail.
  EXPECT_EQ(*node_rows, &std::get<NodeReply::Found>(std::get<SessionReplyBody::Node>(nodes.body.body).reply.reply).rows);
  EXPECT_EQ((*node_rows)->model, "Person");
  const SessionReply edges = reply_of(SessionReplyBody::Edge{EdgeReply::Found{{"Knows", {}}}});
  auto edge_rows = found_edge_rows_in(edges);
  ASSERT_TRUE(edge_rows);
  EXPECT_EQ((*edge_rows)->model, "Knows");

  // The first tag picks the request alternative and the second picks the find inside it; no find
  // value is passed, so the result must equal a default one.
  const SessionRequest edge_query{std::in_place_type<SessionRequest::Query>, std::in_place_type<FindRequest::Edge>};
  EXPECT_EQ(std::get<SessionRequest::Query>(edge_query.request).find, FindRequest{FindRequest::Edge{}});
  const SessionRequest node_query{std::in_place_type<SessionRequest::Query>, std::in_place_type<FindRequest::Node>};
  EXPECT_EQ(std::get<SessionRequest::Query>(node_query.request).find, FindRequest{FindRequest::Node{}});
}
