// Edge finds by end node against the real Neo4j server that scripts/test.sh starts; skipped
// without it. The find starts from the end node it is given; each case runs beside the
// statement that scans every relationship of the type and filters on startNode/endNode,
// and both must give the same relationships in the same order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/neo4j/neo4j_backend.hpp"
#include "base/value/find_options.hpp"
#include "neo4j_test_server.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/neo4j/neo4j_find.hpp"
#include "test_values.hpp"

namespace kiv {
namespace {

using testing::error_of;
using testing::num;
using testing::str;

Result<std::vector<BindingRow>> run(const Neo4jBackend& backend, const std::string& text,
                                    GraphValue params = GraphValue::object({})) {
  return neo4j_execute_query(backend, text, std::move(params));
}

GraphObject obj(std::initializer_list<std::pair<const std::string, GraphValue>> entries) {
  return GraphObject(entries);
}

std::vector<StoredRel> rels_of(const std::vector<BindingRow>& rows) {
  std::vector<StoredRel> out;
  for (const BindingRow& row : rows)
    if (const StoredRel* rel = bound_rel(row, VarId{0})) out.push_back(*rel);
  return out;
}

std::vector<RelId> ids_of(const std::vector<StoredRel>& rels) {
  std::vector<RelId> out;
  for (const StoredRel& rel : rels) out.push_back(rel.id);
  return out;
}

// Six nodes and ninety relationships of the type between them, created in an interleaved
// order (so each node's relationships are spread over the id range), with repeated "since"
// values to leave ties in the order, a self-loop, and relationships of another type from
// the same nodes that a find must not return.
std::map<int, NodeId> build_graph(const Neo4jBackend& backend) {
  std::string triples;  // "from,to,since" joined by ";": a parameter holds no list
  std::uint32_t state = 12345;
  for (int i = 0; i < 90; ++i) {
    state = state * 1103515245u + 12345u;
    const int from = static_cast<int>((state >> 16) % 6);
    const int to = static_cast<int>((state >> 8) % 6);
    triples += std::to_string(from) + "," + std::to_string(to) + "," + std::to_string(i % 3) + ";";
  }
  triples += "0,0,1";
  auto created = run(backend,
                     "UNWIND range(0, 5) AS k CREATE (:CppAnchor {k: k}) WITH count(*) AS made "
                     "UNWIND split($t, ';') AS text WITH [x IN split(text, ',') | toInteger(x)] AS t "
                     "MATCH (a:CppAnchor {k: t[0]}), (b:CppAnchor {k: t[1]}) "
                     "CREATE (a)-[:CPP_ANCHOR {since: t[2]}]->(b) CREATE (a)-[:CPP_ANCHOR_OTHER {since: t[2]}]->(b)",
                     GraphValue::object({{"t", str(triples)}}));
  EXPECT_TRUE(created) << error_of(created);
  std::map<int, NodeId> ids;
  auto nodes = run(backend, "MATCH (n:CppAnchor) RETURN n ORDER BY n.k");
  EXPECT_TRUE(nodes) << error_of(nodes);
  if (!nodes) return ids;
  for (const BindingRow& row : *nodes)
    if (const StoredNode* node = bound_node(row, VarId{0})) ids.emplace(static_cast<int>(ids.size()), node->id);
  return ids;
}

TEST(Neo4jEdgeFindByEndNode, GivesTheRowsAndOrderOfTheScanOfTheType) {
  auto backend = testing::neo4j_test_server();
  if (!backend) GTEST_SKIP() << "KIV_NEO4J_URI is not set (scripts/test.sh sets it)";
  ASSERT_TRUE(run(*backend, "MATCH (n:CppAnchor) DETACH DELETE n"));
  const std::map<int, NodeId> node = build_graph(*backend);
  ASSERT_EQ(node.size(), 6u);

  SessionModelCatalog catalog;
  ASSERT_TRUE(define_node_model(catalog, {"CppAnchor", "nodeId", {{"k", ValueType::Int, false}}}));
  ASSERT_TRUE(define_link_model(
      catalog, {"CPP_ANCHOR", "CppAnchor", "CppAnchor", "anchorId", {{"since", ValueType::Int, false}}}));

  auto all = run(*backend, "MATCH ()-[r:CPP_ANCHOR]->() RETURN r ORDER BY id(r)");
  ASSERT_TRUE(all) << error_of(all);
  const std::vector<StoredRel> every = rels_of(*all);
  ASSERT_EQ(every.size(), 91u);
  RelId from_zero = 0;  // a relationship of node 0, the 4th one created
  int seen = 0;
  for (const StoredRel& rel : every)
    if (rel.from == node.at(0) && ++seen == 4) from_zero = rel.id;
  ASSERT_GE(seen, 4);

  const std::string scan = "MATCH ()-[r:`CPP_ANCHOR`]->() WHERE ";
  const auto id = [](NodeId n) { return num(static_cast<std::int64_t>(n)); };
  struct Case {
    GraphObject options;
    std::string scan_text;  // the same find as a scan of the type
  };
  const Case cases[] = {
      {obj({{"from", id(node.at(0))}}), scan + "id(startNode(r)) = $from_id RETURN r"},
      {obj({{"to", id(node.at(1))}}), scan + "id(endNode(r)) = $to_id RETURN r"},
      {obj({{"from", id(node.at(2))}, {"to", id(node.at(3))}}),
       scan + "id(startNode(r)) = $from_id AND id(endNode(r)) = $to_id RETURN r"},
      {obj({{"from", id(node.at(0))}, {"to", id(node.at(0))}}),  // the self-loop among the rest
       scan + "id(startNode(r)) = $from_id AND id(endNode(r)) = $to_id RETURN r"},
      {obj({{"from", id(node.at(0))}, {"since", num(1)}}),
       scan + "id(startNode(r)) = $from_id AND r.`since` = $p0 RETURN r"},
      {obj({{"from", id(node.at(0))}, {"order", str("since:desc")}}),
       scan + "id(startNode(r)) = $from_id RETURN r ORDER BY r.`since` DESC"},
      {obj({{"from", id(node.at(4))}, {"order", str("from:asc")}}),
       scan + "id(startNode(r)) = $from_id RETURN r ORDER BY id(startNode(r)) ASC"},
      {obj({{"to", id(node.at(5))}, {"order", str("from:desc,since:asc")}}),
       scan + "id(endNode(r)) = $to_id RETURN r ORDER BY id(startNode(r)) DESC, r.`since` ASC"},
      {obj({{"from", id(node.at(1))}, {"order", str("to:asc")}, {"offset", num(2)}}),
       scan + "id(startNode(r)) = $from_id RETURN r ORDER BY id(endNode(r)) ASC SKIP $kiv_offset"},
      {obj({{"from", id(node.at(0))}, {"limit", num(3)}}), scan + "id(startNode(r)) = $from_id RETURN r LIMIT $kiv_limit"},
      {obj({{"from", id(node.at(2))}, {"offset", num(1)}, {"limit", num(2)}}),
       scan + "id(startNode(r)) = $from_id RETURN r SKIP $kiv_offset LIMIT $kiv_limit"},
      {obj({{"from", id(node.at(0))}, {"order", str("anchorId:desc")}}),
       scan + "id(startNode(r)) = $from_id RETURN r ORDER BY id(r) DESC"},
      {obj({{"from", id(node.at(0))}, {"anchorId", num(static_cast<std::int64_t>(from_zero))}}),
       scan + "id(r) = $kiv_id AND id(startNode(r)) = $from_id RETURN r"},
      {obj({{"to", id(node.at(0))}, {"anchorId", num(static_cast<std::int64_t>(from_zero))}}),
       scan + "id(r) = $kiv_id AND id(endNode(r)) = $to_id RETURN r"},
      {obj({{"from", num(-1)}}), scan + "id(startNode(r)) = $from_id RETURN r"},
  };
  for (const Case& c : cases) {
    auto request = parse_edge_find_options("CPP_ANCHOR", c.options);
    ASSERT_TRUE(request) << error_of(request);
    auto query = build_edge_find_query(catalog, *request);
    ASSERT_TRUE(query) << error_of(query);
    EXPECT_TRUE(query->text.starts_with("MATCH (a)-[r:`CPP_ANCHOR`]->(b) WHERE ")) << query->text;
    auto scanned = run(*backend, c.scan_text, query->params);
    ASSERT_TRUE(scanned) << c.scan_text << ": " << error_of(scanned);
    auto found = neo4j_session_edge_find(*backend, catalog, *request);
    ASSERT_TRUE(found) << query->text << ": " << error_of(found);
    EXPECT_EQ(*found, rels_of(*scanned)) << query->text;
    EXPECT_EQ(ids_of(*found), ids_of(rels_of(*scanned))) << query->text;
  }
  // Node 0 has enough relationships out for the order to show.
  auto out_of_zero = parse_edge_find_options("CPP_ANCHOR", obj({{"from", id(node.at(0))}}));
  ASSERT_TRUE(out_of_zero);
  auto found = neo4j_session_edge_find(*backend, catalog, *out_of_zero);
  ASSERT_TRUE(found) << error_of(found);
  EXPECT_GT(found->size(), 5u);
  ASSERT_TRUE(run(*backend, "MATCH (n:CppAnchor) DETACH DELETE n"));
}

}  // namespace
}  // namespace kiv
