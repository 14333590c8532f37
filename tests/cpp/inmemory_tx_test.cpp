/*
 * Follows a transaction over the in-memory backend from begin to commit, rollback or drop. Writes
 * gather in a change set that only the transaction's own reads see; commit applies that set, and
 * nothing else, to the shared store. Ids come from counters that are not wound back, so abandoned
 * work leaves gaps. Most tests start from one small seeded graph, write through a transaction,
 * then compare a snapshot of the shared store. The last ones cover the top of the id range, where
 * creating must fail without harming stored records.
 */
#include "backend/inmemory/inmemory_tx.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "backend/inmemory/inmemory_backend.hpp"
#include "backend/inmemory/store_indexes.hpp"
#include "graph_store_test_seam.hpp"

using namespace kiv;

namespace {

constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();

Props props(std::string name, GraphValue value) { return Props{{std::move(name), std::move(value)}}; }

InMemoryTx begin(const InMemoryBackend& backend) { return *backend.begin(); }

StoredNode create_node(InMemoryTx& tx, std::string label, Props p = {}) {
  return *tx.create_node({std::move(label)}, std::move(p));
}

StoredRel create_rel(InMemoryTx& tx, NodeId from, NodeId to) { return *tx.create_rel("T", from, to, {}); }

// Commit is called on an rvalue and ends the transaction's use: after this helper the tests read
// only snapshots or records they had already taken out.
void commit(InMemoryTx& tx) { ASSERT_TRUE(std::move(tx).commit().has_value()); }

// A backend holding nodes 1..3 labelled A (node 1 with k = 1) and relationships
// 1: 1->2, 2: 2->2 (self-loop), 3: 2->3, 4: 1->3, all committed.
InMemoryBackend seeded() {
  // A new backend counts from 1, so the order of creation fixes the ids. Afterwards the next node
  // id is 4 and the next relationship id is 5, which later tests rely on.
  InMemoryBackend backend;
  InMemoryTx tx = begin(backend);
  create_node(tx, "A", props("k", GraphValue::integer(1)));
  create_node(tx, "A");
  create_node(tx, "A");
  create_rel(tx, 1, 2);
  create_rel(tx, 2, 2);
  create_rel(tx, 2, 3);
  create_rel(tx, 1, 3);
  commit(tx);
  return backend;
}

std::vector<NodeId> node_ids(const GraphStore& s) {
  std::vector<NodeId> out;
  for (const auto& [id, n] : s.nodes()) out.push_back(id);
  return out;
}

std::vector<RelId> rel_ids(const GraphStore& s) {
  std::vector<RelId> out;
  for (const auto& [id, r] : s.rels()) out.push_back(id);
  return out;
}

}  // namespace

TEST(InMemoryTx, CreatedRecordsAreVisibleOnlyInsideUntilCommit) {
  InMemoryBackend backend;
  InMemoryTx tx = begin(backend);
  const StoredNode n = create_node(tx, "A", props("k", GraphValue::string("v")));
  EXPECT_EQ(n.id, 1);
  EXPECT_EQ(tx.get_node(1).value(), n);
  // This read goes to the backend and not through the transaction, so it must not find the pending
  // node.
  EXPECT_TRUE(fetch_nodes_direct(backend, "A", std::nullopt, std::nullopt).empty());
  commit(tx);
  const auto fetched = fetch_nodes_direct(backend, "A", std::nullopt, std::nullopt);
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0], n);
}

TEST(InMemoryTx, DroppedTransactionLeavesAGap) {
  InMemoryBackend backend;
  {
    // The inner scope ends without a commit. Its node and relationship are lost, but id 1 stays
    // used for both, so the next transaction starts at 2.
    InMemoryTx tx = begin(backend);
    EXPECT_EQ(create_node(tx, "A").id, 1);
    EXPECT_EQ(tx.create_rel("T", 1, 1, {})->id, 1);
  }
  InMemoryTx tx = begin(backend);
  EXPECT_EQ(create_node(tx, "A").id, 2);
  EXPECT_EQ(create_rel(tx, 2, 2).id, 2);
  commit(tx);
  const GraphStore s = snapshot_shared_store(backend);
  EXPECT_EQ(node_ids(s), std::vector<NodeId>{2});
  EXPECT_EQ(s.next_node_id(), 3);
  EXPECT_EQ(s.next_rel_id(), 3);
}

TEST(InMemoryTx, ReadRuleDeletedThenPendingThenStore) {
  InMemoryBackend backend = seeded();
  InMemoryTx tx = begin(backend);
  // Store.
  EXPECT_EQ(tx.read_node(1)->props, props("k", GraphValue::integer(1)));
  // Pending version wins over the store.
  tx.update_node(1, props("k", GraphValue::integer(2))).value();
  EXPECT_EQ(tx.read_node(1)->props, props("k", GraphValue::integer(2)));
  // The shared store still holds 1 while the transaction already reads 2.
  EXPECT_EQ(snapshot_shared_store(backend).nodes().at(1).props, props("k", GraphValue::integer(1)));
  // Deleted wins over everything.
  tx.delete_node(1).value();
  EXPECT_FALSE(tx.read_node(1).has_value());
  // get_node wraps the optional in a result: a missing record is a success holding nothing, not an
  // error.
  EXPECT_FALSE(tx.get_node(1)->has_value());
  EXPECT_FALSE(tx.read_node(99).has_value());
}

TEST(InMemoryTx, UpdatesMergeAndAccumulate) {
  InMemoryBackend backend;
  InMemoryTx setup = begin(backend);
  create_node(setup, "A", Props{{"a", GraphValue::integer(1)}, {"b", GraphValue::integer(2)}});
  commit(setup);

  InMemoryTx tx = begin(backend);
  tx.update_node(1, props("b", GraphValue::integer(20))).value();
  // Builds on the pending version and not on the stored one: b stays 20 from the first update, a
  // turns from integer 1 into float 1.0, and c is kept as a null instead of being dropped.
  const auto merged = tx.update_node(1, Props{{"c", GraphValue::null()}, {"a", GraphValue::floating(1.0)}});
  ASSERT_TRUE(merged.has_value() && merged->has_value());
  const Props expected{{"a", GraphValue::floating(1.0)}, {"b", GraphValue::integer(20)}, {"c", GraphValue::null()}};
  EXPECT_EQ((*merged)->props, expected);
  EXPECT_EQ((*merged)->labels, std::vector<std::string>{"A"});
  EXPECT_EQ((*merged)->id, 1);
  commit(tx);
  EXPECT_EQ(snapshot_shared_store(backend).nodes().at(1).props, expected);
}

TEST(InMemoryTx, UpdateOfInvisibleRecordRecordsNothing) {
  InMemoryBackend backend = seeded();
  InMemoryTx tx = begin(backend);
  tx.delete_node(3).value();
  tx.delete_rel(1).value();
  // Taken after the deletions, so that the comparison shows only what the four updates add.
  const ChangeSet before = tx.changes();
  EXPECT_FALSE(tx.update_node(99, props("x", GraphValue::integer(1)))->has_value());
  EXPECT_FALSE(tx.update_node(3, props("x", GraphValue::integer(1)))->has_value());
  EXPECT_FALSE(tx.update_rel(99, props("x", GraphValue::integer(1)))->has_value());
  EXPECT_FALSE(tx.update_rel(1, props("x", GraphValue::integer(1)))->has_value());
  EXPECT_EQ(tx.changes().upserted_nodes, before.upserted_nodes);
  EXPECT_EQ(tx.changes().upserted_rels, before.upserted_rels);
}

TEST(InMemoryTx, EmptyUpdateRecordsAnUnchangedCopy) {
  InMemoryBackend backend = seeded();
  InMemoryTx tx = begin(backend);
  const auto same = tx.update_rel(4, {});
  ASSERT_TRUE(same->has_value());
  EXPECT_EQ(**same, snapshot_shared_store(backend).rels().at(4));
  EXPECT_TRUE(tx.changes().upserted_rels.contains(4));
  commit(tx);
  const GraphStore s = snapshot_shared_store(backend);
  EXPECT_EQ(s.rels().at(4), **same);
  // Putting relationship 4 back under its own id must not list it twice in the index of outgoing
  // relationships.
  EXPECT_EQ(outgoing_rel_ids(s, 1, "T"), (std::vector<RelId>{1, 4}));
}

TEST(InMemoryTx, DeletingANodeCascadesToItsRelationships) {
  InMemoryBackend backend = seeded();
  InMemoryTx tx = begin(backend);
  const StoredNode fresh = create_node(tx, "A");
  // Relationship 5 runs from the new node to node 2 and exists only in this transaction.
  const StoredRel pending = create_rel(tx, fresh.id, 2);
  tx.delete_node(2).value();
  for (const RelId r : {1, 2, 3}) EXPECT_FALSE(tx.read_rel(r).has_value()) << r;
  EXPECT_FALSE(tx.read_rel(pending.id).has_value());
  EXPECT_TRUE(tx.read_rel(4).has_value());
  // Stored relationships have to be recorded as deleted so that commit removes them; the self-loop
  // 2 appears once, though it touches node 2 at both ends. The pending one was never stored, so it
  // just leaves the upserts.
  EXPECT_EQ(tx.changes().deleted_rels, (IdSet{1, 2, 3}));
  EXPECT_FALSE(tx.changes().upserted_rels.contains(pending.id));
  commit(tx);

  GraphStore s = snapshot_shared_store(backend);
  EXPECT_EQ(node_ids(s), (std::vector<NodeId>{1, 3, fresh.id}));
  EXPECT_EQ(rel_ids(s), std::vector<RelId>{4});
  EXPECT_TRUE(outgoing_rel_ids(s, 2).empty());
  EXPECT_TRUE(incoming_rel_ids(s, 2).empty());
  // The type and label scans must lose the removed records too, not only the record maps.
  EXPECT_EQ(type_scan_ids(s, "T"), std::vector<RelId>{4});
  EXPECT_EQ(label_scan_ids(s, "A"), (std::vector<NodeId>{1, 3, fresh.id}));
}

TEST(InMemoryTx, DeletingAnInvisibleNodeTakesNoRelationships) {
  InMemoryBackend backend = seeded();
  InMemoryTx tx = begin(backend);
  // A node that exists nowhere: the deletion is recorded, the pending relationship
  // naming it stays.
  const StoredRel to_absent = create_rel(tx, 1, 99);
  tx.delete_node(99).value();
  // A node already deleted here: a second deletion takes nothing further.
  tx.delete_node(3).value();
  // The endpoints are not checked on creation: a relationship to the absent node 99 or to the
  // deleted node 3 is accepted.
  const StoredRel to_deleted = create_rel(tx, 1, 3);
  tx.delete_node(3).value();
  // Node 99 is recorded although it was never stored, and node 3 appears once after two deletions.
  EXPECT_EQ(tx.changes().deleted_nodes, (IdSet{3, 99}));
  EXPECT_EQ(tx.changes().deleted_rels, (IdSet{3, 4}));  // node 3's stored relationships
  EXPECT_TRUE(tx.changes().upserted_rels.contains(to_absent.id));
  EXPECT_TRUE(tx.changes().upserted_rels.contains(to_deleted.id));
}

TEST(InMemoryTx, DeletingANodeCreatedInTheSameTransaction) {
  InMemoryBackend backend = seeded();
  InMemoryTx tx = begin(backend);
  const StoredNode n = create_node(tx, "B");
  const StoredRel r = create_rel(tx, 1, n.id);
  tx.delete_node(n.id).value();
  // Neither record ever reached the store, so deleting them cancels the creation and leaves no
  // deletion to apply.
  EXPECT_TRUE(tx.changes().empty());
  commit(tx);
  const GraphStore s = snapshot_shared_store(backend);
  EXPECT_FALSE(s.nodes().contains(n.id));
  EXPECT_FALSE(s.rels().contains(r.id));
  // Not even an empty entry for the label may remain in the index.
  EXPECT_FALSE(s.label_index().contains("B"));
  // The ids stay used: the node took 4 and the relationship 5, so the counters stand at 5 and 6.
  EXPECT_EQ(s.next_node_id(), n.id + 1);
  EXPECT_EQ(s.next_rel_id(), r.id + 1);
}

TEST(InMemoryTx, DeletingAnUpdatedStoredRecordDeletesItAtCommit) {
  InMemoryBackend backend = seeded();
  InMemoryTx tx = begin(backend);
  tx.update_node(3, props("x", GraphValue::integer(1))).value();
  tx.update_rel(1, props("x", GraphValue::integer(1))).value();
  tx.update_rel(3, props("x", GraphValue::integer(1))).value();  // attached to node 3
  tx.delete_rel(1).value();
  // Takes relationships 3 and 4 along. With relationship 1 deleted just before, only the self-loop
  // on node 2 is left after commit. The pending updates must go as well, or commit would write the
  // records back.
  tx.delete_node(3).value();
  EXPECT_FALSE(tx.read_node(3).has_value());
  EXPECT_FALSE(tx.read_rel(1).has_value());
  EXPECT_FALSE(tx.read_rel(3).has_value());
  EXPECT_TRUE(tx.changes().upserted_nodes.empty());
  EXPECT_TRUE(tx.changes().upserted_rels.empty());
  commit(tx);
  const GraphStore s = snapshot_shared_store(backend);
  EXPECT_EQ(node_ids(s), (std::vector<NodeId>{1, 2}));
  EXPECT_EQ(rel_ids(s), std::vector<RelId>{2});
}

TEST(InMemoryTx, CommitAppliesOnlyTheChangeSet) {
  InMemoryBackend backend = seeded();
  InMemoryTx tx = begin(backend);
  tx.update_node(2, props("x", GraphValue::integer(1))).value();
  // Another writer commits in between; what this transaction did not touch stays.
  InMemoryTx other = begin(backend);
  other.update_node(1, props("k", GraphValue::integer(5))).value();
  create_node(other, "C");
  commit(other);
  // Commits last but carries only node 2. Writing back a whole copy of the store from its
  // beginning would reset k on node 1 to 1 and lose the other writer's node 4.
  commit(tx);
  const GraphStore s = snapshot_shared_store(backend);
  EXPECT_EQ(s.nodes().at(1).props, props("k", GraphValue::integer(5)));
  EXPECT_EQ(s.nodes().at(2).props, props("x", GraphValue::integer(1)));
  EXPECT_TRUE(s.nodes().contains(4));
}

TEST(InMemoryTx, ReadsSeeOtherCommits) {
  InMemoryBackend backend = seeded();
  InMemoryTx tx = begin(backend);
  const auto first = tx.read_node(1);
  InMemoryTx other = begin(backend);
  other.update_node(1, props("k", GraphValue::integer(9))).value();
  commit(other);
  // A transaction keeps no snapshot: a record it has not changed is read from the shared store
  // each time, so the same read can give two answers.
  const auto second = tx.read_node(1);
  EXPECT_NE(first, second);
  EXPECT_EQ(second->props, props("k", GraphValue::integer(9)));
}

TEST(InMemoryTx, CommitRaisesCountersPastStoredIds) {
  InMemoryBackend backend = seeded();
  InMemoryTx tx = begin(backend);
  const StoredNode n = create_node(tx, "A");
  const StoredRel r = create_rel(tx, n.id, n.id);
  // An earlier, smaller store is installed while the transaction is open.
  replace_shared_store(backend, GraphStore{});
  commit(tx);
  const GraphStore s = snapshot_shared_store(backend);
  // The installed store counts from 1 again, while this transaction already holds node 4 and
  // relationship 5. Commit has to lift the counters to 5 and 6, or later creates would hand out
  // these ids again.
  EXPECT_EQ(s.next_node_id(), n.id + 1);
  EXPECT_EQ(s.next_rel_id(), r.id + 1);
  EXPECT_EQ(s.rels().at(r.id), r);

  // In the normal case the counters stay where allocation left them.
  InMemoryTx again = begin(backend);
  const StoredNode m = create_node(again, "A");
  create_node(again, "A");
  again.delete_node(m.id + 1).value();
  commit(again);
  // m is node 5, and node 6 was created and deleted, so the counter stays at 7. Deriving it from
  // the largest stored id would give 6 and hand that id out twice.
  EXPECT_EQ(snapshot_shared_store(backend).next_node_id(), m.id + 2);
}

TEST(InMemoryTx, ExhaustedIdSpaceFailsCreatesWithoutOverwriting) {
  InMemoryBackend backend;
  GraphStore s;
  store_put_node(s, kMaxId - 1, StoredNode{kMaxId - 1, {"A"}, props("k", GraphValue::integer(1))});
  store_put_rel(s, kMaxId - 1, StoredRel{kMaxId - 1, "T", kMaxId - 1, kMaxId - 1, {}});
  // Putting records straight into the store does not move the counters, so they are set by hand. A
  // counter at the maximum means exhausted: the largest id handed out is one below it.
  GraphStoreTestSeam::next_node_id(s) = kMaxId;
  GraphStoreTestSeam::next_rel_id(s) = kMaxId;
  replace_shared_store(backend, s);

  InMemoryTx tx = begin(backend);
  const auto node = tx.create_node({"A"}, {});
  ASSERT_FALSE(node.has_value());
  EXPECT_EQ(node.error().display(), "backend error: node id space exhausted");
  const auto rel = tx.create_rel("T", 1, 1, {});
  ASSERT_FALSE(rel.has_value());
  EXPECT_EQ(rel.error().display(), "backend error: relationship id space exhausted");
  // A failed create must leave nothing pending, or the commit below would carry it into the store.
  EXPECT_TRUE(tx.changes().empty());
  // Updating the record with the largest handed-out id still commits.
  tx.update_node(kMaxId - 1, props("k", GraphValue::integer(2))).value();
  commit(tx);
  const GraphStore after = snapshot_shared_store(backend);
  // The update's id plus one is exactly the maximum, so commit leaves the counter where it was.
  EXPECT_EQ(after.next_node_id(), kMaxId);
  EXPECT_EQ(node_ids(after), std::vector<NodeId>{kMaxId - 1});
  EXPECT_EQ(after.nodes().at(kMaxId - 1).props, props("k", GraphValue::integer(2)));
  EXPECT_EQ(rel_ids(after), std::vector<RelId>{kMaxId - 1});
}

TEST(InMemoryTx, CommitOfTheLargestIdExhaustsTheCounter) {
  InMemoryBackend backend;
  GraphStore s;
  store_put_node(s, kMaxId, StoredNode{kMaxId, {"A"}, {}});
  replace_shared_store(backend, s);  // counters still at 1
  InMemoryTx tx = begin(backend);
  tx.update_node(kMaxId, props("k", GraphValue::integer(1))).value();
  commit(tx);
  // One past this id does not fit in a signed 64-bit integer, so the counter stops at the maximum
  // instead of overflowing. That value also marks exhaustion, so the next create fails.
  EXPECT_EQ(snapshot_shared_store(backend).next_node_id(), kMaxId);
  InMemoryTx next = begin(backend);
  EXPECT_FALSE(next.create_node({"A"}, {}).has_value());
}

TEST(InMemoryTx, RollbackDiscardsChanges) {
  InMemoryBackend backend = seeded();
  InMemoryTx tx = begin(backend);
  tx.delete_node(1).value();
  create_node(tx, "A");
  ASSERT_TRUE(std::move(tx).rollback().has_value());
  const GraphStore s = snapshot_shared_store(backend);
  EXPECT_EQ(node_ids(s), (std::vector<NodeId>{1, 2, 3}));
  // The discarded node had taken id 4, and rollback does not give it back.
  EXPECT_EQ(s.next_node_id(), 5);
}
