/*
 * Compares two ways of running a graph query, one that loads whole rows and one that reads paths
 * in place, on small random graphs and queries. Graph, query and judgement come from one seeded
 * generator, so a trial number in a failure message points to the same inputs on the next run.
 * Both ways run over the same transaction, and their results must match in content and order. The
 * other tests cover when the in-place way gives no answer, and a walk started from inside another
 * walk's reader.
 */
#include <gtest/gtest.h>

#include <random>

#include "backend/inmemory/query_executor.hpp"

using namespace kiv;

namespace {

// A path judgement both roads can apply: on a loaded row and on a path read in place.
struct Judge {
  // Shifts the outcome between trials: node 2 and relationship 1 give 14 + 3 = 17, which is kept
  // with salt 0 but dropped with salt 3, since 20 divides by 4.
  std::uint32_t salt;
  VarId node_var;
  VarId rel_var;

  template <class Path>
  bool operator()(const Path& path) const {
    // An unbound variable counts as id 0, so the judgement is defined for a path without
    // relationships too.
    const StoredNode* node = bound_node(path, node_var);
    const StoredRel* rel = bound_rel(path, rel_var);
    const std::int64_t n = node == nullptr ? 0 : node->id;
    const std::int64_t r = rel == nullptr ? 0 : rel->id;
    return (n * 7 + r * 3 + salt) % 4 != 0;
  }
};

// Draws up to 9 nodes and up to 69 relationships. The ids run from 1 without gaps, so relationship
// ends can be drawn as plain numbers.
InMemoryBackend random_graph(std::mt19937& rng) {
  InMemoryBackend backend;
  backend.shared_store->with_lock([&](GraphStore& store) {
    // At least one node, because the relationship ends below are drawn modulo this count.
    const int nodes = 1 + static_cast<int>(rng() % 9);
    for (NodeId id = 1; id <= nodes; ++id) {
      StoredNode node{id, {}, {{"w", GraphValue::integer(static_cast<std::int64_t>(rng() % 4))}}};
      if (rng() % 5 != 0) node.labels.push_back("P");
      if (rng() % 3 == 0) node.labels.push_back("Q");
      store_put_node(store, id, std::move(node));
    }
    // Parallel relationships and self-loops included; in a dense graph some nodes have
    // more relationships than a short adjacency list holds.
    const int rels = static_cast<int>(rng() % 4 == 0 ? 30 + rng() % 40 : rng() % 20);
    for (RelId id = 1; id <= rels; ++id) {
      const NodeId from = 1 + static_cast<NodeId>(rng() % nodes);
      // One draw in six forces a self-loop; others still arise by chance when both ends come out
      // equal.
      const NodeId to = rng() % 6 == 0 ? from : 1 + static_cast<NodeId>(rng() % nodes);
      store_put_rel(store, id, StoredRel{id, rng() % 3 == 0 ? "Likes" : "Knows", from, to, {}});
    }
    // The records were stored under ids picked here, not drawn from the store's counters, so the
    // counters have to catch up before the store is used for creating nodes.
    raise_counters_above_stored_ids(store);
  });
  return backend;
}

// Builds a chain of 0 to 3 hops and reports its length through hops. Variables are numbered along
// the chain, nodes even and relationships odd, which the caller relies on to name the last node
// and the last relationship.
GraphQuery random_query(std::mt19937& rng, std::uint32_t& hops) {
  GraphQuery query;
  NodeMatch root{std::nullopt, {}, {}, VarId{0}};
  // Ids go up to 10 but graphs have at most 9 nodes, so some queries name a root that does not
  // exist.
  if (rng() % 3 == 0) root.id = 1 + static_cast<NodeId>(rng() % 10);
  if (rng() % 4 != 0) root.labels.push_back("P");
  if (rng() % 4 == 0) root.filters.push_back(FindFilter{"w", GraphValue::integer(1), FilterOp::Ge});
  query.clauses.push_back(root);
  hops = static_cast<std::uint32_t>(rng() % 4);
  for (std::uint32_t k = 1; k <= hops; ++k) {
    static const TraversalDirection kDirs[] = {TraversalDirection::Out, TraversalDirection::In,
                                               TraversalDirection::Both};
    // Hop k leads from node 2k-2 over relationship 2k-1 to node 2k; the second hop uses 2, 3 and
    // 4.
    HopMatch hop{{}, std::nullopt, VarId{2 * k - 2}, VarId{2 * k - 1}, VarId{2 * k}, kDirs[rng() % 3]};
    if (rng() % 3 != 0) hop.rel_type = rng() % 3 == 0 ? "Likes" : "Knows";
    if (rng() % 2 == 0) hop.end_labels.push_back(rng() % 3 == 0 ? "Q" : "P");
    query.clauses.push_back(hop);
    // The end node gets a clause without conditions of its own; label conditions on it sit in the
    // hop.
    query.clauses.push_back(NodeMatch{std::nullopt, {}, {}, VarId{2 * k}});
  }
  // Any variable of the chain may be returned: with two hops the pick is 0 to 4, and 3 means the
  // relationship of the second hop.
  const std::uint32_t pick = hops == 0 ? 0 : static_cast<std::uint32_t>(rng() % (2 * hops + 1));
  query.return_var = {pick % 2 == 1 ? VarKind::Rel : VarKind::Node, VarId{pick}};
  if (rng() % 3 == 0) query.offset = rng() % 3;
  // A limit of 0 is among the draws, so the empty page is covered as well.
  if (rng() % 3 == 0) query.limit = rng() % 4;
  return query;
}

}  // namespace

// The in-place road keeps exactly the rows of the loaded-rows road: path order, the
// judgement before the drop of duplicates, offset and limit, every direction, self-loops
// and parallel relationships, and any returned variable.
TEST(QueryInPlace, ReturnsTheElementsOfTheFilteredRows) {
  std::mt19937 rng(1512);
  int non_empty = 0;
  for (int trial = 0; trial < 800; ++trial) {
    const InMemoryBackend backend = random_graph(rng);
    std::uint32_t hops = 0;
    const GraphQuery query = random_query(rng, hops);
    // Judges the last node and the last relationship: 4 and 3 for two hops. Without hops both
    // variables are 0, the root's.
    const Judge judge{static_cast<std::uint32_t>(rng() % 5), VarId{2 * hops}, VarId{hops == 0 ? 0 : 2 * hops - 1}};
    const InMemoryTx tx = *backend.begin();

    auto rows = execute_graph_query_filtered(tx, query, [&](const BindingRow& row) { return judge(row); });
    ASSERT_TRUE(rows);
    ReturnedRecords expected;
    // Only the kind named by the query is collected, so one of the two expected lists stays empty.
    for (const BindingRow& row : *rows) {
      if (const StoredNode* node = bound_node(row, query.return_var.var); node && query.return_var.kind == VarKind::Node)
        expected.nodes.push_back(*node);
      if (const StoredRel* rel = bound_rel(row, query.return_var.var); rel && query.return_var.kind == VarKind::Rel)
        expected.rels.push_back(*rel);
    }
    // The outer optional tells whether the in-place way was taken, the inner result whether it
    // succeeded; both are checked before the records are read.
    auto in_place = execute_graph_query_in_place(tx, query, [&](const StoredPath& path) { return judge(path); });
    ASSERT_TRUE(in_place.has_value());
    ASSERT_TRUE(*in_place);
    EXPECT_EQ((*in_place)->nodes, expected.nodes) << "trial " << trial;
    EXPECT_EQ((*in_place)->rels, expected.rels) << "trial " << trial;
    if (!expected.nodes.empty() || !expected.rels.empty()) ++non_empty;
  }
  // Two empty answers agree trivially, so enough trials must have returned something for the
  // comparison to mean anything.
  EXPECT_GT(non_empty, 300);
}

TEST(QueryInPlace, NotTakenWithPendingWritesAndFailsWithoutRoot) {
  std::mt19937 rng(7);
  const InMemoryBackend backend = random_graph(rng);
  InMemoryTx tx = *backend.begin();
  GraphQuery query;
  query.return_var = {VarKind::Node, VarId{0}};
  const auto keep = [](const StoredPath&) { return true; };
  // No clauses yet: the in-place way is taken and reports the error itself, rather than declining
  // with an empty optional.
  auto missing = execute_graph_query_in_place(tx, query, keep);
  ASSERT_TRUE(missing.has_value());
  ASSERT_FALSE(*missing);
  EXPECT_EQ(missing->error().display(), "backend error: GraphQuery missing root NodeMatch");
  ASSERT_TRUE(tx.create_node({"P"}, {}));
  // The root is added now, so the empty optional below can only come from the pending write.
  query.clauses.push_back(NodeMatch{std::nullopt, {}, {"P"}, VarId{0}});
  EXPECT_FALSE(execute_graph_query_in_place(tx, query, keep).has_value());
}

// A walk started while another walk's rows are being read (a find on another store, run
// from the reading code) gets working memory of its own: both see their own rows.
TEST(QueryInPlace, NestedWalksKeepTheirOwnRows) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 200; ++trial) {
    const InMemoryBackend outer_backend = random_graph(rng);
    const InMemoryBackend inner_backend = random_graph(rng);
    std::uint32_t outer_hops = 0;
    std::uint32_t inner_hops = 0;
    const GraphQuery outer_query = random_query(rng, outer_hops);
    const GraphQuery inner_query = random_query(rng, inner_hops);
    const auto keep = [](const StoredPath&) { return true; };
    const InMemoryTx outer_tx = *outer_backend.begin();
    const InMemoryTx inner_tx = *inner_backend.begin();
    // Both results are first computed one after the other, as the reference for the nested run.
    auto expected_outer = execute_graph_query_in_place(outer_tx, outer_query, keep);
    auto expected_inner = execute_graph_query_in_place(inner_tx, inner_query, keep);
    ASSERT_TRUE(expected_outer && *expected_outer && expected_inner && *expected_inner);

    std::vector<NodeId> outer_nodes;
    std::optional<Result<ReturnedRecords>> inner;
    // The inner query runs before the outer references are read, so working memory shared by the
    // two walks would show up as wrong outer ids.
    auto visited = visit_graph_query_in_place(outer_tx, outer_query, keep, [&](ReturnedRefs& refs) -> Status {
      inner = execute_graph_query_in_place(inner_tx, inner_query, keep);
      for (const StoredNode* node : refs.nodes) outer_nodes.push_back(node->id);
      return {};
    });
    ASSERT_TRUE(visited && *visited);
    std::vector<NodeId> expected_ids;
    for (const StoredNode& node : (*expected_outer)->nodes) expected_ids.push_back(node.id);
    EXPECT_EQ(outer_nodes, expected_ids) << "trial " << trial;
    ASSERT_TRUE(inner && *inner);
    EXPECT_EQ((*inner)->nodes, (*expected_inner)->nodes) << "trial " << trial;
    EXPECT_EQ((*inner)->rels, (*expected_inner)->rels) << "trial " << trial;
  }
}
