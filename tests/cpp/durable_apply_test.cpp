/*
 * Checks what single durable operations do to a graph store and a model catalog, with no log file
 * involved. Each test builds a Working pair, either empty or taken from the sample session, feeds
 * it operations through apply, and then reads the records, indexes and id counters of the store or
 * the maps of the catalog. Between them the tests pin three rules: registering a known name again
 * or deleting a missing id succeeds, id counters do not fall, and a batch that fails keeps the
 * changes it had already made.
 */
#include "runtime/durability/durable_apply.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "session_fixture.hpp"
#include "graph_store_test_seam.hpp"

using namespace kiv;
using namespace kiv::testing;
using Op = DurableOperation;

namespace {

// Operations change both members in place, so a test can look at either one after any step,
// including after a step that failed.
struct Working {
  GraphStore store;
  SessionModelCatalog catalog;

  Status apply(Op op) { return apply_durable_operation(store, catalog, std::move(op)); }
};

// The session is local to this function, so the pair is built from a snapshot of its backend's
// store and a copy of its catalog.
Working sample_working() {
  RuntimeSession session = sample_session();
  Working w{snapshot_shared_store(session.backend), session.catalog};
  return w;
}

}  // namespace

TEST(DurableApply, RegisterSkipsAnExistingNameOfTheSameKind) {
  Working w = sample_working();
  const RuntimeNodeModel before = w.catalog.node_models().at("Person");
  RuntimeNodeModel other{"Person", "Person", "other", IdType::Int64, ModelOrigin::Declared, {}};
  ASSERT_TRUE(w.apply(Op::RegisterNodeModel{other}));
  EXPECT_EQ(w.catalog.node_models().at("Person"), before);

  // The offered Knows joins City to City, so a from_model that still reads Person shows that the
  // first definition was kept.
  RuntimeRelModel knows{"Knows", "Knows", "City", "City", "x", IdType::Int64, ModelOrigin::Declared, {}};
  ASSERT_TRUE(w.apply(Op::RegisterRelModel{knows}));
  EXPECT_EQ(w.catalog.rel_models().at("Knows").from_model, "Person");
}

// Neither Nobody nor Nothing is registered in this empty catalog, yet the relationship model is
// accepted and stored as given.
TEST(DurableApply, RegisterAddsNewModelsWithoutLookingAtEnds) {
  Working w;
  RuntimeRelModel link{"Owns", "Owns", "Nobody", "Nothing", "oid", IdType::Int64, ModelOrigin::Declared, {}};
  ASSERT_TRUE(w.apply(Op::RegisterRelModel{link}));
  EXPECT_EQ(w.catalog.rel_models().at("Owns"), link);
  RuntimeNodeModel node{"Thing", "Thing", "tid", IdType::Int64, ModelOrigin::Inferred, {}};
  ASSERT_TRUE(w.apply(Op::RegisterNodeModel{node}));
  EXPECT_EQ(w.catalog.node_models().at("Thing"), node);
}

// Node models and relationship models share one set of names. The sample has Knows as a
// relationship model and City as a node model, so each is refused when it is offered as the other
// kind.
TEST(DurableApply, RegisterFailsWhenTheOtherKindHasTheName) {
  Working w = sample_working();
  RuntimeNodeModel clash{"Knows", "Knows", "k", IdType::Int64, ModelOrigin::Declared, {}};
  auto applied = w.apply(Op::RegisterNodeModel{clash});
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().display(), constraint_text("model 'Knows' already exists in this session"));
  RuntimeRelModel clash_link{"City", "City", "Person", "Person", "c", IdType::Int64, ModelOrigin::Declared, {}};
  EXPECT_FALSE(w.apply(Op::RegisterRelModel{clash_link}));
}

TEST(DurableApply, CountersOnlyRise) {
  Working w;
  // Starts the counter at 3. Storing id 10 lifts it to 10 + 1 = 11, and storing id 2 leaves it
  // there because 2 + 1 is lower.
  GraphStoreTestSeam::next_node_id(w.store) = 3;
  ASSERT_TRUE(w.apply(Op::UpsertNode{StoredNode{10, {"A"}, {}}}));
  EXPECT_EQ(w.store.next_node_id(), 11);
  ASSERT_TRUE(w.apply(Op::UpsertNode{StoredNode{2, {"A"}, {}}}));
  EXPECT_EQ(w.store.next_node_id(), 11);
  // Relationships have a counter of their own: id 5 lifts it to 6, and id 1 does not pull it back
  // to 2.
  ASSERT_TRUE(w.apply(Op::UpsertRel{StoredRel{5, "T", 1, 2, {}}}));
  EXPECT_EQ(w.store.next_rel_id(), 6);
  ASSERT_TRUE(w.apply(Op::UpsertRel{StoredRel{1, "T", 1, 2, {}}}));
  EXPECT_EQ(w.store.next_rel_id(), 6);
  // The largest id leaves the counter at its end instead of wrapping.
  const NodeId max = std::numeric_limits<NodeId>::max();
  ASSERT_TRUE(w.apply(Op::UpsertNode{StoredNode{max, {"A"}, {}}}));
  EXPECT_EQ(w.store.next_node_id(), max);
  // A counter at its end means that no id is left, so taking one fails instead of handing out max
  // a second time.
  EXPECT_FALSE(take_next_node_id(w.store));
  // Deleting the node with the largest id does not give that id back.
  ASSERT_TRUE(w.apply(Op::DeleteNode{max}));
  EXPECT_EQ(w.store.next_node_id(), max);
}

TEST(DurableApply, UpsertReplacesTheWholeRecord) {
  Working w;
  ASSERT_TRUE(w.apply(Op::UpsertNode{StoredNode{1, {"A"}, {{"x", num(1)}}}}));
  // Nothing is merged: label A and property x came only with the first version and are gone after
  // the second. The label index loses its entry for A altogether.
  ASSERT_TRUE(w.apply(Op::UpsertNode{StoredNode{1, {"B"}, {{"y", num(2)}}}}));
  EXPECT_EQ(w.store.nodes().at(1), (StoredNode{1, {"B"}, {{"y", num(2)}}}));
  EXPECT_FALSE(w.store.label_index().contains("A"));
  EXPECT_TRUE(w.store.label_index().at("B").contains(1));
}

TEST(DurableApply, DeletesRemoveWhatExistsAndIgnoreMissingIds) {
  Working w;
  ASSERT_TRUE(w.apply(Op::UpsertNode{StoredNode{1, {"A"}, {}}}));
  ASSERT_TRUE(w.apply(Op::UpsertNode{StoredNode{2, {"A"}, {}}}));
  ASSERT_TRUE(w.apply(Op::UpsertRel{StoredRel{1, "T", 1, 2, {}}}));
  ASSERT_TRUE(w.apply(Op::UpsertRel{StoredRel{2, "T", 2, 1, {}}}));
  ASSERT_TRUE(w.apply(Op::UpsertRel{StoredRel{3, "T", 2, 2, {}}}));
  // Relationships 1 and 2 have node 1 as an end and go with it. Relationship 3 is a loop on node
  // 2, so it is the one that remains.
  ASSERT_TRUE(w.apply(Op::DeleteNode{1}));
  EXPECT_FALSE(w.store.nodes().contains(1));
  EXPECT_EQ(w.store.rels().size(), 1u);
  ASSERT_TRUE(w.apply(Op::DeleteRel{3}));
  EXPECT_TRUE(w.store.rels().empty());

  // A delete of id 99 must not count as a use of that id: the counters stay as they were and do
  // not rise to 100.
  const GraphStore before = clone_graph_store(w.store);
  ASSERT_TRUE(w.apply(Op::DeleteNode{99}));
  ASSERT_TRUE(w.apply(Op::DeleteRel{99}));
  EXPECT_EQ(w.store.nodes(), before.nodes());
  EXPECT_EQ(w.store.next_node_id(), before.next_node_id());
  EXPECT_EQ(w.store.next_rel_id(), before.next_rel_id());
}

// Nodes 40 and 41 are not in the store. The relationship is kept all the same and is indexed under
// its missing end.
TEST(DurableApply, UpsertRelKeepsEndsThatDoNotExist) {
  Working w;
  ASSERT_TRUE(w.apply(Op::UpsertRel{StoredRel{4, "T", 40, 41, {}}}));
  EXPECT_EQ(w.store.rels().at(4).from, 40);
  EXPECT_TRUE(w.store.outgoing_index().at(40).contains(4));
}

TEST(DurableApply, NestedBatchAppliesInOrderAndStopsAtTheFirstFailure) {
  Working w = sample_working();
  // City is the final label only if the inner batch runs after the upsert before it: node 5 is
  // stored as Person, deleted, and stored again as City. The empty batch at the end succeeds and
  // changes nothing.
  ASSERT_TRUE(w.apply(Op::Batch{{Op::UpsertNode{StoredNode{5, {"Person"}, {}}},
                                 Op::Batch{{Op::DeleteNode{5}, Op::UpsertNode{StoredNode{5, {"City"}, {}}}}},
                                 Op::Batch{}}}));
  EXPECT_EQ(w.store.nodes().at(5).labels, std::vector<std::string>{"City"});

  RuntimeNodeModel clash{"Knows", "Knows", "k", IdType::Int64, ModelOrigin::Declared, {}};
  // Node 5 is deleted, the inner batch fails on the name clash, and node 6 is not reached. The
  // delete is not undone, so a caller that needs all or nothing has to apply the batch to a copy.
  auto failed = w.apply(Op::Batch{{Op::DeleteNode{5}, Op::Batch{{Op::RegisterNodeModel{clash}}},
                                   Op::UpsertNode{StoredNode{6, {"Person"}, {}}}}});
  ASSERT_FALSE(failed);
  EXPECT_FALSE(w.store.nodes().contains(5));
  EXPECT_FALSE(w.store.nodes().contains(6));
}

TEST(DurableApply, DeletingANodeAlreadyGoneRemovesTheRelationshipsThatNameIt) {
  Working w;
  StoredNode a{1, NodeLabels{"Person"}, {}};
  StoredNode b{2, NodeLabels{"Person"}, {}};
  ASSERT_TRUE(w.apply(Op::UpsertNode{a}));
  // Only node 1 is stored. Relationships 5 and 6 name node 2 as an end, so deleting 2 must remove
  // them even though there is no node record to remove. Relationship 7 joins node 1 to itself and
  // stays.
  ASSERT_TRUE(w.apply(Op::UpsertRel{StoredRel{5, "Knows", 1, 2, {}}}));
  ASSERT_TRUE(w.apply(Op::UpsertRel{StoredRel{6, "Knows", 2, 2, {}}}));
  ASSERT_TRUE(w.apply(Op::UpsertRel{StoredRel{7, "Knows", 1, 1, {}}}));
  ASSERT_TRUE(w.apply(Op::DeleteNode{2}));  // node 2 was never there
  EXPECT_EQ(w.store.rels().size(), 1u);
  EXPECT_TRUE(w.store.rels().contains(7));
  EXPECT_EQ(w.store.incoming_index().find(2), nullptr);

  // A log applied twice gives what it gave once.
  const std::vector<Op> log = {Op::UpsertNode{b}, Op::UpsertRel{StoredRel{8, "Knows", 1, 2, {}}}, Op::DeleteNode{2},
                               Op::UpsertNode{StoredNode{3, NodeLabels{"Person"}, {}}}};
  // The first pass stores node 2 and relationship 8, then the delete removes both, and node 3 is
  // added. The second pass brings 2 and 8 back for a moment, and the same delete takes them away
  // again.
  for (const Op& op : log) ASSERT_TRUE(w.apply(op));
  const auto nodes = w.store.nodes();
  const auto rels = w.store.rels();
  for (const Op& op : log) ASSERT_TRUE(w.apply(op));
  EXPECT_EQ(w.store.nodes(), nodes);
  EXPECT_EQ(w.store.rels(), rels);
  EXPECT_FALSE(w.store.rels().contains(8));
}
