/*
 * Checks the in-memory graph store and the shared store that backend handles give access to.
 * Writes go through the store operations, which keep records, id counters and label, type,
 * adjacency and property indexes in step; the tests then read the indexes back through scans and
 * lookups. Property indexes may be stale and are rebuilt when a seek needs them. States that
 * ordinary writes do not produce, such as counters near the end of the id range, are set through
 * GraphStoreTestSeam. The SharedStore tests install a prepared store in a backend and query it
 * from there.
 */
#include "backend/inmemory/graph_store.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "backend/inmemory/inmemory_backend.hpp"
#include "backend/inmemory/store_indexes.hpp"
#include "graph_store_test_seam.hpp"

using namespace kiv;

namespace {

// A counter that reaches this value means no ids are left, so the highest id ever handed out is
// one less.
constexpr std::int64_t kMaxId = std::numeric_limits<std::int64_t>::max();

StoredNode node(NodeId id, std::vector<std::string> labels, Props props = {}) {
  return StoredNode{id, std::move(labels), std::move(props)};
}

StoredRel rel(RelId id, std::string type, NodeId from, NodeId to) {
  return StoredRel{id, std::move(type), from, to, {}};
}

// Stores a record under its own id and drops the replaced record that the store call returns.
void put(GraphStore& s, StoredNode n) { store_put_node(s, n.id, std::move(n)); }
void put(GraphStore& s, StoredRel r) { store_put_rel(s, r.id, std::move(r)); }

std::vector<RelId> rel_ids(const GraphStore& s) {
  std::vector<RelId> out;
  for (const auto& [id, r] : s.rels()) out.push_back(id);
  return out;
}

// Keeps the order of the fetched records, so the expected lists also check the order of results.
std::vector<NodeId> ids_of(const std::vector<StoredNode>& v) {
  std::vector<NodeId> out;
  for (const auto& n : v) out.push_back(n.id);
  return out;
}

std::vector<RelId> ids_of(const std::vector<StoredRel>& v) {
  std::vector<RelId> out;
  for (const auto& r : v) out.push_back(r.id);
  return out;
}

}  // namespace

TEST(GraphStore, NewStoreIsEmptyWithCountersAtOne) {
  const GraphStore s;
  EXPECT_EQ(s.next_node_id(), 1);
  EXPECT_EQ(s.next_rel_id(), 1);
  EXPECT_TRUE(s.nodes().empty() && s.rels().empty() && s.label_index().empty() && s.type_index().empty());
  EXPECT_FALSE(s.property_indexes_stale());
}

TEST(GraphStore, PutReplacesAndReturnsPreviousRecord) {
  GraphStore s;
  // A put returns the record it replaced, so the first put under an id returns nothing.
  EXPECT_FALSE(store_put_node(s, 1, node(1, {"A"})).has_value());
  const auto old = store_put_node(s, 1, node(1, {"B"}));
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->labels, std::vector<std::string>{"A"});
  EXPECT_EQ(s.nodes().at(1).labels, std::vector<std::string>{"B"});

  EXPECT_FALSE(store_put_rel(s, 4, rel(4, "T", 1, 1)).has_value());
  const auto old_rel = store_put_rel(s, 4, rel(4, "U", 1, 1));
  ASSERT_TRUE(old_rel.has_value());
  EXPECT_EQ(old_rel->rel_type, "T");
  // Changing the type under the same id must also take the id out of the old type's index, or a
  // scan for T would still return relationship 4.
  EXPECT_EQ(type_scan_ids(s, "T"), std::vector<RelId>{});
  EXPECT_EQ(type_scan_ids(s, "U"), std::vector<RelId>{4});
}

TEST(GraphStore, PutsRaiseTheCountersAboveTheirIdsAndNeverLowerThem) {
  // No id handed out later may name a stored record.
  GraphStore s;
  put(s, node(50, {"A"}));
  put(s, rel(70, "T", 50, 50));
  EXPECT_EQ(s.next_node_id(), 51);
  EXPECT_EQ(s.next_rel_id(), 71);
  // Ids 3 and 4 lie below the counters, which must stay at 51 and 71; lowering them would let a
  // later id collide with 50 or 70.
  put(s, node(3, {"A"}));
  put(s, rel(4, "T", 3, 50));
  EXPECT_EQ(s.next_node_id(), 51);
  EXPECT_EQ(s.next_rel_id(), 71);
  EXPECT_EQ(take_next_node_id(s), 51);
  // The largest id leaves the counter at its end: the id space is exhausted.
  put(s, node(kMaxId, {"A"}));
  EXPECT_EQ(s.next_node_id(), kMaxId);
  EXPECT_FALSE(take_next_node_id(s).has_value());
}

TEST(GraphStore, RemovingAnAbsentNodeKeepsRelationshipsNamingIt) {
  GraphStore s;
  put(s, node(1, {"A"}));
  // The store accepts a relationship to node 9, which is not stored. Removing the absent node must
  // therefore not cascade to it.
  put(s, rel(1, "T", 1, 9));
  // Clears the stale flag first, so the last check can tell that the removal changed nothing.
  rebuild_property_indexes(s);
  EXPECT_FALSE(store_remove_node(s, 9).has_value());
  EXPECT_EQ(rel_ids(s), std::vector<RelId>{1});
  EXPECT_FALSE(s.property_indexes_stale());
}

TEST(GraphStore, RemovingANodeRemovesSelfLoopAndAttachedRelationships) {
  GraphStore s;
  for (NodeId id : {1, 2, 3}) put(s, node(id, {"A"}));
  put(s, rel(1, "T", 1, 1));  // self-loop
  put(s, rel(2, "T", 1, 2));
  put(s, rel(3, "U", 3, 1));
  put(s, rel(4, "T", 2, 3));  // between two other nodes
  // Relationships 1, 2 and 3 touch node 1 and go with it. The self-loop is listed as both outgoing
  // and incoming, so the removal meets it from both sides.
  const auto removed = store_remove_node(s, 1);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->id, 1);
  EXPECT_EQ(rel_ids(s), std::vector<RelId>{4});
  EXPECT_EQ(label_scan_ids(s, "A"), (std::vector<NodeId>{2, 3}));
  EXPECT_TRUE(outgoing_rel_ids(s, 1).empty());
  EXPECT_TRUE(incoming_rel_ids(s, 1).empty());
  EXPECT_EQ(type_scan_ids(s, "U"), std::vector<RelId>{});
  // The emptied type is dropped as a key and not kept with an empty list.
  EXPECT_FALSE(s.type_index().contains("U"));
  EXPECT_FALSE(s.property_indexes_stale());  // kept in place
}

TEST(GraphStore, CloneIsIndependentAndKeepsStaleFlag) {
  GraphStore s;
  put(s, node(1, {"A"}, {{"k", GraphValue::integer(1)}}));
  rebuild_store_indexes(s);  // property indexes not built yet
  GraphStoreTestSeam::next_node_id(s) = 2;
  GraphStore copy = clone_graph_store(s);
  EXPECT_TRUE(copy.property_indexes_stale());
  EXPECT_EQ(copy.next_node_id(), 2);
  // The seek finds the copy's indexes stale and rebuilds them before answering, which is why the
  // flag is clear on the next line.
  EXPECT_EQ(property_seek_ids(copy, "k", GraphValue::integer(1)), std::vector<NodeId>{1});
  EXPECT_FALSE(copy.property_indexes_stale());
  // The original is untouched by the copy's rebuild and writes.
  EXPECT_TRUE(s.property_indexes_stale());
  EXPECT_TRUE(s.property_value_index().empty());
  store_remove_node(copy, 1);
  EXPECT_TRUE(s.nodes().contains(1));
}

TEST(GraphStore, TakingIdsNeverWraps) {
  GraphStore s;
  EXPECT_EQ(take_next_node_id(s), 1);
  EXPECT_EQ(take_next_rel_id(s), 1);
  EXPECT_EQ(s.next_node_id(), 2);

  // Taking kMaxId - 1 moves the counter to kMaxId. The next take fails and leaves the counter
  // there instead of overflowing.
  GraphStoreTestSeam::next_node_id(s) = kMaxId - 1;
  EXPECT_EQ(take_next_node_id(s), kMaxId - 1);
  const auto exhausted = take_next_node_id(s);
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error().display(), "backend error: node id space exhausted");
  EXPECT_EQ(s.next_node_id(), kMaxId);

  GraphStoreTestSeam::next_rel_id(s) = kMaxId;
  const auto rel_exhausted = take_next_rel_id(s);
  ASSERT_FALSE(rel_exhausted.has_value());
  EXPECT_EQ(rel_exhausted.error().display(), "backend error: relationship id space exhausted");
  EXPECT_EQ(s.next_rel_id(), kMaxId);
}

TEST(GraphStore, RaisingCountersNeverLowersThem) {
  // Each row gives the starting counter, the id to rise above, the counter afterwards and whether
  // a successor exists. For example, counter 1 and id 5 give 6, while counter 10 and id 5 stay at
  // 10.
  struct Case {
    std::int64_t counter, id, expected;
    bool ok;
  };
  const Case cases[] = {
      {1, 5, 6, true},                 // raised past the id
      {10, 5, 10, true},               // never lowered
      {10, -3, 10, true},              // negative ids do not lower it
      {10, kMaxId - 1, kMaxId, true},  // the last id that has a successor
      {10, kMaxId, kMaxId, false},     // no successor: exhausted, not wrapped
  };
  for (const auto& c : cases) {
    GraphStore s;
    // Both counters get the same start, so every row covers nodes and relationships alike.
    GraphStoreTestSeam::next_node_id(s) = c.counter;
    GraphStoreTestSeam::next_rel_id(s) = c.counter;
    EXPECT_EQ(raise_next_node_id(s, c.id), c.ok) << c.id;
    EXPECT_EQ(raise_next_rel_id(s, c.id), c.ok) << c.id;
    EXPECT_EQ(s.next_node_id(), c.expected) << c.id;
    EXPECT_EQ(s.next_rel_id(), c.expected) << c.id;
  }
}

TEST(GraphStore, LoadedStoreCountersRiseAboveStoredIds) {
  GraphStore s;
  put(s, node(7, {"A"}));
  put(s, node(3, {"A"}));
  put(s, rel(12, "T", 3, 7));
  // Node 7 is the highest, so 2 rises to 8. Relationship 12 would need only 13, so 40 stays.
  GraphStoreTestSeam::next_node_id(s) = 2;  // saved counters lower than the records
  GraphStoreTestSeam::next_rel_id(s) = 40;  // saved counter already above the records
  EXPECT_TRUE(raise_counters_above_stored_ids(s));
  EXPECT_EQ(s.next_node_id(), 8);
  EXPECT_EQ(s.next_rel_id(), 40);

  put(s, node(kMaxId, {"A"}));
  // False reports that no node id is left. The record itself stays stored and readable, as the
  // last line checks.
  EXPECT_FALSE(raise_counters_above_stored_ids(s));
  EXPECT_FALSE(take_next_node_id(s).has_value());
  EXPECT_TRUE(s.nodes().contains(kMaxId));
}

TEST(SharedStore, SnapshotAndReplace) {
  InMemoryBackend backend;
  // Copying a backend copies a handle to the same store, so what one handle replaces the other
  // sees.
  const InMemoryBackend other_handle = backend;
  GraphStore s;
  put(s, node(1, {"A"}, {{"k", GraphValue::string("v")}}));
  rebuild_store_indexes(s);
  GraphStoreTestSeam::next_node_id(s) = 2;
  replace_shared_store(backend, s);

  GraphStore snap = snapshot_shared_store(other_handle);
  EXPECT_EQ(snap.nodes().size(), 1u);
  EXPECT_EQ(snap.next_node_id(), 2);
  // Replacing and snapshotting keep the stale flag; neither builds the property indexes.
  EXPECT_TRUE(snap.property_indexes_stale());

  // A snapshot is a copy: changing it leaves the shared store as it was.
  store_remove_node(snap, 1);
  EXPECT_EQ(snapshot_shared_store(backend).nodes().size(), 1u);

  // The fresh store brings its own counters, so the next node id drops back to 1.
  replace_shared_store(other_handle, GraphStore{});
  EXPECT_TRUE(snapshot_shared_store(backend).nodes().empty());
  EXPECT_EQ(snapshot_shared_store(backend).next_node_id(), 1);
}

TEST(SharedStore, FetchNodesDirect) {
  InMemoryBackend backend;
  GraphStore s;
  put(s, node(1, {"A"}, {{"k", GraphValue::integer(1)}}));
  put(s, node(2, {"B"}, {{"k", GraphValue::integer(1)}}));
  // The value equals the integer 1 numerically but has another kind; the seeks below must keep the
  // two apart.
  put(s, node(3, {"A", "B"}, {{"k", GraphValue::floating(1.0)}}));
  put(s, node(4, {"A"}, {{"k", GraphValue::integer(1)}}));
  replace_shared_store(backend, std::move(s));

  const PropertySeek int_one{"k", GraphValue::integer(1)};
  const PropertySeek float_one{"k", GraphValue::floating(1.0)};
  // An empty id means a label scan, narrowed by the seek when there is one. With an id, only that
  // node is looked up and its label checked.
  struct Case {
    const char* label;
    std::optional<NodeId> id;
    std::optional<PropertySeek> seek;
    std::vector<NodeId> expected;
  };
  const Case cases[] = {
      {"A", std::nullopt, std::nullopt, {1, 3, 4}},
      {"B", std::nullopt, std::nullopt, {2, 3}},
      {"a", std::nullopt, std::nullopt, {}},  // labels match byte for byte
      {"A", std::nullopt, int_one, {1, 4}},
      {"A", std::nullopt, float_one, {3}},
      {"A", 3, std::nullopt, {3}},
      {"A", 2, int_one, {}},     // node lacks the label: seek not consulted
      {"B", 2, float_one, {2}},  // with an id the seek is not consulted
      {"A", 99, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(fetch_nodes_direct(backend, c.label, c.id, c.seek)), c.expected) << c.label;
  }
  // The seek rebuilt the shared store's property indexes.
  EXPECT_FALSE(snapshot_shared_store(backend).property_indexes_stale());
}

TEST(SharedStore, FetchRelsDirect) {
  InMemoryBackend backend;
  GraphStore s;
  // Stored out of id order, so the expected lists show that results come back in ascending id
  // order.
  put(s, rel(5, "T", 1, 2));
  put(s, rel(2, "T", 1, 2));
  put(s, rel(3, "U", 1, 2));
  put(s, rel(4, "T", 2, 1));
  put(s, rel(6, "T", 1, 3));
  put(s, rel(7, "T", 3, 2));
  replace_shared_store(backend, std::move(s));

  struct Case {
    const char* type;
    std::optional<RelId> id;
    std::optional<NodeId> from, to;
    std::vector<RelId> expected;
  };
  // From node 1 type T gives 2, 5 and 6, and into node 2 it gives 2, 5 and 7. Asking for both ends
  // leaves 2 and 5, and relationship 3 is absent because its type is U.
  const Case cases[] = {
      {"T", std::nullopt, std::nullopt, std::nullopt, {2, 4, 5, 6, 7}},
      {"T", std::nullopt, 1, std::nullopt, {2, 5, 6}},
      {"T", std::nullopt, std::nullopt, 2, {2, 5, 7}},
      {"T", std::nullopt, 1, 2, {2, 5}},
      {"U", std::nullopt, 1, 2, {3}},
      {"T", 3, std::nullopt, std::nullopt, {}},  // another type
      {"T", 5, 1, 2, {5}},
      {"T", 5, 2, std::nullopt, {}},
      {"T", 5, std::nullopt, 3, {}},
      {"T", 99, std::nullopt, std::nullopt, {}},
  };
  // An absent filter prints as 0 in the failure message, a value no row uses.
  for (const auto& c : cases) {
    EXPECT_EQ(ids_of(fetch_rels_direct(backend, c.type, c.id, c.from, c.to)), c.expected)
        << c.type << " " << c.id.value_or(0) << " " << c.from.value_or(0) << " " << c.to.value_or(0);
  }
}

TEST(SharedStore, FetchRelsDirectReadsTheOutgoingListOnATie) {
  // The adjacency maps disagree with the records on purpose, so the result shows which
  // list was read.
  InMemoryBackend backend;
  GraphStore s;
  put(s, rel(1, "T", 1, 2));
  put(s, rel(2, "T", 1, 2));
  // Both lists start as 1 and 2. This leaves only 2 in the incoming list of node 2, and the next
  // line leaves only 1 in the outgoing list of node 1. The lengths tie at one, so the result 1
  // shows that the outgoing list was read.
  GraphStoreTestSeam::incoming_index(s).remove(2, 1);
  GraphStoreTestSeam::outgoing_index(s).remove(1, 2);
  replace_shared_store(backend, s);
  EXPECT_EQ(ids_of(fetch_rels_direct(backend, "T", std::nullopt, 1, 2)), std::vector<RelId>{1});

  // The outgoing list has two entries again against one incoming. The shorter list is now the
  // incoming one, and its single entry 2 is the result.
  GraphStoreTestSeam::outgoing_index(s).add(1, 2);
  replace_shared_store(backend, s);
  EXPECT_EQ(ids_of(fetch_rels_direct(backend, "T", std::nullopt, 1, 2)), std::vector<RelId>{2});
}

TEST(GraphStore, LookupsByIdFollowEveryWriteCopyAndMove) {
  // Lookups go through the id slots where there are any and through the maps otherwise;
  // either way they must see exactly the stored records.
  const auto check = [](const GraphStore& s) {
    // Starts below zero and runs past the highest small id, 30, so negative ids, gaps and ids
    // beyond the records are looked up too.
    for (NodeId id = -1; id < 40; ++id) {
      const auto it = s.nodes().find(id);
      const StoredNode* expected = it == s.nodes().end() ? nullptr : &it->second;
      // Compares addresses, so a lookup must return the record held by this very store. After a
      // copy or move, a slot still pointing into the source would fail here.
      EXPECT_EQ(find_stored_node(s, id), expected) << id;
    }
    for (RelId id = -1; id < 40; ++id) {
      const auto it = s.rels().find(id);
      const StoredRel* expected = it == s.rels().end() ? nullptr : &it->second;
      EXPECT_EQ(find_stored_rel(s, id), expected) << id;
    }
  };
  GraphStore s;
  for (NodeId id : {1, 2, 3, 30}) put(s, node(id, {"A"}));
  put(s, node(std::numeric_limits<NodeId>::max(), {"A"}));  // too far for a slot
  put(s, rel(5, "T", 1, 2));
  put(s, rel(6, "T", 2, 3));
  check(s);
  EXPECT_EQ(find_stored_node(s, std::numeric_limits<NodeId>::max())->id, std::numeric_limits<NodeId>::max());
  store_remove_node(s, 2);  // takes both relationships with it
  // Replaces an existing record, after which the slot must lead to the new one.
  put(s, node(1, {"B"}));
  check(s);

  GraphStore copy = s;  // a plain copy reads through its own maps
  check(copy);
  GraphStore clone = clone_graph_store(s);
  // Changes the source after both copies were taken; node 1 must still be found in each of them.
  store_remove_node(s, 1);
  check(copy);
  check(clone);
  EXPECT_EQ(find_stored_node(clone, 1)->labels, std::vector<std::string>{"B"});

  GraphStore moved = std::move(clone);
  check(moved);
  // Assigns over a store that already has lookups of its own; nothing of its former contents may
  // remain reachable.
  copy = moved;
  check(copy);
  // A store built straight from record maps has seen no puts, yet lookups by id have to work at
  // once.
  GraphStore loaded = GraphStore::from_saved_records(1, 1, moved.nodes(), moved.rels());
  check(loaded);
}
