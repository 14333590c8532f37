/*
 * Drives creation, update and deletion of relationships through a session and compares the reply,
 * the durable record and the store with one expected result. Refusals are compared by exact error,
 * after which the store must equal a copy taken beforehand. Every test seeds its own session, so
 * ids are known in advance. The last two tests turn to value coercion: first the function by
 * itself, then as the yardstick for updates that are given typed values instead of texts.
 */
#include "runtime/session/edge_writes.hpp"

#include <gtest/gtest.h>

#include "base/value/graph_value_text.hpp"
#include "runtime/session/value_text.hpp"
#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

BackendError constraint(std::string text) { return BackendError::constraint(std::move(text)); }

// Person 1 and 2, City 3; Lives 1: 1 -> 3 (since 2001, note "old"), Knows 2: 1 -> 2,
// Lives 3: 2 -> 3.
RuntimeSession seeded() {
  // Both links draw ids from one sequence, so the three relationships take 1 to 3 and the next one
  // created is 4.
  RuntimeSession session = sample_session();
  put_node(session, {"Person"}, {{"name", str("ann")}});
  put_node(session, {"Person"}, {{"name", str("bob")}});
  put_node(session, {"City"}, {{"name", str("Oslo")}});
  put_rel(session, "Lives", 1, 3, {{"note", str("old")}, {"since", num(2001)}});
  put_rel(session, "Knows", 1, 2);
  put_rel(session, "Lives", 2, 3);
  return session;
}

}  // namespace

TEST(EdgeWrites, CreateStoresRelationshipOfTheLinkType) {
  RuntimeSession session = seeded();
  // The text "1999" is coerced to the int that since is declared with, and the number is what
  // reaches the reply, the durable record and the store.
  auto first = runtime_edge_create(session, "Lives", 2, 3, {{"since", str("1999")}});
  ASSERT_TRUE(first) << first.error().display();
  const StoredRel expected{4, "Lives", 2, 3, {{"since", num(1999)}}};
  EXPECT_EQ(first->value, expected);
  EXPECT_EQ(durable_record(*first), DurableOperation{DurableOperation::UpsertRel{expected}});
  EXPECT_EQ(store_of(session).rels().at(4), expected);

  // The same link between the same nodes again is a second relationship.
  auto second = runtime_edge_create(session, "Lives", 2, 3, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->value.id, 5);

  // A link from a model to itself accepts a self-loop.
  auto loop = runtime_edge_create(session, "Knows", 1, 1, {});
  ASSERT_TRUE(loop);
  EXPECT_EQ(loop->value, (StoredRel{6, "Knows", 1, 1, {}}));
}

TEST(EdgeWrites, CreateRefusalsInTheirOrder) {
  RuntimeSession session = seeded();
  // Held by value, so it still shows the seeded state after the calls below.
  const GraphStore before = store_of(session);
  struct Case {
    std::string link;
    std::int64_t from, to;
    GraphObject values;
    BackendError error;
  };
  // Cases with several faults fix the order of the checks: null values, the link, the fields, the
  // from node, then the to node. For an endpoint, existence comes before its model. With Lives
  // from 3 to 99, node 3 is a City, and that is reported although node 99 does not exist either.
  // Person is a node model and so is not found as a link.
  const std::vector<Case> cases = {
      {"Nope",
       1,
       3,
       {{"x", GraphValue::null()}},
       constraint("null property values are not supported by runtime operations")},
      {"Nope", 1, 3, {{"zz", str("1")}}, BackendError::not_found()},
      {"Person", 1, 3, {}, BackendError::not_found()},
      {"Lives", 98, 99, {{"zz", str("1")}}, constraint("unknown field 'zz' for relationship model 'Lives'")},
      {"Lives", 1, 3, {{"from", str("1")}}, constraint("unknown field 'from' for relationship model 'Lives'")},
      {"Lives", 1, 3, {{"lid", str("1")}}, constraint("unknown field 'lid' for relationship model 'Lives'")},
      {"Lives", 1, 3, {{"since", str("x")}}, constraint("expected int value")},
      {"Lives", 98, 99, {}, constraint("from node '98' was not found")},
      {"Lives", 3, 99, {}, constraint("from node '3' does not match model 'Person'")},
      {"Lives", 1, 99, {}, constraint("to node '99' was not found")},
      {"Lives", 1, 2, {}, constraint("to node '2' does not match model 'City'")},
      {"Lives", -4, 3, {}, constraint("from node '-4' was not found")},
  };
  for (const Case& c : cases) {
    auto result = runtime_edge_create(session, c.link, c.from, c.to, c.values);
    ASSERT_FALSE(result) << c.link << " " << c.from << " " << c.to;
    EXPECT_EQ(result.error(), c.error) << c.link << " " << c.from << " " << c.to;
  }
  // No relationship id was consumed by any of them.
  expect_same_store(store_of(session), before);
  // The seed ends at id 3, so an id used up by a refused call would show here as 5 or more.
  auto created = runtime_edge_create(session, "Lives", 1, 3, {});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->value.id, 4);
}

TEST(EdgeWrites, UpdateMergesGivenFieldsAndSkipsIdAndEndpointKeys) {
  RuntimeSession session = seeded();
  // The value "x" for to raises no error, because skipped keys are dropped without being coerced.
  // The relationship keeps id 1 and endpoints 1 and 3; since is replaced, and note, which is not
  // given, stays "old".
  auto updated = runtime_edge_update(
      session, "Lives", 1,
      {{"from", str("2")}, {"id", str("9")}, {"lid", str("9")}, {"since", str("2002")}, {"to", str("x")}});
  ASSERT_TRUE(updated) << updated.error().display();
  const StoredRel expected{1, "Lives", 1, 3, {{"note", str("old")}, {"since", num(2002)}}};
  EXPECT_EQ(updated->value, expected);
  EXPECT_EQ(durable_record(*updated), DurableOperation{DurableOperation::UpsertRel{expected}});
  EXPECT_EQ(store_of(session).rels().at(1), expected);

  // No values (or only skipped keys) rewrite the relationship unchanged.
  auto unchanged = runtime_edge_update(session, "Knows", 2, {{"from", str("1")}, {"kid", str("1")}});
  ASSERT_TRUE(unchanged);
  const StoredRel knows{2, "Knows", 1, 2, {}};
  EXPECT_EQ(unchanged->value, knows);
  EXPECT_EQ(durable_record(*unchanged), DurableOperation{DurableOperation::UpsertRel{knows}});
}

TEST(EdgeWrites, UpdateAndDeleteRefusalsLeaveTheStore) {
  RuntimeSession session = seeded();
  const GraphStore before = store_of(session);
  struct Case {
    std::string link;
    std::int64_t id;
    GraphObject values;
    BackendError error;
  };
  // The two cases with a pair of bad fields show that the first key in sorted order supplies the
  // error: a comes before since, and since before zz. An unknown field is worded "for link" here,
  // while creation says "for relationship model", so the two texts can't be shared.
  const std::vector<Case> update_cases = {
      {"Nope",
       1,
       {{"x", GraphValue::null()}},
       constraint("null property values are not supported by runtime operations")},
      {"Nope", 1, {{"zz", str("1")}}, BackendError::not_found()},
      {"Person", 1, {}, BackendError::not_found()},
      // Values are coerced before the edge is looked up.
      {"Lives", 999, {{"zz", str("1")}}, constraint("unknown field 'zz' for link 'Lives'")},
      {"Knows", 2, {{"since", str("1")}}, constraint("unknown field 'since' for link 'Knows'")},
      {"Lives", 1, {{"a", str("1")}, {"since", str("x")}}, constraint("unknown field 'a' for link 'Lives'")},
      {"Lives", 1, {{"since", str("x")}, {"zz", str("1")}}, constraint("expected int value")},
      {"Lives", 999, {}, constraint("edge '999' was not found")},
      // Relationship 2 exists but is of another link.
      {"Lives", 2, {{"since", num(1)}}, constraint("edge '2' was not found")},
  };
  for (const Case& c : update_cases) {
    auto result = runtime_edge_update(session, c.link, c.id, c.values);
    ASSERT_FALSE(result) << c.link << " " << c.id;
    EXPECT_EQ(result.error(), c.error) << c.link << " " << c.id;
  }
  // Deletion takes no values, so that member stays empty. Relationship 3 exists but is a Lives, so
  // it is not found under Knows.
  const std::vector<Case> delete_cases = {
      {"Nope", 1, {}, BackendError::not_found()},
      {"Person", 1, {}, BackendError::not_found()},
      {"Lives", 999, {}, constraint("edge '999' was not found")},
      {"Lives", -7, {}, constraint("edge '-7' was not found")},
      {"Knows", 3, {}, constraint("edge '3' was not found")},
  };
  for (const Case& c : delete_cases) {
    auto result = runtime_edge_delete(session, c.link, c.id);
    ASSERT_FALSE(result) << c.link << " " << c.id;
    EXPECT_EQ(result.error(), c.error) << c.link << " " << c.id;
  }
  // One comparison covers both tables, as a refused call in either must leave no trace.
  expect_same_store(store_of(session), before);
}

TEST(EdgeWrites, DeleteRemovesOnlyThatRelationship) {
  RuntimeSession session = seeded();
  auto deleted = runtime_edge_delete(session, "Lives", 3);
  ASSERT_TRUE(deleted) << deleted.error().display();
  EXPECT_EQ(deleted->value, (DeleteOutcome{"Lives", 3}));
  EXPECT_EQ(durable_record(*deleted), DurableOperation{DurableOperation::DeleteRel{3}});
  const GraphStore store = store_of(session);
  // Deleting a relationship leaves its endpoints in place: all three nodes remain, with
  // relationships 1 and 2.
  EXPECT_EQ(store.nodes().size(), 3u);
  EXPECT_EQ(store.rels().size(), 2u);
  EXPECT_FALSE(store.rels().contains(3));
  // The first 3 is the node Oslo, the second the deleted relationship. Relationship 1 still ends
  // at Oslo, so the index keeps an entry for that node and at() finds it.
  EXPECT_FALSE(store.incoming_index().at(3).contains(3));
  // Gone now, so a second delete finds nothing.
  auto again = runtime_edge_delete(session, "Lives", 3);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), constraint("edge '3' was not found"));
}

TEST(EdgeWrites, CoerceEdgeUpdateValuesSkipsEndpointKeysEvenWhenDeclared) {
  // This link declares a property called from, the same name as an endpoint key, to show that the
  // endpoint meaning wins.
  RuntimeRelModel link{"Trip",
                       "Trip",
                       "Person",
                       "City",
                       "tid",
                       IdType::Int64,
                       ModelOrigin::Declared,
                       {{"from", ValueType::Int, false}, {"km", ValueType::Float, false}}};
  // The skipped keys all hold "x". As from is declared Int, coercing it would give an error, so
  // success proves it was dropped first. Only km is left, and its text "2" becomes the float 2.0.
  auto typed = coerce_edge_update_values({{"from", "x"}, {"id", "x"}, {"km", "2"}, {"tid", "x"}, {"to", "x"}}, link);
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, (Props{{"km", GraphValue::floating(2.0)}}));
}

// Typed values update an edge exactly as their texts would: the same record and log
// entry, or the same error.
TEST(EdgeWrites, TypedUpdateValuesMatchTheirTexts) {
  // Mixes values that fit their field with awkward ones: a text with a leading blank, negative
  // zero, a float with a whole value for an int field, 2^63, which is one above the largest signed
  // 64-bit integer, and a null under a key that updates otherwise skip.
  const std::vector<GraphObject> cases = {
      {{"since", GraphValue::integer(5)}},
      {{"since", str(" 7")}, {"note", GraphValue::integer(3)}},
      {{"note", GraphValue::boolean(true)}, {"since", GraphValue::floating(-0.0)}},
      {{"since", GraphValue::floating(2.0)}},
      {{"since", GraphValue::unsigned_integer(std::uint64_t{1} << 63)}},
      {{"note", GraphValue::floating(0.1)}, {"from", GraphValue::integer(9)}, {"lid", str("x")}},
      {{"from", GraphValue::null()}, {"zz", str("1")}},
      {{"note", GraphValue::array({})}},
  };
  // Never updated, so it supplies row 1 as it was before each case, along with the Lives model.
  const RuntimeSession reference = seeded();
  const RuntimeRelModel& link = *find_rel_model(reference.catalog, "Lives");
  for (const GraphObject& values : cases) {
    // A new session for each case keeps one case's update out of the row the next case merges
    // into.
    RuntimeSession session = seeded();
    const auto updated = runtime_edge_update(session, "Lives", 1, values);
    // The expected outcome is worked out in two steps: values to texts, then texts to the link's
    // types. If either step fails, the update must fail with that same error.
    auto texts = values_to_property_map(values);
    if (!texts) {
      ASSERT_FALSE(updated);
      EXPECT_EQ(updated.error(), texts.error());
      continue;
    }
    const auto typed = coerce_edge_update_values(*texts, link);
    ASSERT_EQ(updated.has_value(), typed.has_value()) << *value_to_graph_text(GraphValue::object(values));
    if (!typed) {
      EXPECT_EQ(updated.error(), typed.error());
      // A refused update must leave row 1 as the seed made it.
      EXPECT_EQ(store_of(session).rels().at(1), store_of(reference).rels().at(1));
      continue;
    }
    StoredRel expected = store_of(reference).rels().at(1);
    // Repeats the merge by hand: given fields replace or join the seeded ones and the others stay.
    // With since 5, the row keeps note "old" and gets since 5.
    for (const auto& [name, value] : *typed) expected.props.insert_or_assign(name, value);
    EXPECT_EQ(updated->value, expected);
    EXPECT_EQ(durable_record(*updated), DurableOperation{DurableOperation::UpsertRel{expected}});
    EXPECT_EQ(store_of(session).rels().at(1), expected);
  }
}
