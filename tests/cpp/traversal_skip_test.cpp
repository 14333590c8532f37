#include <gtest/gtest.h>

#include <random>

#include "backend/inmemory/query_executor.hpp"

using namespace kiv;

// The walk judged by path ends skips what can keep no new row; these tests hold it to
// the walk that visits every path (the whole-path road and the loaded-rows road) on
// random small graphs: the same rows in the same order, for every returned variable,
// every kind of filter, every direction, self-loops, parallel relationships, offset and
// limit.

namespace {

std::int64_t int_prop(const Props& props, const char* name) {
  const auto it = props.find(name);
  return it == props.end() ? -1 : static_cast<std::int64_t>(it->second.as_u64());
}

// Random filters on the root's "w", the last relationship's "s" and the last node's "w".
struct EndsFilters {
  std::int64_t root_min = -1;  // -1: no root filter
  std::int64_t rel_min = -1;   // -1: no edge filter
  std::int64_t end_max = -1;   // -1: no end filter

  bool root(const StoredNode& node) const { return root_min < 0 || int_prop(node.props, "w") >= root_min; }
  bool last(const StoredRel& rel, const StoredNode& end) const {
    return (rel_min < 0 || int_prop(rel.props, "s") >= rel_min) &&
           (end_max < 0 || (int_prop(end.props, "w") >= 0 && int_prop(end.props, "w") <= end_max));
  }

  PathEndsJudge judge() const {
    PathEndsJudge out;
    if (root_min >= 0) out.root = [this](const StoredNode& node) { return root(node); };
    if (rel_min >= 0 || end_max >= 0)
      out.last = [this](const StoredRel& rel, const StoredNode& end) { return last(rel, end); };
    return out;
  }

  // The same judgement read from a whole path: root variable 0, the last hop's
  // relationship and node variables.
  template <class Path>
  bool whole(const Path& path, VarId rel_var, VarId end_var, bool has_hops) const {
    const StoredNode* root_node = bound_node(path, VarId{0});
    if (root_node == nullptr || !root(*root_node)) return false;
    if (!has_hops) return true;
    const StoredRel* rel = bound_rel(path, rel_var);
    const StoredNode* end = bound_node(path, end_var);
    return rel != nullptr && end != nullptr && last(*rel, *end);
  }
};

InMemoryBackend random_graph(std::mt19937& rng, int max_rels) {
  InMemoryBackend backend;
  backend.shared_store->with_lock([&](GraphStore& store) {
    const int nodes = 1 + static_cast<int>(rng() % 8);
    for (NodeId id = 1; id <= nodes; ++id) {
      StoredNode node{id, {}, {{"w", GraphValue::integer(static_cast<std::int64_t>(rng() % 4))}}};
      if (rng() % 5 != 0) node.labels.push_back("P");
      if (rng() % 3 == 0) node.labels.push_back("Q");
      store_put_node(store, id, std::move(node));
    }
    const int rels = static_cast<int>(rng() % static_cast<std::uint32_t>(max_rels + 1));
    for (RelId id = 1; id <= rels; ++id) {
      const NodeId from = 1 + static_cast<NodeId>(rng() % nodes);
      const NodeId to = rng() % 6 == 0 ? from : 1 + static_cast<NodeId>(rng() % nodes);
      store_put_rel(store, id,
                    StoredRel{id, rng() % 3 == 0 ? "Likes" : "Knows", from, to,
                              {{"s", GraphValue::integer(static_cast<std::int64_t>(rng() % 4))}}});
    }
    raise_counters_above_stored_ids(store);
  });
  return backend;
}

// A traversal as a find compiles it: root variable 0, hop k binding 2k - 1 and 2k; the
// returned variable the root, the last node or the last relationship, or (to hold the
// other shapes to the full walk too) any variable.
GraphQuery random_query(std::mt19937& rng, std::uint32_t hops, bool any_return) {
  GraphQuery query;
  NodeMatch root{std::nullopt, {}, {}, VarId{0}};
  if (rng() % 4 == 0) root.id = 1 + static_cast<NodeId>(rng() % 9);
  if (rng() % 4 != 0) root.labels.push_back("P");
  if (rng() % 5 == 0) root.filters.push_back(FindFilter{"w", GraphValue::integer(1), FilterOp::Ge});
  query.clauses.push_back(root);
  static const TraversalDirection kDirs[] = {TraversalDirection::Out, TraversalDirection::In,
                                             TraversalDirection::Both};
  for (std::uint32_t k = 1; k <= hops; ++k) {
    HopMatch hop{{}, std::nullopt, VarId{2 * k - 2}, VarId{2 * k - 1}, VarId{2 * k}, kDirs[rng() % 3]};
    if (rng() % 3 == 0) hop.rel_type = rng() % 3 == 0 ? "Likes" : "Knows";
    if (rng() % 3 == 0) hop.end_labels.push_back(rng() % 3 == 0 ? "Q" : "P");
    query.clauses.push_back(hop);
    query.clauses.push_back(NodeMatch{std::nullopt, {}, {}, VarId{2 * k}});
  }
  std::uint32_t pick = 0;
  if (any_return) {
    pick = static_cast<std::uint32_t>(rng() % (2 * hops + 1));
  } else {
    const std::uint32_t choice = static_cast<std::uint32_t>(rng() % 3);
    pick = choice == 0 ? 0 : choice == 1 ? 2 * hops : 2 * hops - 1;
  }
  query.return_var = {pick % 2 == 1 ? VarKind::Rel : VarKind::Node, VarId{pick}};
  if (rng() % 3 == 0) query.offset = rng() % 4;
  if (rng() % 3 == 0) query.limit = rng() % 5;
  return query;
}

EndsFilters random_filters(std::mt19937& rng) {
  EndsFilters filters;
  if (rng() % 3 == 0) filters.root_min = static_cast<std::int64_t>(rng() % 3);
  if (rng() % 2 == 0) filters.rel_min = static_cast<std::int64_t>(rng() % 4);
  if (rng() % 2 == 0) filters.end_max = static_cast<std::int64_t>(rng() % 3);
  return filters;
}

std::vector<std::int64_t> ids_of(const ReturnedRecords& records) {
  std::vector<std::int64_t> out;
  for (const StoredNode& node : records.nodes) out.push_back(node.id);
  for (const StoredRel& rel : records.rels) out.push_back(-rel.id);
  return out;
}

// Runs the query on all three roads and expects the same rows; true when there are any.
bool expect_same_rows(const InMemoryBackend& backend, const GraphQuery& query, std::uint32_t hops,
                      const EndsFilters& filters, int trial) {
  const InMemoryTx tx = *backend.begin();
  const VarId rel_var{hops == 0 ? 0 : 2 * hops - 1};
  const VarId end_var{2 * hops};
  auto by_ends = execute_graph_query_by_ends(tx, query, filters.judge());
  auto every_path = execute_graph_query_in_place(
      tx, query, [&](const StoredPath& path) { return filters.whole(path, rel_var, end_var, hops > 0); });
  EXPECT_TRUE(by_ends && *by_ends && every_path && *every_path);
  if (!by_ends || !*by_ends || !every_path || !*every_path) return false;
  ReturnedRecords expected;
  // The loaded-rows road copies every path; it is asked for the shorter queries only.
  if (hops > 3) {
    expected = **every_path;
    EXPECT_EQ((*by_ends)->nodes, expected.nodes) << "trial " << trial;
    EXPECT_EQ((*by_ends)->rels, expected.rels) << "trial " << trial;
    return !expected.nodes.empty() || !expected.rels.empty();
  }
  auto loaded = execute_graph_query_filtered(
      tx, query, [&](const BindingRow& row) { return filters.whole(row, rel_var, end_var, hops > 0); });
  EXPECT_TRUE(loaded);
  if (!loaded) return false;
  for (const BindingRow& row : *loaded) {
    const auto it = row.find(query.return_var.var);
    if (it == row.end()) continue;
    if (const auto* node = std::get_if<StoredNode>(&it->second); node && query.return_var.kind == VarKind::Node)
      expected.nodes.push_back(*node);
    if (const auto* rel = std::get_if<StoredRel>(&it->second); rel && query.return_var.kind == VarKind::Rel)
      expected.rels.push_back(*rel);
  }
  EXPECT_EQ(ids_of(**every_path), ids_of(expected)) << "trial " << trial;
  EXPECT_EQ(ids_of(**by_ends), ids_of(expected)) << "trial " << trial;
  EXPECT_EQ((*by_ends)->nodes, expected.nodes) << "trial " << trial;
  EXPECT_EQ((*by_ends)->rels, expected.rels) << "trial " << trial;
  return !expected.nodes.empty() || !expected.rels.empty();
}

}  // namespace

// Queries shaped as traversal finds compile them, where the walk skips: short and deep
// ones (up to six hops, where a node is reached again at one step by many paths).
TEST(TraversalSkip, KeepsTheRowsAndOrderOfTheFullWalk) {
  std::mt19937 rng(3401);
  int non_empty = 0;
  int trials = 0;
  for (int trial = 0; trial < 1200; ++trial) {
    const std::uint32_t hops = 1 + static_cast<std::uint32_t>(rng() % 6);
    // Fewer relationships for more hops keeps the full walk of the reference short.
    const InMemoryBackend backend = random_graph(rng, hops <= 3 ? 30 : 14);
    const GraphQuery query = random_query(rng, hops, false);
    const EndsFilters filters = random_filters(rng);
    if (expect_same_rows(backend, query, hops, filters, trial)) ++non_empty;
    ++trials;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(non_empty, trials / 3);
}

// Deep walks on dense small graphs, long enough for the walk to mark what it went
// through (a short walk does not), with every root walked.
TEST(TraversalSkip, DeepWalksKeepTheRowsAndOrderOfTheFullWalk) {
  std::mt19937 rng(3406);
  int non_empty = 0;
  for (int trial = 0; trial < 80; ++trial) {
    const std::uint32_t hops = 6 + static_cast<std::uint32_t>(rng() % 4);
    const InMemoryBackend backend = random_graph(rng, 10);
    GraphQuery query = random_query(rng, hops, false);
    auto& root = std::get<NodeMatch>(query.clauses.front());
    root.id.reset();
    root.filters.clear();
    const EndsFilters filters = random_filters(rng);
    if (expect_same_rows(backend, query, hops, filters, trial)) ++non_empty;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(non_empty, 20);
}

// Other shapes (a returned variable in the middle of the path, no hop at all) visit
// every path and keep the same rows.
TEST(TraversalSkip, OtherShapesVisitEveryPath) {
  std::mt19937 rng(3402);
  int non_empty = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const std::uint32_t hops = static_cast<std::uint32_t>(rng() % 4);
    const InMemoryBackend backend = random_graph(rng, 20);
    const GraphQuery query = hops == 0 ? random_query(rng, 0, true) : random_query(rng, hops, true);
    const EndsFilters filters = random_filters(rng);
    if (expect_same_rows(backend, query, hops, filters, trial)) ++non_empty;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(non_empty, 100);
}

// A hop that binds the root's variable again makes the returned root depend on the
// path: the walk then visits every path, as the full walk does.
TEST(TraversalSkip, RootVariableBoundByAHopVisitsEveryPath) {
  std::mt19937 rng(3403);
  int non_empty = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const InMemoryBackend backend = random_graph(rng, 20);
    GraphQuery query = random_query(rng, 2, false);
    query.return_var = {VarKind::Node, VarId{0}};
    const bool end_rebound = trial % 2 == 0;
    auto& hop = std::get<HopMatch>(query.clauses[3]);
    (end_rebound ? hop.end : hop.rel) = VarId{0};
    EndsFilters filters = random_filters(rng);
    filters.root_min = -1;
    const InMemoryTx tx = *backend.begin();
    auto by_ends = execute_graph_query_by_ends(tx, query, filters.judge());
    // The last hop read from the whole path.
    auto every_path = execute_graph_query_in_place(tx, query, [&](const StoredPath& path) {
      const StoredRel* rel = path.rel(end_rebound ? VarId{3} : VarId{0});
      const StoredNode* end = end_rebound ? path.node_binding(VarId{0}) : path.node(VarId{4});
      return rel != nullptr && end != nullptr && filters.last(*rel, *end);
    });
    ASSERT_TRUE(by_ends && *by_ends && every_path && *every_path);
    EXPECT_EQ(ids_of(**by_ends), ids_of(**every_path)) << "trial " << trial;
    if (!ids_of(**by_ends).empty()) ++non_empty;
  }
  EXPECT_GT(non_empty, 30);
}

namespace {

// Pending writes of every kind: new nodes and relationships (also between stored
// nodes), a stored relationship and a stored node deleted, a node's "w" changed.
void random_pending_writes(std::mt19937& rng, InMemoryTx& tx) {
  std::vector<NodeId> nodes;
  for (NodeId id = 1; tx.read_node(id); ++id) nodes.push_back(id);
  for (int i = static_cast<int>(rng() % 3); i > 0; --i) {
    auto made = tx.create_node(rng() % 4 == 0 ? std::vector<std::string>{"Q"} : std::vector<std::string>{"P"},
                               {{"w", GraphValue::integer(static_cast<std::int64_t>(rng() % 4))}});
    ASSERT_TRUE(made);
    nodes.push_back(made->id);
  }
  for (int i = static_cast<int>(rng() % 8); i > 0; --i) {
    const NodeId from = nodes[rng() % nodes.size()];
    const NodeId to = nodes[rng() % nodes.size()];
    ASSERT_TRUE(tx.create_rel(rng() % 3 == 0 ? "Likes" : "Knows", from, to,
                              {{"s", GraphValue::integer(static_cast<std::int64_t>(rng() % 4))}}));
  }
  if (rng() % 2 == 0 && tx.read_rel(1)) {
    ASSERT_TRUE(tx.delete_rel(1));
  }
  if (rng() % 3 == 0 && nodes.size() > 1) {
    ASSERT_TRUE(tx.delete_node(nodes[1]));
  }
  ASSERT_TRUE(tx.update_node(nodes[0], {{"w", GraphValue::integer(static_cast<std::int64_t>(rng() % 4))}}));
}

}  // namespace

// A transaction with pending writes walks through its own view: the rows, each the
// first passing path of its returned id with every binding loaded, are those of the full
// walk.
TEST(TraversalSkip, PendingWritesKeepTheRowsOfTheFullWalk) {
  std::mt19937 rng(3404);
  int non_empty = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const std::uint32_t hops = static_cast<std::uint32_t>(rng() % 5);
    const InMemoryBackend backend = random_graph(rng, hops <= 2 ? 24 : 12);
    InMemoryTx tx = *backend.begin();
    random_pending_writes(rng, tx);
    ASSERT_FALSE(tx.changes().empty());
    const GraphQuery query = random_query(rng, hops, hops == 0 || rng() % 4 == 0);
    const EndsFilters filters = random_filters(rng);
    const VarId rel_var{hops == 0 ? 0 : 2 * hops - 1};
    const VarId end_var{2 * hops};
    auto by_ends = execute_graph_query_filtered_by_ends(tx, query, filters.judge());
    auto every_path = execute_graph_query_filtered(
        tx, query, [&](const BindingRow& row) { return filters.whole(row, rel_var, end_var, hops > 0); });
    ASSERT_TRUE(by_ends && every_path);
    EXPECT_EQ(*by_ends, *every_path) << "trial " << trial;
    if (!every_path->empty()) ++non_empty;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(non_empty, 150);
}

// A root that fails the root filter is not walked, so nothing it could reach is marked
// as gone through: root 1 fails and would reach, after a long walk in a dense cluster,
// node 7, whose chain leads to node 12; root 2 passes and reaches node 12 only through
// node 7.
TEST(TraversalSkip, AFailingRootMarksNothing) {
  InMemoryBackend backend;
  backend.shared_store->with_lock([&](GraphStore& store) {
    for (NodeId id = 1; id <= 12; ++id)
      store_put_node(store, id, StoredNode{id, {"P"}, {{"w", GraphValue::integer(id == 1 ? 0 : 2)}}});
    RelId next = 1;
    const auto link = [&](NodeId from, NodeId to) {
      store_put_rel(store, next, StoredRel{next, "Knows", from, to, {{"s", GraphValue::integer(1)}}});
      ++next;
    };
    link(1, 3);  // into the cluster 3..6, every node linked to every node
    for (NodeId a = 3; a <= 6; ++a)
      for (NodeId b = 3; b <= 6; ++b) link(a, b);
    link(1, 7);
    link(2, 7);
    for (NodeId a = 7; a < 12; ++a) link(a, a + 1);  // 7 -> 8 -> ... -> 12
    raise_counters_above_stored_ids(store);
  });
  for (const std::uint32_t pick : {0u, 11u, 12u}) {
    GraphQuery query;
    query.clauses.push_back(NodeMatch{std::nullopt, {}, {"P"}, VarId{0}});
    for (std::uint32_t k = 1; k <= 6; ++k) {
      query.clauses.push_back(
          HopMatch{{}, std::string("Knows"), VarId{2 * k - 2}, VarId{2 * k - 1}, VarId{2 * k}, TraversalDirection::Out});
      query.clauses.push_back(NodeMatch{std::nullopt, {}, {}, VarId{2 * k}});
    }
    query.return_var = {pick == 11 ? VarKind::Rel : VarKind::Node, VarId{pick}};
    EndsFilters filters;
    filters.root_min = 1;
    EXPECT_TRUE(expect_same_rows(backend, query, 6, filters, static_cast<int>(pick)));
  }
}
