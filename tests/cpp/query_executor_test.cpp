#include "backend/inmemory/query_executor.hpp"

#include <gtest/gtest.h>

#include "traversal_fixture.hpp"

using namespace kiv;
using kiv::test::traversal_backend;

namespace {

constexpr TraversalDirection kOut = TraversalDirection::Out;
constexpr TraversalDirection kIn = TraversalDirection::In;
constexpr TraversalDirection kBoth = TraversalDirection::Both;

NodeMatch root(std::optional<NodeId> id = std::nullopt, std::vector<std::string> labels = {"Person"}) {
  return NodeMatch{id, {}, std::move(labels), VarId{0}};
}

// Step k starts at 2k - 2 and binds 2k - 1 and 2k; a null type follows every type.
HopMatch hop(std::uint32_t step, const char* type, TraversalDirection dir, const char* end_label = "Person") {
  std::optional<std::string> rel_type;
  if (type != nullptr) rel_type = type;
  return HopMatch{{end_label}, rel_type, VarId{2 * step - 2}, VarId{2 * step - 1}, VarId{2 * step}, dir};
}

GraphQuery query(std::vector<MatchClause> clauses, ReturnVar ret) {
  GraphQuery q;
  q.clauses = std::move(clauses);
  q.return_var = ret;
  return q;
}

ReturnVar node_var(std::uint32_t v) { return {VarKind::Node, VarId{v}}; }
ReturnVar rel_var(std::uint32_t v) { return {VarKind::Rel, VarId{v}}; }

// The id bound to the returned variable of each row.
std::vector<std::int64_t> returned(const std::vector<BindingRow>& rows, ReturnVar ret) {
  std::vector<std::int64_t> out;
  for (const BindingRow& row : rows) {
    if (ret.kind == VarKind::Node) {
      const StoredNode* node = bound_node(row, ret.var);
      out.push_back(node ? node->id : -1);
    } else {
      const StoredRel* rel = bound_rel(row, ret.var);
      out.push_back(rel ? rel->id : -1);
    }
  }
  return out;
}

std::vector<std::int64_t> run(const InMemoryTx& tx, const GraphQuery& q) {
  auto rows = execute_graph_query(tx, q);
  EXPECT_TRUE(rows) << rows.error().display();
  return rows ? returned(*rows, q.return_var) : std::vector<std::int64_t>{};
}

using Ids = std::vector<std::int64_t>;

}  // namespace

TEST(QueryExecutor, QueryWithoutRootFails) {
  const InMemoryBackend backend = traversal_backend();
  const InMemoryTx tx = *backend.begin();
  for (const GraphQuery& q : {query({}, node_var(0)), query({hop(1, "Knows", kOut)}, node_var(2))}) {
    auto rows = execute_graph_query(tx, q);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().kind, ErrorKind::Backend);
    EXPECT_EQ(rows.error().display(), "backend error: GraphQuery missing root NodeMatch");
  }
}

TEST(QueryExecutor, BothHopFollowsOutgoingThenIncomingAndASelfLoopOnce) {
  const InMemoryBackend backend = traversal_backend();
  const InMemoryTx tx = *backend.begin();
  // Node 1: outgoing Knows 3 (to 2) and 5 (self-loop), incoming 4 (from 2) and 5 again.
  auto rows = execute_graph_query(
      tx, query({root(1), hop(1, "Knows", kBoth), NodeMatch{{}, {}, {"Person"}, VarId{2}}}, rel_var(1)));
  ASSERT_TRUE(rows);
  EXPECT_EQ(returned(*rows, rel_var(1)), (Ids{3, 5, 4}));
  EXPECT_EQ(returned(*rows, node_var(2)), (Ids{2, 1, 2}));
  // Every bound variable is loaded, ascending by VarId.
  for (const BindingRow& row : *rows) {
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row.begin()->first, VarId{0});
    EXPECT_EQ(bound_node(row, VarId{0})->id, 1);
  }
}

TEST(QueryExecutor, DirectionsAndDeduplication) {
  const InMemoryBackend backend = traversal_backend();
  const InMemoryTx tx = *backend.begin();
  struct Case {
    GraphQuery q;
    Ids expected;
  };
  const Case cases[] = {
      {query({root(), hop(1, "Knows", kOut)}, rel_var(1)), {3, 5, 4}},
      {query({root(), hop(1, "Knows", kIn)}, rel_var(1)), {4, 5, 3}},
      // Paths from root 1: rel 3, 5, 4; from root 2: rel 4, 3.
      {query({root(), hop(1, "Knows", kBoth)}, rel_var(1)), {3, 5, 4}},
      {query({root(), hop(1, "Knows", kBoth)}, node_var(2)), {2, 1}},
      {query({root(), hop(1, "Knows", kBoth)}, node_var(0)), {1, 2}},
      // From node 1 both rel 3 (outgoing) and rel 4 (incoming) reach node 2: the first stays.
      {query({root(1), hop(1, "Knows", kBoth)}, node_var(2)), {2, 1}},
      {query({root(), hop(1, "Lives", kOut, "City")}, node_var(2)), {3}},
      {query({root(), hop(1, nullptr, kOut, "City")}, rel_var(1)), {1, 2}},
      // A far node without the end label is dropped, and a second hop then never runs.
      {query({root(), hop(1, "Lives", kOut, "Person"), hop(2, "Knows", kIn)}, node_var(4)), {}},
      {query({root(), hop(1, "Lives", kOut, "City"), hop(2, "Lives", kIn)}, node_var(4)), {1, 2}},
      // Without hops: one row per root; a relationship variable is never bound.
      {query({root()}, node_var(0)), {1, 2}},
      {query({root()}, rel_var(1)), {}},
      {query({root(std::nullopt, {})}, node_var(0)), {1, 2, 3}},
      // A root by id must carry the labels; an unknown id gives nothing.
      {query({root(3)}, node_var(0)), {}},
      {query({root(3, {"City"})}, node_var(0)), {3}},
      {query({root(99)}, node_var(0)), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(tx, c.q), c.expected) << (&c - cases);
}

TEST(QueryExecutor, RootFiltersApplyToTheRoot) {
  const InMemoryBackend backend = traversal_backend();
  const InMemoryTx tx = *backend.begin();
  NodeMatch by_name = root();
  by_name.filters.push_back(FindFilter{"name", GraphValue::string("Bob"), FilterOp::Eq});
  EXPECT_EQ(run(tx, query({by_name}, node_var(0))), (Ids{2}));
  NodeMatch by_id = root(1);
  by_id.filters.push_back(FindFilter{"age", GraphValue::integer(40), FilterOp::Lt});
  EXPECT_EQ(run(tx, query({by_id}, node_var(0))), (Ids{}));
}

TEST(QueryExecutor, OffsetAndLimit) {
  const InMemoryBackend backend = traversal_backend();
  const InMemoryTx tx = *backend.begin();
  using Opt = std::optional<std::uint64_t>;
  struct Case {
    Opt offset;
    Opt limit;
    Ids expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {3, 5, 4}},
      {0, std::nullopt, {3, 5, 4}},
      {1, std::nullopt, {5, 4}},
      {3, std::nullopt, {}},
      {9, std::nullopt, {}},
      {std::nullopt, 0, {}},
      {std::nullopt, 2, {3, 5}},
      {1, 1, {5}},
      {2, 5, {4}},
  };
  for (const Case& c : cases) {
    GraphQuery q = query({root(), hop(1, "Knows", kBoth)}, rel_var(1));
    q.offset = c.offset;
    q.limit = c.limit;
    EXPECT_EQ(run(tx, q), c.expected) << (&c - cases);
  }
}

TEST(QueryExecutor, SeesTheTransactionsChanges) {
  const InMemoryBackend backend = traversal_backend();
  InMemoryTx tx = *backend.begin();
  ASSERT_EQ(tx.create_rel("Knows", 2, 2, {})->id, 6);
  ASSERT_TRUE(tx.delete_rel(3));
  // Stored relationships first, then pending ones; the deleted one is skipped.
  EXPECT_EQ(run(tx, query({root(), hop(1, "Knows", kOut)}, rel_var(1))), (Ids{5, 4, 6}));
  // A far node without labels passes only a hop without end labels.
  ASSERT_EQ(tx.create_node({}, {})->id, 4);
  ASSERT_EQ(tx.create_rel("Lives", 1, 4, {})->id, 7);
  HopMatch any_end = hop(1, "Lives", kOut);
  any_end.end_labels.clear();
  EXPECT_EQ(run(tx, query({root(1), hop(1, "Lives", kOut, "City")}, rel_var(1))), (Ids{1}));
  EXPECT_EQ(run(tx, query({root(1), hop(1, "Lives", kOut, "Person")}, rel_var(1))), (Ids{}));
  EXPECT_EQ(run(tx, query({root(1), any_end}, rel_var(1))), (Ids{1, 7}));
  ASSERT_TRUE(tx.delete_node(2));
  EXPECT_EQ(run(tx, query({root(2)}, node_var(0))), (Ids{}));
  EXPECT_EQ(run(tx, query({root(), hop(1, "Knows", kBoth)}, rel_var(1))), (Ids{5}));
}

TEST(QueryExecutor, FilteredRunKeepsTheFirstPassingPathPerId) {
  const InMemoryBackend backend = traversal_backend();
  const InMemoryTx tx = *backend.begin();
  const GraphQuery q = query({root(), hop(1, "Knows", kBoth)}, node_var(0));
  // Node 1's first path (rel 3) fails; its second (rel 5) passes and represents it.
  const PathPredicate not_rel_3 = [](const BindingRow& row) { return bound_rel(row, VarId{1})->id != 3; };
  auto rows = execute_graph_query_filtered(tx, q, not_rel_3);
  ASSERT_TRUE(rows);
  EXPECT_EQ(returned(*rows, node_var(0)), (Ids{1, 2}));
  EXPECT_EQ(returned(*rows, rel_var(1)), (Ids{5, 4}));
  // Offset and limit count passing rows.
  GraphQuery paged = q;
  paged.offset = 1;
  rows = execute_graph_query_filtered(tx, paged, not_rel_3);
  ASSERT_TRUE(rows);
  EXPECT_EQ(returned(*rows, rel_var(1)), (Ids{4}));
  auto missing = execute_graph_query_filtered(tx, query({}, node_var(0)), not_rel_3);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "backend error: GraphQuery missing root NodeMatch");
}
