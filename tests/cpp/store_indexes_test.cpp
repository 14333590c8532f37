/*
 * Checks that the indexes of the in-memory graph store answer as its records do after writes,
 * replacements, removals, rebuilds and copies. The store tests fill a GraphStore through the write
 * functions, ask the scan, seek and adjacency functions for ids, and often look at the raw index
 * maps as well. Two flags steer the property seeks: rebuild_store_indexes marks the property
 * indexes stale when there are nodes, and a seek then builds them; the index by name alone is kept
 * only after a seek without a label or an explicit call asks for it. Expected id lists are
 * ascending, whatever order the writes came in.
 */
#include "backend/inmemory/store_indexes.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "backend/inmemory/graph_store.hpp"
#include "backend/inmemory/store_checks.hpp"
#include "backend/inmemory/value_key.hpp"
#include "graph_store_test_seam.hpp"

using namespace kiv;

namespace {

// The id goes in both as the key and inside the record, so the two agree. Writing an id that is
// already stored replaces the node, which several tests use to make index entries move.
void put(GraphStore& s, NodeId id, std::vector<std::string> labels, Props props = {}) {
  store_put_node(s, id, StoredNode{id, std::move(labels), std::move(props)});
}

// The endpoints need not be stored nodes: the adjacency tests write relationships into a store
// that holds no node at all.
void put_rel(GraphStore& s, RelId id, std::string type, NodeId from, NodeId to) {
  store_put_rel(s, id, StoredRel{id, std::move(type), from, to, {}});
}

using Ids = std::vector<std::int64_t>;

// Looks at the maps themselves, because a lookup gives the same empty answer for a missing key and
// for a key left behind with an empty set.
bool all_index_maps_empty(const GraphStore& s) {
  return s.label_index().empty() && s.label_property_index().empty() && s.property_value_index().empty() &&
         s.type_index().empty() && s.outgoing_type_entries().empty() && s.incoming_type_entries().empty() &&
         s.outgoing_index().empty() && s.incoming_index().empty();
}

}  // namespace

TEST(ValueKey, OrderAndIdentity) {
  // Dereferences without a check, so it fits only values that have a key; arrays and objects have
  // none, as the end of the test shows.
  const auto key = [](const GraphValue& v) { return *ValueKey::of(v); };
  // This is 2^63, or 9223372036854775808, the first integer too large for int64. The addition is
  // done in uint64 because adding 1 to the int64 maximum as a signed number would overflow.
  const std::uint64_t big = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  // Ascending, one variant after the other.
  const std::vector<ValueKey> ordered = {
      key(GraphValue::null()),
      key(GraphValue::boolean(false)),
      key(GraphValue::boolean(true)),
      key(GraphValue::integer(-5)),
      key(GraphValue::integer(1)),
      key(GraphValue::unsigned_integer(std::numeric_limits<std::int64_t>::max())),
      key(GraphValue::unsigned_integer(big)),
      key(GraphValue::floating(0.0)),
      key(GraphValue::floating(1.0)),
      key(GraphValue::floating(-0.0)),  // floats order by bit pattern
      key(GraphValue::floating(-1.0)),
      key(GraphValue::string("B")),
      key(GraphValue::string("a")),
      key(GraphValue::string("\xc3\xa9")),  // bytes compare unsigned
  };
  // Floats compare as unsigned bit patterns: 0.0 is 0, 1.0 is 0x3FF0000000000000, -0.0 is
  // 0x8000000000000000 and -1.0 is 0xBFF0000000000000, so the negative ones come after the
  // positive ones.
  for (size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_LT(ordered[i], ordered[i + 1]) << i;
    EXPECT_NE(ordered[i], ordered[i + 1]) << i;
  }
  // A non-negative integer is held as unsigned however it was made, so both spellings of 7 must
  // give one key; otherwise a seek could miss a node over how its number was written.
  EXPECT_EQ(key(GraphValue::integer(7)), key(GraphValue::unsigned_integer(7)));
  // Arrays and objects give no key even when empty, so a seek for one has to compare stored values
  // instead of using the value indexes.
  EXPECT_FALSE(ValueKey::of(GraphValue::array({})).has_value());
  EXPECT_FALSE(ValueKey::of(GraphValue::object({})).has_value());
}

// Nodes 1 to 6, 8 and 9 hold values of k that look alike but differ in kind or sign, so a seek
// that mixes up 1, 1.0 and "1", or 0.0 and -0.0, shows up as an extra id.
TEST(StoreIndexes, SeeksKeepNumberKindsApart) {
  const std::uint64_t big = 18446744073709551615ull;
  GraphStore s;
  put(s, 1, {"A"}, {{"k", GraphValue::integer(1)}});
  put(s, 2, {"A"}, {{"k", GraphValue::floating(1.0)}});
  put(s, 3, {"A"}, {{"k", GraphValue::floating(-0.0)}});
  put(s, 4, {"A"}, {{"k", GraphValue::floating(0.0)}});
  put(s, 5, {"A"}, {{"k", GraphValue::unsigned_integer(big)}});
  put(s, 6, {"A"}, {{"k", GraphValue::null()}});
  // Holds 1 under another name, so it may appear neither in the seek for 1 nor in the seek for
  // null.
  put(s, 7, {"A"}, {{"other", GraphValue::integer(1)}});
  put(s, 8, {"A"}, {{"k", GraphValue::boolean(true)}});
  put(s, 9, {"A"}, {{"k", GraphValue::string("1")}});

  const std::pair<GraphValue, Ids> cases[] = {
      {GraphValue::integer(1), {1}},
      {GraphValue::floating(1.0), {2}},
      {GraphValue::floating(0.0), {4}},
      {GraphValue::floating(-0.0), {3}},
      {GraphValue::unsigned_integer(big), {5}},
      {GraphValue::null(), {6}},  // null held, not the property missing
      {GraphValue::boolean(true), {8}},
      {GraphValue::string("1"), {9}},
      {GraphValue::integer(2), {}},
  };
  // Each value is sought with and without the label. All nodes carry A, so both ways must give the
  // same list.
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(property_seek_ids(s, "k", value), expected);
    EXPECT_EQ(label_property_seek_ids(s, "A", "k", value), expected);
  }
}

TEST(StoreIndexes, PropertyIndexesAreKeptInPlaceOnceBuilt) {
  GraphStore fresh;
  // The index by name alone waits until a find without a label asks for it.
  put(fresh, 1, {"A"}, {{"k", GraphValue::integer(1)}});
  EXPECT_FALSE(fresh.name_index_kept());
  EXPECT_TRUE(fresh.property_value_index().empty());
  // Builds the index from the node already stored and marks it as kept, so the writes below have
  // to update it along with the index by label.
  keep_property_name_index(fresh);
  EXPECT_TRUE(fresh.name_index_kept());
  EXPECT_FALSE(fresh.property_indexes_stale());
  EXPECT_EQ(fresh.property_value_index().size(), 1u);
  EXPECT_EQ(fresh.label_property_index().size(), 1u);
  // Writes the same id with k changed from 1 to 2: the entry under 1 has to go and one under 2 has
  // to appear.
  put(fresh, 1, {"A"}, {{"k", GraphValue::integer(2)}});
  EXPECT_EQ(property_seek_ids(fresh, "k", GraphValue::integer(1)), Ids{});
  EXPECT_EQ(label_property_seek_ids(fresh, "A", "k", GraphValue::integer(2)), Ids{1});
  store_remove_node(fresh, 1);
  // Removing the last node must drop the keys too, not leave them with empty sets.
  EXPECT_TRUE(fresh.property_value_index().empty() && fresh.label_property_index().empty());
}

TEST(StoreIndexes, PropertyIndexesAreRebuiltOnFirstSeek) {
  GraphStore s;
  put(s, 1, {"A"}, {{"k", GraphValue::integer(1)}});
  rebuild_store_indexes(s);  // as after a load: the property indexes were never built
  EXPECT_TRUE(s.property_indexes_stale());
  EXPECT_EQ(label_scan_ids(s, "A"), Ids{1});  // the label index is kept at once
  EXPECT_TRUE(s.property_value_index().empty());
  EXPECT_TRUE(s.label_property_index().empty());

  // A seek with a label is enough to build the index by label and clear the stale flag.
  EXPECT_EQ(label_property_seek_ids(s, "A", "k", GraphValue::integer(1)), Ids{1});
  EXPECT_FALSE(s.property_indexes_stale());
  EXPECT_TRUE(s.property_value_index().empty());  // kept only once a seek by name asks
  EXPECT_EQ(s.label_property_index().size(), 1u);
  // The stale flag is already clear here, yet the name index is still empty. The flag alone
  // therefore does not tell whether that index can answer; the seek must also see whether it is
  // kept, and build it if not.
  EXPECT_EQ(property_seek_ids(s, "k", GraphValue::integer(1)), Ids{1});
  EXPECT_EQ(s.property_value_index().size(), 1u);

  // Relationship writes and removing an absent node leave the flag as it is.
  put_rel(s, 1, "T", 1, 1);
  store_remove_rel(s, 1);
  store_remove_node(s, 42);
  EXPECT_FALSE(s.property_indexes_stale());

  // Once built, node writes keep them in place.
  put(s, 2, {"A"}, {{"k", GraphValue::integer(1)}});
  EXPECT_FALSE(s.property_indexes_stale());
  EXPECT_EQ(property_seek_ids(s, "k", GraphValue::integer(1)), (Ids{1, 2}));
  store_remove_node(s, 2);
  EXPECT_FALSE(s.property_indexes_stale());
  EXPECT_EQ(property_seek_ids(s, "k", GraphValue::integer(1)), Ids{1});
}

TEST(StoreIndexes, ReplacingANodeMovesItsEntries) {
  GraphStore s;
  put(s, 1, {"A"}, {{"k", GraphValue::integer(1)}, {"j", GraphValue::string("x")}});
  // Builds the property indexes before the replacement, so the write has to move live entries and
  // cannot leave the work to a later rebuild.
  rebuild_property_indexes(s);
  // Drops label A and property k but keeps j as it was. The entry for j must still move from A to
  // B, although its value did not change.
  put(s, 1, {"B"}, {{"j", GraphValue::string("x")}});
  EXPECT_EQ(label_scan_ids(s, "A"), Ids{});
  EXPECT_FALSE(s.label_index().contains("A"));
  EXPECT_EQ(label_scan_ids(s, "B"), Ids{1});
  EXPECT_EQ(property_seek_ids(s, "k", GraphValue::integer(1)), Ids{});
  EXPECT_EQ(label_property_seek_ids(s, "A", "j", GraphValue::string("x")), Ids{});
  EXPECT_EQ(label_property_seek_ids(s, "B", "j", GraphValue::string("x")), Ids{1});
}

TEST(StoreIndexes, LabelsAndMultipleLabels) {
  GraphStore s;
  put(s, 1, {"A", "B"}, {{"k", GraphValue::integer(3)}});
  // The label is listed twice, yet the scan gives id 2 once, and removing the node later takes it
  // out of the set fully.
  put(s, 2, {"A", "A"});
  // Without labels this node can be reached only by the seek on the name alone.
  put(s, 3, {}, {{"k", GraphValue::integer(3)}});
  EXPECT_EQ(label_scan_ids(s, "A"), (Ids{1, 2}));
  EXPECT_EQ(label_property_seek_ids(s, "A", "k", GraphValue::integer(3)), Ids{1});
  EXPECT_EQ(label_property_seek_ids(s, "B", "k", GraphValue::integer(3)), Ids{1});
  EXPECT_EQ(property_seek_ids(s, "k", GraphValue::integer(3)), (Ids{1, 3}));

  store_remove_node(s, 2);
  EXPECT_EQ(label_scan_ids(s, "A"), Ids{1});
  // Node 1 is the last holder of both labels, so both keys must leave the map.
  store_remove_node(s, 1);
  EXPECT_FALSE(s.label_index().contains("A"));
  EXPECT_FALSE(s.label_index().contains("B"));
  EXPECT_EQ(label_scan_ids(s, "A"), Ids{});
}

TEST(StoreIndexes, StructuredValuesAreFoundByComparison) {
  GraphStore s;
  const GraphValue arr = GraphValue::array({GraphValue::integer(1), GraphValue::string("x")});
  // Differs from arr only in holding 1.0 where arr holds 1; the comparison must keep number kinds
  // apart inside arrays as well.
  const GraphValue arr_float = GraphValue::array({GraphValue::floating(1.0), GraphValue::string("x")});
  const GraphValue obj = GraphValue::object({{"a", GraphValue::integer(1)}});
  // Node 4 is written before node 2, yet the seek must answer with 2 first.
  put(s, 4, {"A"}, {{"k", arr}});
  put(s, 2, {"B"}, {{"k", arr}});
  put(s, 3, {"A"}, {{"k", arr_float}});
  put(s, 5, {"A"}, {{"k", obj}});
  EXPECT_EQ(property_seek_ids(s, "k", arr), (Ids{2, 4}));
  EXPECT_EQ(property_seek_ids(s, "k", arr_float), Ids{3});
  EXPECT_EQ(property_seek_ids(s, "k", obj), Ids{5});
  EXPECT_EQ(label_property_seek_ids(s, "A", "k", arr), Ids{4});
  EXPECT_EQ(label_property_seek_ids(s, "Z", "k", arr), Ids{});
  // Structured values are not indexed.
  EXPECT_TRUE(s.property_value_index().empty());
}

TEST(StoreIndexes, AdjacencyWithAndWithoutType) {
  GraphStore s;
  put_rel(s, 1, "T", 1, 2);
  put_rel(s, 2, "U", 1, 3);
  put_rel(s, 3, "T", 1, 1);  // self-loop: outgoing and incoming of 1
  put_rel(s, 4, "T", 2, 1);
  // Without a type the answer mixes all types in id order: 1 and 3 are T, 2 is U.
  EXPECT_EQ(outgoing_rel_ids(s, 1), (Ids{1, 2, 3}));
  EXPECT_EQ(outgoing_rel_ids(s, 1, "T"), (Ids{1, 3}));
  EXPECT_EQ(outgoing_rel_ids(s, 1, "V"), Ids{});
  EXPECT_EQ(incoming_rel_ids(s, 1), (Ids{3, 4}));
  EXPECT_EQ(incoming_rel_ids(s, 1, "U"), Ids{});
  EXPECT_EQ(incoming_rel_ids(s, 3, "U"), Ids{2});
  EXPECT_EQ(type_scan_ids(s, "T"), (Ids{1, 3, 4}));

  // The self-loop sits on both sides of node 1, so one removal must turn outgoing T from {1, 3}
  // into {1} and incoming from {3, 4} into {4}.
  store_remove_rel(s, 3);
  EXPECT_EQ(outgoing_rel_ids(s, 1, "T"), Ids{1});
  EXPECT_EQ(incoming_rel_ids(s, 1), Ids{4});
}

TEST(StoreIndexes, RemovalsLeaveNoEmptySets) {
  GraphStore s;
  put(s, 1, {"A", "B"}, {{"k", GraphValue::integer(1)}, {"s", GraphValue::string("x")}});
  put(s, 2, {"A"}, {{"k", GraphValue::floating(1.0)}});
  put_rel(s, 1, "T", 1, 2);
  put_rel(s, 2, "U", 1, 1);
  put_rel(s, 3, "T", 2, 2);
  rebuild_property_indexes(s);
  store_remove_rel(s, 3);
  // Relationships 1 and 2 are not removed by hand. Both touch node 1, so removing it has to take
  // them along, or the check for no relationships below fails.
  store_remove_node(s, 1);
  store_remove_node(s, 2);
  EXPECT_TRUE(s.nodes().empty());
  EXPECT_TRUE(s.rels().empty());
  EXPECT_TRUE(all_index_maps_empty(s));
}

TEST(StoreIndexes, RebuildStoreIndexesFromRecords) {
  RecordTable<StoredNode> nodes;
  nodes.emplace(1, StoredNode{1, {"A"}, {{"k", GraphValue::integer(1)}}});
  nodes.emplace(2, StoredNode{2, {"B"}, {}});
  RecordTable<StoredRel> rels;
  rels.emplace(5, StoredRel{5, "T", 1, 2, {}});
  // The indexes must come from the records alone, since nothing here goes through the write
  // functions.
  GraphStore s = GraphStore::from_saved_records(3, 6, std::move(nodes), std::move(rels));
  EXPECT_TRUE(s.property_indexes_stale());
  EXPECT_TRUE(s.property_value_index().empty());
  EXPECT_EQ(label_scan_ids(s, "A"), Ids{1});
  EXPECT_EQ(type_scan_ids(s, "T"), Ids{5});
  EXPECT_EQ(outgoing_rel_ids(s, 1, "T"), Ids{5});
  EXPECT_EQ(incoming_rel_ids(s, 2), Ids{5});
  EXPECT_EQ(label_property_seek_ids(s, "A", "k", GraphValue::integer(1)), Ids{1});

  GraphStore empty;
  // Plants an entry for a node that does not exist, so a rebuild that only adds entries without
  // clearing the maps first would be caught.
  GraphStoreTestSeam::label_index(empty)["stray"] = IdSet{9};
  GraphStoreTestSeam::property_indexes_stale(empty) = true;
  rebuild_store_indexes(empty);
  // With no nodes there is nothing to put off, so the flag comes out clear, unlike in the store
  // above.
  EXPECT_FALSE(empty.property_indexes_stale());
  EXPECT_TRUE(all_index_maps_empty(empty));
}

namespace kiv {
namespace {

// A node whose relationships in a direction all share one type answers that type with
// its whole list and keeps no list of its own; a second type splits its lists by type,
// and removals that leave one type join them again, so that the same relationships
// give the same index whatever writes led there.
TEST(StoreIndexes, TypedAdjacencySplitsOnASecondTypeAndJoinsWhenOneIsLeft) {
  GraphStore s;
  put_rel(s, 1, "T", 1, 2);
  put_rel(s, 2, "T", 1, 3);
  EXPECT_EQ(outgoing_rel_ids(s, 1, "T"), (Ids{1, 2}));
  EXPECT_EQ(outgoing_rel_ids(s, 1, "U"), Ids{});
  put_rel(s, 3, "U", 1, 2);
  // Node 2 now has types T and U incoming but only U outgoing, so its lists are split in one
  // direction and not in the other.
  put_rel(s, 4, "U", 2, 2);  // a self-loop
  EXPECT_EQ(outgoing_rel_ids(s, 1, "T"), (Ids{1, 2}));
  EXPECT_EQ(outgoing_rel_ids(s, 1, "U"), Ids{3});
  EXPECT_EQ(incoming_rel_ids(s, 2, "T"), Ids{1});
  EXPECT_EQ(incoming_rel_ids(s, 2, "U"), (Ids{3, 4}));
  EXPECT_EQ(outgoing_rel_ids(s, 2, "U"), Ids{4});
  EXPECT_EQ(outgoing_rel_ids(s, 1, "V"), Ids{});

  // Compares the entries that the writes left with entries built afresh from the same records. The
  // rebuild runs on a copy, so the store under test keeps the state its writes gave it.
  const auto same_as_rebuild = [](const GraphStore& store, const char* where) {
    GraphStore fresh = clone_graph_store(store);
    rebuild_store_indexes(fresh);
    EXPECT_EQ(store.outgoing_type_entries(), fresh.outgoing_type_entries()) << where;
    EXPECT_EQ(store.incoming_type_entries(), fresh.incoming_type_entries()) << where;
  };
  same_as_rebuild(s, "split");
  store_remove_rel(s, 3);  // node 1 has type T only again
  EXPECT_EQ(outgoing_rel_ids(s, 1, "T"), (Ids{1, 2}));
  EXPECT_EQ(outgoing_rel_ids(s, 1, "U"), Ids{});
  same_as_rebuild(s, "joined");
  // Replacing a relationship with one of another type moves it between the lists.
  put_rel(s, 2, "U", 1, 3);
  EXPECT_EQ(outgoing_rel_ids(s, 1, "T"), Ids{1});
  EXPECT_EQ(outgoing_rel_ids(s, 1, "U"), Ids{2});
  same_as_rebuild(s, "replaced");
  // After both removals node 1 has no outgoing relationship, so its entry has to disappear; only
  // relationship 4 is left.
  store_remove_rel(s, 2);
  store_remove_rel(s, 1);
  EXPECT_EQ(outgoing_rel_ids(s, 1, "T"), Ids{});
  EXPECT_EQ(outgoing_rel_ids(s, 1, "U"), Ids{});
  same_as_rebuild(s, "removed");
  EXPECT_EQ(s.outgoing_type_entries().size(), 1u);  // the self-loop at node 2
}

}  // namespace
}  // namespace kiv

namespace kiv {
namespace {

// The index by name, kept from its first seek on, answers as a walk over the nodes,
// whether that seek came before or after the property indexes were stale.
TEST(StoreIndexes, TheNameIndexKeptAtAnyPointAnswersAsAWalk) {
  for (const bool stale_first : {false, true}) {
    GraphStore s;
    put(s, 1, {"A"}, {{"k", GraphValue::integer(1)}});
    put(s, 2, {}, {{"k", GraphValue::integer(1)}});
    // Marks the property indexes stale, so the seek below has to build them and the name index
    // together.
    if (stale_first) rebuild_store_indexes(s);
    EXPECT_EQ(property_seek_ids(s, "k", GraphValue::integer(1)), (Ids{1, 2}));
    EXPECT_TRUE(s.name_index_kept());
    put(s, 3, {"B"}, {{"k", GraphValue::integer(1)}});
    // Changes k of node 1 from 1 to 2 without replacing the node. With node 3 added, the ids under
    // 1 go from {1, 2} to {2, 3}, and 1 moves to the entry for 2.
    store_merge_node_props(s, 1, {{"k", GraphValue::integer(2)}});
    EXPECT_EQ(property_seek_ids(s, "k", GraphValue::integer(1)), (Ids{2, 3}));
    EXPECT_EQ(property_seek_ids(s, "k", GraphValue::integer(2)), Ids{1});
    // Kept through a rebuild as after a load and through a copy.
    rebuild_store_indexes(s);
    GraphStore copy = clone_graph_store(s);
    // The copy must carry the flag along with the data, so that it need not wait for a seek of its
    // own.
    EXPECT_TRUE(copy.name_index_kept());
    EXPECT_EQ(property_seek_ids(copy, "k", GraphValue::integer(1)), (Ids{2, 3}));
    EXPECT_EQ(store_invariant_violation(copy), "");
  }
}

}  // namespace
}  // namespace kiv
