/*
 * Tests the checker that compares a graph store's records with its indexes and counters, and
 * answers with an empty text when they agree. Stores built through the normal operations must
 * pass; then a test seam damages one internal map, flag or counter at a time and the checker must
 * answer with some text. Narrower checks cover a single record, and a build with KIV_STORE_CHECKS
 * also tests that the store's lock refuses to be taken twice by one thread.
 */
#include "backend/inmemory/store_checks.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "backend/inmemory/shared_graph_store.hpp"
#include "backend/inmemory/store_indexes.hpp"
#include "backend/inmemory/value_key.hpp"
#include "graph_store_test_seam.hpp"

namespace kiv {
namespace {

// Node 2 has two labels and a relationship to itself, so it appears under several index entries
// and at both ends of one relationship.
GraphStore sample_store() {
  GraphStore s;
  store_put_node(s, 1, StoredNode{1, {"A"}, {{"k", GraphValue::integer(1)}}});
  store_put_node(s, 2, StoredNode{2, {"A", "B"}, {{"k", GraphValue::string("x")}}});
  store_put_rel(s, 1, StoredRel{1, "T", 1, 2, {}});
  store_put_rel(s, 2, StoredRel{2, "U", 2, 2, {}});
  return s;
}

TEST(StoreChecks, AStoreBuiltByItsOperationsKeepsEveryRule) {
  GraphStore s = sample_store();
  EXPECT_EQ(store_invariant_violation(s), "");
  rebuild_store_indexes(s);  // stale property indexes hold nothing
  EXPECT_EQ(store_invariant_violation(s), "");
  // Both relationships touch node 2, so its removal must clear their index entries too.
  store_remove_node(s, 2);
  EXPECT_EQ(store_invariant_violation(s), "");
  EXPECT_EQ(store_invariant_violation(GraphStore()), "");
}

TEST(StoreChecks, EachBrokenRuleIsFound) {
  using Tamper = std::function<void(GraphStore&)>;
  // Both directions are covered: entries that no record supports, and records whose entry is gone.
  // Node ids reach 2, so a counter of 2 would hand out an id in use; the counter has to lie above
  // the stored ids.
  const std::vector<std::pair<const char*, Tamper>> cases = {
      {"a label entry naming no node", [](GraphStore& s) { GraphStoreTestSeam::label_index(s)["A"].insert(7); }},
      {"a label entry of a label the node lacks",
       [](GraphStore& s) { GraphStoreTestSeam::label_index(s)["B"].insert(1); }},
      {"a node missing from its label", [](GraphStore& s) { GraphStoreTestSeam::label_index(s)["A"].erase(1); }},
      {"an adjacency entry at the wrong end", [](GraphStore& s) { GraphStoreTestSeam::outgoing_index(s).add(2, 1); }},
      {"a relationship missing from its adjacency entry",
       [](GraphStore& s) { GraphStoreTestSeam::incoming_index(s).remove(2, 1); }},
      {"a property key the node does not hold",
       [](GraphStore& s) {
         GraphStoreTestSeam::property_value_index(s).add(std::string_view("k"), *ValueKey::of(GraphValue::integer(9)),
                                                         1);
       }},
      {"a node missing from its property key",
       [](GraphStore& s) {
         GraphStoreTestSeam::label_property_index(s).remove(std::tuple<std::string_view, std::string_view>("B", "k"),
                                                            *ValueKey::of(GraphValue::string("x")), 2);
       }},
      {"stale property indexes that hold entries",
       [](GraphStore& s) { GraphStoreTestSeam::property_indexes_stale(s) = true; }},
      {"a node counter at a stored id", [](GraphStore& s) { GraphStoreTestSeam::next_node_id(s) = 2; }},
      {"a relationship counter below a stored id", [](GraphStore& s) { GraphStoreTestSeam::next_rel_id(s) = 1; }},
  };
  for (const auto& [what, tamper] : cases) {
    // A fresh store for each case keeps one case's damage from hiding that the next goes
    // unnoticed.
    GraphStore s = sample_store();
    tamper(s);
    EXPECT_NE(store_invariant_violation(s), "") << what;
  }
}

TEST(StoreChecks, TheLargestIdLeavesTheCounterAtItsEnd) {
  GraphStore s;
  const NodeId max = std::numeric_limits<NodeId>::max();
  store_put_node(s, max, StoredNode{max, {"A"}, {}});
  // No larger id exists, so here the counter may equal a stored id without breaking the rule.
  EXPECT_EQ(s.next_node_id(), max);
  EXPECT_EQ(store_invariant_violation(s), "");
}

TEST(StoreChecks, OneRecordsEntriesAreCheckedAtTheCostOfThatRecord) {
  GraphStore s = sample_store();
  EXPECT_EQ(node_entries_violation(s, 2, nullptr), "");
  EXPECT_EQ(rel_entries_violation(s, 1, nullptr), "");
  // Node 2 loses its B entry. Node 1 has just the label A, so its own check still passes, although
  // the store as a whole is broken.
  GraphStoreTestSeam::label_index(s)["B"].erase(2);
  EXPECT_NE(node_entries_violation(s, 2, nullptr), "");
  EXPECT_EQ(node_entries_violation(s, 1, nullptr), "");
  // A removed record must have left its entries.
  const StoredNode gone{5, {"A"}, {}};
  GraphStoreTestSeam::label_index(s)["A"].insert(5);
  // Id 5 is not stored, so the caller passes the old record to say which entries should be gone;
  // its label A leads to the leftover.
  EXPECT_NE(node_entries_violation(s, 5, &gone), "");
}

#ifdef KIV_STORE_CHECKS
TEST(StoreChecksDeathTest, TakingTheLockAgainOnTheHoldingThreadStopsInsteadOfHanging) {
  // This style runs the death test in a freshly started process, which is safer than a bare fork
  // when threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SharedGraphStore shared;
  // The nested call runs in the child process, so the lock it holds when it dies does not affect
  // this one.
  EXPECT_DEATH(shared.with_lock([&shared](GraphStore&) { shared.with_lock([](GraphStore&) {}); }),
               "the thread holds the lock already");
  // Taken one after the other, the lock is free each time.
  shared.with_lock([](GraphStore&) {});
  shared.with_lock([](GraphStore&) {});
}
#endif

}  // namespace
}  // namespace kiv
