/*
 * Checks how property filters are decided on a single value and a single node, and how
 * seed_candidates uses labels and filters to pick the nodes a transaction starts from. A filter
 * may serve twice: an equality filter can choose the index list to read, and every filter is then
 * tested on the nodes found. The later tests commit nodes, open a new transaction and compare the
 * ids returned. Some of them also watch whether the property indexes are still stale, which shows
 * if a seek took place.
 */
#include "backend/inmemory/node_predicate.hpp"

#include <gtest/gtest.h>

#include "backend/inmemory/store_indexes.hpp"

using namespace kiv;

namespace {

// These builders keep the kind of a number visible in the tables, which matters because i(1) and
// f(1.0) differ under Eq.
GraphValue i(std::int64_t v) { return GraphValue::integer(v); }
GraphValue u(std::uint64_t v) { return GraphValue::unsigned_integer(v); }
GraphValue f(double v) { return GraphValue::floating(v); }
GraphValue s(const char* v) { return GraphValue::string(v); }

// FindFilter takes the value before the operator, the reverse of the order used by this helper's
// callers.
FindFilter filter(const char* field, FilterOp op, GraphValue value) { return FindFilter{field, std::move(value), op}; }

// The order of the nodes is kept, so the comparisons below check the order of the result as well
// as its members.
std::vector<NodeId> ids(const std::vector<StoredNode>& nodes) {
  std::vector<NodeId> out;
  for (const StoredNode& n : nodes) out.push_back(n.id);
  return out;
}

// Nodes 1 A {k: 1}, 2 A+B {k: 2}, 3 B {k: 1}, 4 without labels {k: 1}, committed; the
// property indexes are stale after the commit.
InMemoryBackend seeded() {
  InMemoryBackend backend;
  // Ids are given out from 1 in the order of the calls, and the tests name the nodes by these ids,
  // so new nodes belong at the end.
  InMemoryTx tx = *backend.begin();
  tx.create_node({"A"}, {{"k", i(1)}});
  tx.create_node({"A", "B"}, {{"k", i(2)}});
  tx.create_node({"B"}, {{"k", i(1)}});
  tx.create_node({}, {{"k", i(1)}});
  EXPECT_TRUE(std::move(tx).commit());
  return backend;
}

// Asking for the flag does not rebuild anything; a test can therefore call this before and after
// the step it watches.
bool stale(const InMemoryBackend& backend) { return snapshot_shared_store(backend).property_indexes_stale(); }

}  // namespace

TEST(NodePredicate, FilterValueTable) {
  using enum FilterOp;
  const GraphValue arr = GraphValue::array({i(1), s("x")});
  const GraphValue obj = GraphValue::object({{"a", i(1)}});
  struct Case {
    GraphValue stored;
    FilterOp op;
    GraphValue value;
    bool holds;
  };
  // Eq and Ne look at the kind as well as the value, so 1 and 1.0 are unequal, while the ordering
  // operators compare across number kinds, so 2 >= 2.0 holds. Operands that do not fit the
  // operator, such as a string ordered against a number or Contains on an integer, make the filter
  // false and raise no error.
  const Case cases[] = {
      {i(1), Eq, f(1.0), false},
      {f(1.0), Eq, i(1), false},
      {i(1), Ne, f(1.0), true},
      {f(1.0), Ne, i(1), true},
      {f(0.0), Eq, f(-0.0), true},
      {i(-3), Eq, i(-3), true},
      {s("a"), Eq, s("a"), true},
      {s("a"), Eq, s("A"), false},
      {GraphValue::null(), Eq, GraphValue::null(), true},
      {GraphValue::null(), Ne, GraphValue::boolean(false), true},
      {GraphValue::boolean(true), Eq, GraphValue::boolean(true), true},
      {arr, Eq, GraphValue::array({i(1), s("x")}), true},
      {arr, Eq, GraphValue::array({i(1)}), false},
      {arr, Eq, GraphValue::array({f(1.0), s("x")}), false},
      {obj, Eq, GraphValue::object({{"a", i(1)}}), true},
      {obj, Eq, GraphValue::object({{"b", i(1)}}), false},
      // Ordering operators compare numbers of any representation exactly.
      {f(2.5), Gt, i(2), true},
      {i(3), Gt, i(2), true},
      {i(2), Gt, i(2), false},
      {i(2), Ge, f(2.0), true},
      {i(-1), Lt, u(0), true},
      {f(-0.0), Le, f(0.0), true},
      // Integers beyond 2^53 keep their exact order: as floats both sides would round
      // to the same value.
      {u((1ULL << 53) + 1), Gt, u(1ULL << 53), true},
      {u((1ULL << 53) + 1), Le, u(1ULL << 53), false},
      {u((1ULL << 63) - 1), Gt, u((1ULL << 63) - 2), true},
      {u((1ULL << 63) - 1), Gt, i(INT64_MAX - 1), true},
      {u(UINT64_MAX), Gt, u(UINT64_MAX - 1), true},
      {i(INT64_MIN + 1), Gt, i(INT64_MIN), true},
      // An integer against a float compares with the integer unrounded.
      {u((1ULL << 53) + 1), Gt, f(9007199254740992.0), true},
      {u((1ULL << 53) + 1), Lt, f(9007199254740994.0), true},
      {u((1ULL << 63) - 1), Lt, f(9223372036854775808.0), true},
      {f(9223372036854775808.0), Gt, u((1ULL << 63) - 1), true},
      {i(INT64_MIN), Ge, f(-9223372036854775808.0), true},
      {i(INT64_MIN), Le, f(-9223372036854775808.0), true},
      {f(2.5), Lt, i(3), true},
      {s("3"), Gt, i(2), false},
      {i(3), Gt, s("2"), false},
      {GraphValue::boolean(true), Ge, i(0), false},
      {s("hello"), Contains, s("ell"), true},
      {s("hello"), Contains, s(""), true},
      {s(""), Contains, s(""), true},
      {s("hello"), Contains, s("L"), false},
      {i(12), Contains, s("1"), false},
      {s("12"), Contains, i(1), false},
  };
  for (const Case& c : cases) {
    // Both sides are bare booleans, so the position of the row is printed to tell which case
    // failed.
    EXPECT_EQ(filter_value_holds(c.stored, c.op, c.value), c.holds)
        << static_cast<int>(c.op) << " case index " << (&c - cases);
  }
}

TEST(NodePredicate, MatchNodeFilters) {
  const StoredNode node{1, {"A"}, {{"k", i(1)}, {"name", s("Ann")}}};
  // With no filters a node passes; otherwise all of them must hold, so the wrong name below fails
  // the node although k matches.
  EXPECT_TRUE(match_node_filters(node, {}));
  EXPECT_TRUE(match_node_filters(node, {filter("k", FilterOp::Eq, i(1)), filter("name", FilterOp::Contains, s("n"))}));
  EXPECT_FALSE(match_node_filters(node, {filter("k", FilterOp::Eq, i(1)), filter("name", FilterOp::Eq, s("Bob"))}));
  // A missing property fails every operator, Ne included.
  EXPECT_FALSE(match_node_filters(node, {filter("zip", FilterOp::Ne, i(1))}));
}

TEST(NodePredicate, SelectFilterClauses) {
  // Only an equality on a value that is neither an array nor an object can choose a list. So b
  // falls out for its operator, c and e for their values, while null and floats stay usable. The
  // chosen filters keep their given order.
  const std::vector<FindFilter> filters{
      filter("a", FilterOp::Eq, s("x")),
      filter("b", FilterOp::Gt, i(1)),
      filter("c", FilterOp::Eq, GraphValue::array({})),
      filter("d", FilterOp::Eq, GraphValue::null()),
      filter("e", FilterOp::Eq, GraphValue::object({})),
      filter("f", FilterOp::Eq, f(1.5)),
  };
  std::vector<std::string> usable;
  for (const FindFilter* chosen : select_filter_clauses(filters)) usable.push_back(chosen->field);
  EXPECT_EQ(usable, (std::vector<std::string>{"a", "d", "f"}));
}

TEST(NodePredicate, SeedCandidatesByLabelsAndFilters) {
  const InMemoryBackend backend = seeded();
  const InMemoryTx tx = *backend.begin();
  struct Case {
    std::vector<std::string> labels;
    std::vector<FindFilter> filters;
    std::vector<NodeId> expected;
  };
  // Several labels must all be present, so A with B leaves node 2 alone. Label A with k = 1 gives
  // node 1: A holds 1 and 2, k = 1 holds 1, 3 and 4, and only 1 is in both. A float 1.0 finds none
  // of the integer 1 values, the same answer Eq gives.
  const Case cases[] = {
      {{}, {}, {1, 2, 3, 4}},
      {{"A"}, {}, {1, 2}},
      {{"A", "B"}, {}, {2}},
      {{"A"}, {filter("k", FilterOp::Eq, i(1))}, {1}},
      {{"A", "B"}, {filter("k", FilterOp::Eq, i(2))}, {2}},
      {{}, {filter("k", FilterOp::Eq, i(1))}, {1, 3, 4}},
      {{}, {filter("k", FilterOp::Eq, f(1.0))}, {}},
      {{"A"}, {filter("k", FilterOp::Gt, i(1))}, {2}},
      {{"C"}, {}, {}},
      // Every filter is tested, also those that chose the list.
      {{}, {filter("k", FilterOp::Eq, i(1)), filter("k", FilterOp::Ne, i(1))}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(seed_candidates(tx, c.labels, c.filters)), c.expected) << (&c - cases);
}

TEST(NodePredicate, SeedCandidatesSeeThroughTheTransaction) {
  const InMemoryBackend backend = seeded();
  InMemoryTx tx = *backend.begin();
  // These changes are never committed, so the shared store still has node 1 with k = 1 and node 3
  // in place. The results below must come from the transaction's own view.
  ASSERT_TRUE(tx.update_node(1, {{"k", i(5)}}));
  ASSERT_TRUE(tx.delete_node(3));
  ASSERT_EQ(tx.create_node({"A"}, {{"k", i(1)}})->id, 5);
  // Stored nodes first (without the updated and the deleted one), then the pending
  // versions in id order.
  EXPECT_EQ(ids(seed_candidates(tx, {}, {})), (std::vector<NodeId>{2, 4, 1, 5}));
  // Node 1's stored form would pass; its pending form does not. Node 3 is still in the
  // shared indexes but deleted here.
  EXPECT_EQ(ids(seed_candidates(tx, {}, {filter("k", FilterOp::Eq, i(1))})), (std::vector<NodeId>{4, 5}));
  // The shared store knows no node with k = 5, so node 1 can only be found through its pending
  // version.
  EXPECT_EQ(ids(seed_candidates(tx, {"A"}, {filter("k", FilterOp::Eq, i(5))})), (std::vector<NodeId>{1}));
}

TEST(NodePredicate, OnlyUsableEqFiltersSeekThePropertyIndex) {
  // A seek rebuilds never-built property indexes; a label scan, a full walk and a
  // filter that cannot seek leave them so.
  struct Case {
    std::vector<std::string> labels;
    std::vector<FindFilter> filters;
    bool seeks;
  };
  const Case cases[] = {
      {{"A"}, {filter("k", FilterOp::Eq, i(1))}, true},
      {{}, {filter("k", FilterOp::Eq, i(1))}, true},
      {{"A"}, {}, false},
      {{}, {}, false},
      {{"A"}, {filter("k", FilterOp::Ge, i(1))}, false},
      {{}, {filter("k", FilterOp::Eq, GraphValue::array({i(1)}))}, false},
  };
  for (const Case& c : cases) {
    // Each row needs a fresh backend: once a seek has rebuilt the indexes, the flag would stay
    // cleared for the rows after it.
    const InMemoryBackend backend = seeded();
    backend.shared_store->with_lock([](GraphStore& store) { rebuild_store_indexes(store); });
    // Without this check a row that expects a seek could pass on indexes that were never stale.
    ASSERT_TRUE(stale(backend));
    const InMemoryTx tx = *backend.begin();
    // The nodes found are ignored, since only the effect on the shared indexes is of interest
    // here.
    seed_candidates(tx, c.labels, c.filters);
    EXPECT_EQ(stale(backend), !c.seeks) << (&c - cases);
  }
}

TEST(NodePredicate, ArrayFilterIsTestedWithoutChoosingTheList) {
  InMemoryBackend backend;
  InMemoryTx tx = *backend.begin();
  // Node 1 holds the list [1] and node 2 the plain number 1. The label supplies both as
  // candidates, and the test of the filter then keeps node 1 alone.
  tx.create_node({"A"}, {{"k", GraphValue::array({i(1)})}});
  tx.create_node({"A"}, {{"k", i(1)}});
  ASSERT_TRUE(std::move(tx).commit());
  const InMemoryTx reader = *backend.begin();
  EXPECT_EQ(ids(seed_candidates(reader, {"A"}, {filter("k", FilterOp::Eq, GraphValue::array({i(1)}))})),
            (std::vector<NodeId>{1}));
}

TEST(NodePredicate, FloatZeroSeekFindsBothZeros) {
  // Eq takes 0.0 and -0.0 as equal, while the property indexes key a float by its bits:
  // the seek must not lose the other zero.
  InMemoryBackend backend;
  InMemoryTx tx = *backend.begin();
  tx.create_node({"A"}, {{"k", f(-0.0)}});
  tx.create_node({"A"}, {{"k", f(0.0)}});
  tx.create_node({"A"}, {{"k", i(0)}});
  ASSERT_TRUE(std::move(tx).commit());
  const InMemoryTx reader = *backend.begin();
  // Each zero is sought with and without a label, four seeks in all, and each must find nodes 1
  // and 2. Node 3 holds the integer 0 and stays out, because Eq does not match an integer with a
  // float.
  for (const GraphValue& zero : {f(0.0), f(-0.0)}) {
    for (const std::vector<std::string>& labels : {std::vector<std::string>{"A"}, std::vector<std::string>{}}) {
      EXPECT_EQ(ids(seed_candidates(reader, labels, {filter("k", FilterOp::Eq, zero)})), (std::vector<NodeId>{1, 2}));
    }
  }
}
