/*
 * Checks how a runtime session creates, updates and deletes nodes, from the loosely typed values
 * given to the typed node in the store and the durable record returned with it. Each request
 * passes its checks in a fixed order: the values, the model, the fields and then, for update and
 * delete, the node itself. Many rows hold two faults at once, so the error returned shows which
 * check came first. Refused requests are followed by a comparison of the whole store with a copy
 * taken earlier.
 */
#include "runtime/session/node_writes.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "backend/inmemory/store_indexes.hpp"
#include "session_fixture.hpp"
#include "graph_store_test_seam.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

BackendError constraint(std::string text) { return BackendError::constraint(std::move(text)); }

// Person 1 (ann, 30), Person 2 (bob), City 3 (Oslo), and Person 4 labelled both
// Resident and Person.
RuntimeSession seeded() {
  // The order of these calls fixes the ids 1 to 4 that the tests below use directly.
  RuntimeSession session = sample_session();
  put_node(session, {"Person"}, {{"name", str("ann")}, {"age", num(30)}});
  put_node(session, {"Person"}, {{"name", str("bob")}});
  put_node(session, {"City"}, {{"name", str("Oslo")}});
  put_node(session, {"Resident", "Person"}, {{"name", str("dee")}});
  return session;
}

}  // namespace

TEST(NodeWrites, CreateStoresTypedNodeWithConsecutiveIds) {
  RuntimeSession session = sample_session();
  auto first = runtime_node_create(session, "Person", {{"name", str("ann")}, {"age", str(" 41 ")}});
  ASSERT_TRUE(first) << first.error().display();
  // The age was given as the text " 41 " and is stored as the number 41, so the spaces around a
  // number are accepted.
  const StoredNode expected{1, {"Person"}, {{"age", num(41)}, {"name", str("ann")}}};
  EXPECT_EQ(first->value, expected);
  // The durable record carries the node as stored, with its id and converted values, not the
  // values as they were given.
  EXPECT_EQ(durable_record(*first), DurableOperation{DurableOperation::UpsertNode{expected}});
  EXPECT_EQ(store_of(session).nodes().at(1), expected);

  // The kind of a given value does not matter: its text is coerced by the field type.
  auto second = runtime_node_create(session, "Person", {{"name", num(7)}, {"age", num(2)}});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value.id, 2);
  EXPECT_EQ(second->value.props.at("name"), str("7"));

  // A model whose fields are all optional accepts no values.
  auto city = runtime_node_create(session, "City", {});
  ASSERT_TRUE(city);
  EXPECT_EQ(city->value, (StoredNode{3, {"City"}, {}}));
}

TEST(NodeWrites, CreateRefusalsOpenNoTransactionAndConsumeNoId) {
  RuntimeSession session = seeded();
  // The copy is compared once, after the whole table, so a stray write by any one of the refused
  // calls shows up there.
  const GraphStore before = store_of(session);
  struct Case {
    std::string model;
    GraphObject values;
    BackendError error;
  };
  // Model names match by exact case, and a relationship type such as Knows does not count as a
  // node model. The keys id and pid are refused here as unknown fields, whereas an update skips
  // them. In the second row the array under a is reported and not the null under b, so the values
  // are converted in key order.
  const std::vector<Case> cases = {
      // Values are converted before the model is looked up.
      {"Nope",
       {{"name", GraphValue::null()}},
       constraint("null property values are not supported by runtime operations")},
      {"Person",
       {{"a", GraphValue::array({})}, {"b", GraphValue::null()}},
       constraint("structured property values are not supported by runtime operations")},
      {"Nope", {{"zz", str("1")}}, BackendError::not_found()},
      {"person", {{"name", str("x")}}, BackendError::not_found()},
      {"Knows", {}, BackendError::not_found()},
      {"Person", {{"name", str("x")}, {"pid", str("5")}}, constraint("unknown field 'pid' for model 'Person'")},
      {"Person", {{"id", str("5")}, {"name", str("x")}}, constraint("unknown field 'id' for model 'Person'")},
      {"Person", {}, constraint("missing required field 'name'")},
      // Unknown keys are found before any value is coerced.
      {"Person", {{"a", str("1")}, {"age", str("x")}}, constraint("unknown field 'a' for model 'Person'")},
      {"Person", {{"age", str("x")}, {"name", str("ann")}}, constraint("expected int value")},
  };
  for (const Case& c : cases) {
    auto result = runtime_node_create(session, c.model, c.values);
    ASSERT_FALSE(result) << c.model;
    EXPECT_EQ(result.error(), c.error) << c.model;
  }
  expect_same_store(store_of(session), before);
}

TEST(NodeWrites, DroppedTransactionLeavesAnIdGap) {
  RuntimeSession session = sample_session();
  {
    // The client lives only inside this block and is dropped without a commit. Its node had taken
    // id 1, so the next one gets 2 while the store ends up with a single node.
    auto client = graph_client_begin(session.backend);
    ASSERT_TRUE(client);
    ASSERT_TRUE((*client->transaction())->create_node({"Person"}, {{"name", str("gone")}}));
  }
  auto created = runtime_node_create(session, "Person", {{"name", str("ann")}});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->value.id, 2);
  EXPECT_EQ(store_of(session).nodes().size(), 1u);
}

TEST(NodeWrites, CreateFailsWhenTheIdSpaceIsExhausted) {
  RuntimeSession session = sample_session();
  GraphStore store;
  // The counter is set directly to the largest id, a point that no test could reach by creating
  // nodes one at a time.
  GraphStoreTestSeam::next_node_id(store) = std::numeric_limits<NodeId>::max();
  replace_shared_store(session.backend, std::move(store));
  auto result = runtime_node_create(session, "Person", {{"name", str("ann")}});
  ASSERT_FALSE(result);
  // Running out of ids is a backend failure and not a constraint error, since nothing is wrong
  // with the request. Only the kind is compared, which leaves the wording free.
  EXPECT_EQ(result.error().kind, ErrorKind::Backend);
  EXPECT_TRUE(store_of(session).nodes().empty());
}

TEST(NodeWrites, UpdateMergesGivenFieldsAndSkipsIdKeys) {
  RuntimeSession session = seeded();
  // Three rules show in one call: the text "31" becomes a number, the name that was not given
  // keeps its value, and id and pid are skipped without changing the node's id.
  auto updated = runtime_node_update(session, "Person", 1, {{"age", str("31")}, {"id", str("99")}, {"pid", str("7")}});
  ASSERT_TRUE(updated) << updated.error().display();
  const StoredNode expected{1, {"Person"}, {{"age", num(31)}, {"name", str("ann")}}};
  EXPECT_EQ(updated->value, expected);
  // The record holds the whole merged node, so the untouched name appears in it next to the new
  // age.
  EXPECT_EQ(durable_record(*updated), DurableOperation{DurableOperation::UpsertNode{expected}});
  EXPECT_EQ(store_of(session).nodes().at(1), expected);

  // No values rewrite the node unchanged and still record the whole node.
  auto unchanged = runtime_node_update(session, "Person", 2, {});
  ASSERT_TRUE(unchanged);
  const StoredNode bob{2, {"Person"}, {{"name", str("bob")}}};
  EXPECT_EQ(unchanged->value, bob);
  EXPECT_EQ(durable_record(*unchanged), DurableOperation{DurableOperation::UpsertNode{bob}});

  // The model's label anywhere among the node's labels matches.
  auto resident = runtime_node_update(session, "Person", 4, {{"age", num(5)}});
  ASSERT_TRUE(resident);
  // The update leaves the labels and their order alone; it does not put the model's label first.
  EXPECT_EQ(resident->value.labels, (std::vector<std::string>{"Resident", "Person"}));
}

TEST(NodeWrites, UpdateAndDeleteRefusalsLeaveTheStore) {
  RuntimeSession session = seeded();
  const GraphStore before = store_of(session);
  struct Case {
    std::string model;
    std::int64_t id;
    GraphObject values;
    BackendError error;
  };
  // The City row with id 999 reports its unknown field, so the fields are checked before the node
  // is looked up. Person 999 has no values to fail on and gets as far as the lookup. Negative ids
  // take the same path and are printed as given. The last two rows name nodes that exist but carry
  // another label.
  const std::vector<Case> update_cases = {
      {"Nope",
       1,
       {{"x", GraphValue::null()}},
       constraint("null property values are not supported by runtime operations")},
      {"Nope", 1, {{"zz", str("1")}}, BackendError::not_found()},
      {"City", 999, {{"zz", str("1")}}, constraint("unknown field 'zz' for model 'City'")},
      // Update coerces key by key: the first failing key decides.
      {"Person", 1, {{"a", str("1")}, {"age", str("x")}}, constraint("unknown field 'a' for model 'Person'")},
      {"Person", 1, {{"age", str("x")}, {"zz", str("1")}}, constraint("expected int value")},
      {"Person", 999, {}, constraint("node '999' was not found")},
      {"Person", -5, {}, constraint("node '-5' was not found")},
      {"Person", 3, {{"age", num(1)}}, constraint("node '3' does not match model 'Person'")},
      {"City", 1, {}, constraint("node '1' does not match model 'City'")},
  };
  for (const Case& c : update_cases) {
    auto result = runtime_node_update(session, c.model, c.id, c.values);
    ASSERT_FALSE(result) << c.model << " " << c.id;
    EXPECT_EQ(result.error(), c.error) << c.model << " " << c.id;
  }
  // Delete takes no values, so the empty map only fills the struct shared with the update table.
  // The order is the same: first the model, then the node, then its label.
  const std::vector<Case> delete_cases = {
      {"Nope", 1, {}, BackendError::not_found()},
      {"Person", 999, {}, constraint("node '999' was not found")},
      {"Person", -5, {}, constraint("node '-5' was not found")},
      {"Person", 3, {}, constraint("node '3' does not match model 'Person'")},
  };
  for (const Case& c : delete_cases) {
    auto result = runtime_node_delete(session, c.model, c.id);
    ASSERT_FALSE(result) << c.model << " " << c.id;
    EXPECT_EQ(result.error(), c.error) << c.model << " " << c.id;
  }
  // One comparison covers both tables, as the copy was taken before the first refused call.
  expect_same_store(store_of(session), before);
}

TEST(NodeWrites, DeleteRemovesTheNodeWithItsRelationships) {
  RuntimeSession session = seeded();
  // Node 1 is the start of the first relationship, the end of the second and both ends of the
  // third. Only the fourth, between nodes 2 and 3, does not touch it and must survive.
  put_rel(session, "Lives", 1, 3);  // 1
  put_rel(session, "Knows", 2, 1);  // 2
  put_rel(session, "Knows", 1, 1);  // 3
  put_rel(session, "Lives", 2, 3);  // 4
  auto deleted = runtime_node_delete(session, "Person", 1);
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_EQ(deleted->value, (DeleteOutcome{"Person", 1}));
  // The record names the node alone and does not list the three relationships removed with it.
  EXPECT_EQ(durable_record(*deleted), DurableOperation{DurableOperation::DeleteNode{1}});

  // The label, type and direction lookups are checked beside the main maps, because an id left
  // behind in one of them would still be returned by a scan after its node or relationship is
  // gone.
  const GraphStore store = store_of(session);
  EXPECT_FALSE(store.nodes().contains(1));
  ASSERT_EQ(store.rels().size(), 1u);
  EXPECT_TRUE(store.rels().contains(4));
  EXPECT_EQ(label_scan_ids(store, "Person"), (std::vector<NodeId>{2, 4}));
  EXPECT_TRUE(type_scan_ids(store, "Knows").empty());
  EXPECT_EQ(type_scan_ids(store, "Lives"), (std::vector<RelId>{4}));
  EXPECT_TRUE(outgoing_rel_ids(store, 1).empty());
  EXPECT_TRUE(incoming_rel_ids(store, 1).empty());
  EXPECT_EQ(outgoing_rel_ids(store, 2), (std::vector<RelId>{4}));
  EXPECT_EQ(incoming_rel_ids(store, 3), (std::vector<RelId>{4}));

  // The id stays taken: a new node gets a fresh one.
  auto created = runtime_node_create(session, "Person", {{"name", str("eve")}});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->value.id, 5);
}

TEST(NodeWrites, CoerceNodeUpdateValuesSkipsIdKeysOnly) {
  const RuntimeSession session = sample_session();
  const RuntimeNodeModel& person = *find_node_model(session.catalog, "Person");
  // The texts under id and pid are dropped without being converted or looked up as fields, so they
  // cause no error and leave only the age.
  auto typed = coerce_node_update_values({{"age", " 3 "}, {"id", "x"}, {"pid", "y"}}, person);
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, (Props{{"age", num(3)}}));
  // The key "from" is an ordinary (here unknown) field of a node model.
  auto from = coerce_node_update_values({{"from", "1"}}, person);
  ASSERT_FALSE(from);
  EXPECT_EQ(from.error(), constraint("unknown field 'from' for model 'Person'"));
}

// Update values given away are coerced in their own map with the same results and the
// same errors as values that are copied.
TEST(NodeWrites, UpdateValuesGivenAwayMatchCopiedOnes) {
  const RuntimeSession session = sample_session();
  const RuntimeNodeModel& person = *find_node_model(session.catalog, "Person");
  // The rows cover success, values that are all skipped, and failure at different points. With age
  // followed by zz, the first key has already been handled when the second one fails. No results
  // are written down, since only the agreement of the two forms is tested.
  const std::vector<GraphObject> cases = {
      {{"age", num(3)}},
      {{"age", str(" 4 ")}, {"id", str("x")}, {"name", num(5)}, {"pid", GraphValue::floating(1.5)}},
      {{"id", num(1)}, {"pid", num(2)}},
      {{"age", GraphValue::floating(1.0)}, {"name", str("n")}},
      {{"age", num(1)}, {"zz", num(1)}},
      {{"a", str("x")}, {"age", str("x")}},
      {},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto copied = coerce_node_update_graph_values(cases[i], person);
    // Moving uses up the map, so the call gets its own copy and the table row stays whole.
    GraphObject given = cases[i];
    const auto in_place = coerce_node_update_graph_values(std::move(given), person);
    // Past this line both calls have succeeded or both have failed, so testing one of them is
    // enough to choose the branch.
    ASSERT_EQ(copied.has_value(), in_place.has_value()) << i;
    if (copied) {
      EXPECT_EQ(*copied, *in_place) << i;
    } else {
      EXPECT_EQ(copied.error(), in_place.error()) << i;
    }
  }
}
