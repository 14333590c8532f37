// The element templates and checked element steps inside one open transaction, against
// the Neo4j test server that scripts/test.sh starts (skipped without it). Every test
// rolls its transaction back, so it leaves nothing behind for the tests running beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "backend/neo4j/neo4j_backend.hpp"
#include "runtime/neo4j/neo4j_checked_steps.hpp"
#include "test_values.hpp"
#include "neo4j_test_server.hpp"

namespace kiv {
namespace {

using testing::constraint_text;
using testing::error_of;
using testing::num;
using testing::str;

// These models go straight to the steps, without a catalog. Their field lists are empty, yet the
// updates below set "age" and "since", so the steps themselves do not check properties against the
// model.
const RuntimeNodeModel kStepPerson{"StepPerson", "StepPerson", "pid", IdType::Int64, ModelOrigin::Declared, {}};
const RuntimeRelModel kStepKnows{"StepKnows", "StepKnows", "StepPerson", "StepPerson", "kid", IdType::Int64,
                                 ModelOrigin::Declared, {}};

TEST(Neo4jCheckedSteps, StepsSeeTheWritesOfTheirOwnTransaction) {
  auto backend = testing::neo4j_test_server();
  if (!backend) GTEST_SKIP() << "KIV_NEO4J_URI is not set (scripts/test.sh sets it)";
  auto tx = graph_client_begin(*backend);
  ASSERT_TRUE(tx) << error_of(tx);
  // This refers to the transaction held by `tx`, so it must not be used once the rollback below
  // has moved the handle away.
  Neo4jTx& open = **tx->transaction();

  auto ann = open.create_node({"StepPerson", "StepExtra"}, {{"name", str("Ann")}});
  ASSERT_TRUE(ann) << error_of(ann);
  EXPECT_EQ(ann->labels, (std::vector<std::string>{"StepPerson", "StepExtra"}));
  auto city = open.create_node({"StepCity"}, {});
  ASSERT_TRUE(city);

  // A node created earlier in the transaction passes; one of another label does not.
  EXPECT_TRUE(neo4j_load_node_for_model(*tx, "StepPerson", std::nullopt, "StepPerson", ann->id));
  const std::string city_id = std::to_string(city->id);
  // The third argument names the role of the node and only changes the message: "from" gives "from
  // node '...'", while the update below, which has no role, says "node '...'".
  EXPECT_EQ(error_of(neo4j_load_node_for_model(*tx, "StepPerson", "from", "StepPerson", city->id)),
            constraint_text("from node '" + city_id + "' does not match model 'StepPerson'"));
  EXPECT_EQ(error_of(neo4j_load_node_for_model(*tx, "StepPerson", "to", "StepPerson", -4)),
            constraint_text("to node '-4' was not found"));

  // An update merges: "age" is added and "name" stays.
  auto updated = neo4j_update_node_checked(*tx, kStepPerson, ann->id, {{"age", num(3)}});
  ASSERT_TRUE(updated) << error_of(updated);
  EXPECT_EQ(updated->props, (Props{{"age", num(3)}, {"name", str("Ann")}}));
  // The label is checked even when there is no property to write.
  EXPECT_EQ(error_of(neo4j_update_node_checked(*tx, kStepPerson, city->id, {})),
            constraint_text("node '" + city_id + "' does not match model 'StepPerson'"));

  auto rel = open.create_rel("StepKnows", ann->id, ann->id, {{"since", num(1)}});
  ASSERT_TRUE(rel) << error_of(rel);
  auto other = open.create_rel("StepOther", ann->id, city->id, {});
  ASSERT_TRUE(other);
  // No node has the id -1, so the MATCH finds nothing and no relationship is created. The missing
  // row becomes the error, and the transaction stays usable.
  EXPECT_EQ(error_of(open.create_rel("StepKnows", ann->id, -1, {})),
            constraint_text("Neo4j query did not return a row"));

  // There are two layers: the result tells whether the query ran, the optional whether an edge was
  // found. `other` exists, but under another type, so it counts as absent and not as an error.
  auto found = neo4j_find_edge_by_id(*tx, "StepKnows", rel->id);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, *rel);
  auto absent = neo4j_find_edge_by_id(*tx, "StepKnows", other->id);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  auto rel_updated = neo4j_update_edge_checked(*tx, kStepKnows, rel->id, {{"since", num(2)}});
  ASSERT_TRUE(rel_updated) << error_of(rel_updated);
  EXPECT_EQ(rel_updated->props, (Props{{"since", num(2)}}));
  // Deleting treats the same absence as an error.
  EXPECT_EQ(error_of(neo4j_delete_edge_checked(*tx, kStepKnows, other->id)),
            constraint_text("edge '" + std::to_string(other->id) + "' was not found for model 'StepKnows'"));

  // A node delete takes its relationships with it.
  ASSERT_TRUE(neo4j_delete_node_checked(*tx, kStepPerson, ann->id));
  auto gone = open.get_node(ann->id);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  // Both relationships start at the deleted node, so both must be gone, although the city at the
  // far end of `other` remains.
  auto rels = open.execute({"MATCH ()-[r]->() WHERE id(r) IN [$a, $b] RETURN r",
                            GraphValue::object({{"a", num(rel->id)}, {"b", num(other->id)}})});
  ASSERT_TRUE(rels);
  EXPECT_TRUE(rels->empty());

  ASSERT_TRUE(graph_client_rollback(std::move(*tx)));
  auto after = graph_client_begin(*backend);
  ASSERT_TRUE(after);
  auto rolled_back = (*after->transaction())->get_node(city->id);
  ASSERT_TRUE(rolled_back);
  // Neo4j can reuse the id of a rolled-back node for one that another test creates. Finding some
  // node here is therefore fine, as long as it is not the city.
  EXPECT_FALSE(*rolled_back && (*rolled_back)->labels == std::vector<std::string>{"StepCity"});
}

}  // namespace
}  // namespace kiv
