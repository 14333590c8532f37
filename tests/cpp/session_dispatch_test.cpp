/*
 * Checks that a session request reaches the right handler and that the reply pairs its body with
 * the durable records for the change. Successful writes are expected to give exactly one record,
 * reads give none, and refused requests give an error in place of a reply. Requests enter by value
 * through dispatch_session_request, or for some schema commands straight through
 * dispatch_schema_command, and act on the session's catalog and store. Later steps in a test build
 * on earlier ones, because ids and models carry over within one session.
 */
#include "runtime/dispatch/session_dispatch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

BackendError constraint(std::string text) { return BackendError::constraint(std::move(text)); }
BackendError unsupported(std::string text) { return BackendError::unsupported(std::move(text)); }

// Takes the request by value so that a test can pass a temporary or a copy of a request it wants
// to use again.
Result<SessionReply> dispatch(RuntimeSession& session, SessionRequest request) {
  return dispatch_session_request(session, std::move(request));
}

// Builds the whole expected reply, so one comparison covers the records as well as the body, and
// an extra record fails the test.
SessionReply reply(std::vector<DurableOperation> records, SessionReplyBody body) {
  return SessionReply{std::move(records), std::move(body)};
}

// These wrappers choose the outer request kind; the dispatcher routes by that kind first.
SessionRequest node(NodeCommand command) { return SessionRequest::Node{std::move(command)}; }
SessionRequest edge(EdgeCommand command) { return SessionRequest::Edge{std::move(command)}; }
SessionRequest query(FindRequest find) { return SessionRequest::Query{std::move(find)}; }

NodeFindRequest person_find(std::vector<FindFilter> filters = {}) {
  NodeFindRequest request;
  request.model_name = "Person";
  request.filters = std::move(filters);
  return request;
}

}  // namespace

TEST(SessionDispatch, SchemaDefinesAndListsWithTheirRecords) {
  // Starts without any models, unlike the sample session used further down, so the listing can be
  // checked in full.
  RuntimeSession session = new_runtime_session();
  auto empty = dispatch(session, SessionRequest::Schema{SchemaCommand::List{}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, reply({}, SessionReplyBody::SchemaList{{}, {}, IdType::Int64}));

  auto b = dispatch(session, SessionRequest::Schema{SchemaCommand::DefineNode{{"B", "bid", {}}}});
  ASSERT_TRUE(b) << b.error().display();
  // Read back from the catalog and copied, so the expected reply is the model as the session
  // stored it, and the copy stays good while the catalog grows.
  const RuntimeNodeModel model_b = *find_node_model(session.catalog, "B");
  EXPECT_EQ(*b, reply({DurableOperation::RegisterNodeModel{model_b}}, SessionReplyBody::DefineNode{model_b}));

  // Both endpoint models must be in place before the link "L" between A and B is defined.
  ASSERT_TRUE(dispatch_schema_command(session, SchemaCommand::DefineNode{{"A", "aid", {}}}));
  auto link = dispatch_schema_command(session, SchemaCommand::DefineEdge{{"L", "A", "B", "lid", {}}});
  ASSERT_TRUE(link) << link.error().display();
  const RuntimeRelModel model_l = *find_rel_model(session.catalog, "L");
  EXPECT_EQ(*link, reply({DurableOperation::RegisterRelModel{model_l}}, SessionReplyBody::DefineEdge{model_l}));

  // The same definition a second time is an error, even though nothing in it differs.
  auto twice = dispatch_schema_command(session, SchemaCommand::DefineNode{{"A", "aid", {}}});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), constraint("model 'A' already exists in this session"));

  auto listed = dispatch(session, SessionRequest::Schema{SchemaCommand::List{}});
  ASSERT_TRUE(listed);
  // A is listed before B although B was defined first, so the listing does not follow the order of
  // definition.
  EXPECT_EQ(*listed, reply({}, SessionReplyBody::SchemaList{
                                   {*find_node_model(session.catalog, "A"), model_b}, {model_l}, IdType::Int64}));
}

TEST(SessionDispatch, NodeWritesReplyWithTheirOneRecord) {
  RuntimeSession session = sample_session();
  const StoredNode created{1, {"Person"}, {{"age", num(30)}, {"name", str("ann")}}};
  auto create = dispatch(session, node(NodeCommand::Create{"Person", {{"name", str("ann")}, {"age", num(30)}}}));
  ASSERT_TRUE(create) << create.error().display();
  EXPECT_EQ(*create,
            reply({DurableOperation::UpsertNode{created}}, SessionReplyBody::Node{NodeReply::Created{created}}));

  // The update sends just the age, yet the name is expected to remain: an update merges into the
  // stored properties. The record holds the whole node after the merge, not the change alone.
  const StoredNode updated{1, {"Person"}, {{"age", num(31)}, {"name", str("ann")}}};
  auto update = dispatch(session, node(NodeCommand::Update{"Person", 1, {{"age", num(31)}}}));
  ASSERT_TRUE(update) << update.error().display();
  EXPECT_EQ(*update,
            reply({DurableOperation::UpsertNode{updated}}, SessionReplyBody::Node{NodeReply::Updated{updated}}));

  auto found = dispatch(session, node(NodeCommand::Find{person_find()}));
  ASSERT_TRUE(found);
  // A find replies without records, because nothing has to be made durable.
  EXPECT_EQ(*found, reply({}, SessionReplyBody::Node{NodeReply::Found{{"Person", {updated}, {}}}}));

  auto remove = dispatch(session, node(NodeCommand::Delete{"Person", 1}));
  ASSERT_TRUE(remove) << remove.error().display();
  // The durable record needs only the id, while the reply also names the model.
  EXPECT_EQ(*remove,
            reply({DurableOperation::DeleteNode{1}}, SessionReplyBody::Node{NodeReply::Deleted{{"Person", 1}}}));

  // A refused write gives its error and no reply; the store is unchanged.
  const GraphStore before = store_of(session);
  auto refused = dispatch(session, node(NodeCommand::Create{"Person", {{"age", num(3)}}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::Constraint);
  expect_same_store(store_of(session), before);
}

TEST(SessionDispatch, EdgeWritesReplyWithTheirOneRecord) {
  RuntimeSession session = sample_session();
  // In a fresh sample session these nodes get the ids 1 and 2, which the edge below uses as its
  // endpoints.
  put_node(session, {"Person"}, {{"name", str("ann")}});
  put_node(session, {"City"}, {{"name", str("Oslo")}});

  const StoredRel created{1, "Lives", 1, 2, {{"since", num(2001)}}};
  auto create = dispatch(session, edge(EdgeCommand::Create{"Lives", 1, 2, {{"since", num(2001)}}}));
  ASSERT_TRUE(create) << create.error().display();
  EXPECT_EQ(*create,
            reply({DurableOperation::UpsertRel{created}}, SessionReplyBody::Edge{EdgeReply::Created{created}}));

  // The note is added beside the stored "since", and the endpoints stay as they were.
  const StoredRel updated{1, "Lives", 1, 2, {{"note", str("x")}, {"since", num(2001)}}};
  auto update = dispatch(session, edge(EdgeCommand::Update{"Lives", 1, {{"note", str("x")}}}));
  ASSERT_TRUE(update) << update.error().display();
  EXPECT_EQ(*update,
            reply({DurableOperation::UpsertRel{updated}}, SessionReplyBody::Edge{EdgeReply::Updated{updated}}));

  EdgeFindRequest find{"Lives", {}, {}, {}, {}, {}, 1, {}};
  auto found = dispatch(session, edge(EdgeCommand::Find{find}));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, reply({}, SessionReplyBody::Edge{EdgeReply::Found{{"Lives", {updated}}}}));

  auto remove = dispatch(session, edge(EdgeCommand::Delete{"Lives", 1}));
  ASSERT_TRUE(remove) << remove.error().display();
  EXPECT_EQ(*remove, reply({DurableOperation::DeleteRel{1}}, SessionReplyBody::Edge{EdgeReply::Deleted{{"Lives", 1}}}));

  // The edge was deleted just above, so the same request now fails: deleting is not repeatable
  // without an error.
  auto missing = dispatch(session, edge(EdgeCommand::Delete{"Lives", 1}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), constraint("edge '1' was not found"));
}

TEST(SessionDispatch, QueriesRouteNodeAndEdgeFindsAndRefuseTraversals) {
  RuntimeSession session = sample_session();
  const StoredNode ann = put_node(session, {"Person"}, {{"name", str("ann")}});
  put_node(session, {"Person"}, {{"name", str("bob")}});
  // The one link runs from ann, id 1, to bob, id 2; the traversal results below depend on that
  // direction.
  const StoredRel knows = put_rel(session, "Knows", 1, 2);

  // Sent as a query instead of a node command, the find still replies with a node body.
  auto nodes = dispatch(session, query(FindRequest::Node{person_find({{"name", str("ann")}})}));
  ASSERT_TRUE(nodes) << nodes.error().display();
  EXPECT_EQ(*nodes, reply({}, SessionReplyBody::Node{NodeReply::Found{{"Person", {ann}, {}}}}));

  // A node find with a traversal step that returns relationships carries them in the
  // edge rows, under the node model's name; return root carries the root nodes.
  NodeFindRequest hop = person_find();
  hop.via = {ViaStep{TraversalDirection::Out, "Knows", "Person"}};
  hop.return_ = ReturnMode::Edge;
  // Passes a copy of hop, because the request is changed and sent again below.
  auto hop_edges = dispatch(session, query(FindRequest::Node{hop}));
  ASSERT_TRUE(hop_edges) << hop_edges.error().display();
  EXPECT_EQ(*hop_edges, reply({}, SessionReplyBody::Node{NodeReply::Found{{"Person", {}, {knows}}}}));
  hop.return_ = ReturnMode::Root;
  auto hop_roots = dispatch(session, node(NodeCommand::Find{hop}));
  ASSERT_TRUE(hop_roots) << hop_roots.error().display();
  // Only ann has an outgoing Knows link, so bob, though also a Person, is not among the roots.
  EXPECT_EQ(*hop_roots, reply({}, SessionReplyBody::Node{NodeReply::Found{{"Person", {ann}, {}}}}));

  auto edges = dispatch(session, query(FindRequest::Edge{EdgeFindRequest{"Knows", {}, {}, {}, {}, {}, {}, 2}}));
  ASSERT_TRUE(edges) << edges.error().display();
  EXPECT_EQ(*edges, reply({}, SessionReplyBody::Edge{EdgeReply::Found{{"Knows", {knows}}}}));

  // Errors of the finds come back unchanged.
  auto unknown = dispatch(session, query(FindRequest::Node{NodeFindRequest{.model_name = "Nope"}}));
  ASSERT_FALSE(unknown);
  // An unknown model gives the general not-found error, without the model's name.
  EXPECT_EQ(unknown.error(), BackendError::not_found());
  auto bad_field =
      dispatch(session, query(FindRequest::Edge{EdgeFindRequest{.model_name = "Knows", .order = {{"zz", false}}}}));
  ASSERT_FALSE(bad_field);
  // The order field is checked against the link's definition, and the message names both the field
  // and the link.
  EXPECT_EQ(bad_field.error(), constraint("unknown order field 'zz' for link 'Knows'"));

  // The same find passes as a node query; the Traversal wrapper alone leads to the refusal,
  // whatever the find contains.
  auto traversal = dispatch(session, query(FindRequest::Traversal{person_find()}));
  ASSERT_FALSE(traversal);
  EXPECT_EQ(traversal.error(), unsupported("runtime dispatcher does not support traversal query requests yet"));
  // Checks the display text as well, since the prefix is added there and is not part of the stored
  // message.
  EXPECT_EQ(traversal.error().display(),
            "operation not supported by backend: runtime dispatcher does not support traversal query requests yet");
}

TEST(SessionDispatch, AdminRequestsAreRefusedAndChangeNothing) {
  RuntimeSession session = sample_session();
  put_node(session, {"Person"}, {{"name", str("ann")}});
  // Store and catalog are both copied before the call, because comparing with the live session
  // afterwards would show no difference.
  const GraphStore before = store_of(session);
  const SessionModelCatalog catalog = session.catalog;
  auto admin = dispatch(session, SessionRequest::Admin{});
  ASSERT_FALSE(admin);
  EXPECT_EQ(admin.error(), unsupported("runtime dispatcher does not support admin requests"));
  expect_same_store(store_of(session), before);
  EXPECT_EQ(session.catalog, catalog);
}
