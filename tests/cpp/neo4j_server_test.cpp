// Tests against the real Neo4j server that scripts/test.sh starts; skipped without it.
// CTest runs them in parallel processes, so each test uses labels of its own and removes
// only its own nodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "backend/graph_client.hpp"
#include "backend/neo4j/neo4j_backend.hpp"
#include "neo4j_test_server.hpp"

namespace kiv {
namespace {

// GTEST_SKIP returns from the function it stands in, so this has to be expanded in the test body
// itself; inside a helper it would end only the helper and the test would run on with no server to
// dereference.
#define REQUIRE_SERVER(name)                                                          \
  auto name = testing::neo4j_test_server();                                                          \
  if (!name) GTEST_SKIP() << "KIV_NEO4J_URI is not set (scripts/test.sh sets it)"

// For statements without parameters: it sends an empty parameter object. A server error comes back
// in the Result, not as an exception, so callers check even the cleanup statements.
Result<std::vector<BindingRow>> run(const Neo4jBackend& backend, const char* text) {
  return neo4j_execute_query(backend, text, GraphValue::object({}));
}

TEST(Neo4jServer, ReadsEveryPropertyKind) {
  REQUIRE_SERVER(backend);
  auto rows = neo4j_execute_query(*backend,
                             "CREATE (n:CppKinds {i: -5, u: 5, f: 0.5, s: 'x', b: true, l: [1, 2], "
                             "d: date('2024-02-29'), t: localtime('13:05:09.25'), tz: time('13:05:09+01:00'), "
                             "ldt: localdatetime('2024-02-29T13:05:09'), dt: datetime('2024-02-29T13:05:09-05:30'), "
                             "summer: datetime('2024-07-01T12:00:00[Europe/Paris]'), "
                             "winter: datetime('2024-01-01T12:00:00[Europe/Paris]'), du: duration('P1M2DT3S')}) "
                             "RETURN n",
                             GraphValue::object({}));
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 1u);
  const StoredNode* node = bound_node((*rows)[0], VarId{0});
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->labels, std::vector<std::string>{"CppKinds"});
  // Temporal values come back as strings: localtime's .25 is padded to .250, time loses its +01:00
  // offset, and datetime keeps its own. The Europe/Paris zone is replaced by the offset in force
  // on that date, +02:00 in July and +01:00 in January. The duration P1M2DT3S is folded into
  // seconds, with a month counted as 2629800: 2629800 + 172800 + 3 = 2802603.
  const Props expected = {
      {"i", GraphValue::integer(-5)},
      {"u", GraphValue::integer(5)},
      {"f", GraphValue::floating(0.5)},
      {"s", GraphValue::string("x")},
      {"b", GraphValue::boolean(true)},
      {"l", GraphValue::array({GraphValue::integer(1), GraphValue::integer(2)})},
      {"d", GraphValue::string("2024-02-29")},
      {"t", GraphValue::string("13:05:09.250")},
      {"tz", GraphValue::string("13:05:09")},
      {"ldt", GraphValue::string("2024-02-29T13:05:09")},
      {"dt", GraphValue::string("2024-02-29T13:05:09-05:30")},
      {"summer", GraphValue::string("2024-07-01T12:00:00+02:00")},
      {"winter", GraphValue::string("2024-01-01T12:00:00+01:00")},
      {"du", GraphValue::array({GraphValue::integer(2629800 + 2 * 86400 + 3), GraphValue::integer(0)})},
  };
  // Comparing the whole map also catches a property that is missing or was added, not just a wrong
  // value.
  EXPECT_EQ(node->props, expected);
  ASSERT_TRUE(run(*backend, "MATCH (n:CppKinds) DETACH DELETE n"));
}

TEST(Neo4jServer, RowsBindNodesUnderNAndRelationshipsUnderR) {
  REQUIRE_SERVER(backend);
  // One row per x, and ORDER BY x makes the row index equal to x: 0 puts the node under n, 1 the
  // relationship under r, 2 the node under r, and 3 leaves both null. The integer column x is
  // returned in each row too.
  auto rows = run(*backend,
                  "CREATE (a:CppRows {k: 1})-[r:CPP_ROWS {w: 2}]->(b:CppRows {k: 2}) "
                  "WITH a, r UNWIND [0, 1, 2, 3] AS x "
                  "RETURN CASE x WHEN 0 THEN a ELSE null END AS n, "
                  "CASE x WHEN 1 THEN r WHEN 2 THEN a ELSE null END AS r, x ORDER BY x");
  ASSERT_TRUE(rows) << rows.error().display();
  ASSERT_EQ(rows->size(), 4u);
  const StoredNode* a = bound_node((*rows)[0], VarId{0});
  ASSERT_NE(a, nullptr);
  // Looked up with the same VarId as the node above: columns n and r both bind to variable 0, and
  // the kind of value tells them apart.
  const StoredRel* r = bound_rel((*rows)[1], VarId{0});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->rel_type, "CPP_ROWS");
  EXPECT_EQ(r->from, a->id);
  EXPECT_EQ(r->props, (Props{{"w", GraphValue::integer(2)}}));
  EXPECT_TRUE((*rows)[2].empty());  // a node under "r"
  // Nulls bind nothing, and neither does the integer in column x, so the row is empty but still
  // counted.
  EXPECT_TRUE((*rows)[3].empty());
  // DETACH is needed here because Neo4j refuses to delete a node that still has relationships.
  ASSERT_TRUE(run(*backend, "MATCH (n:CppRows) DETACH DELETE n"));
}

TEST(Neo4jServer, GraphClientCommitsAndRollsBackOnPooledConnections) {
  REQUIRE_SERVER(backend);
  auto client = graph_client_begin(*backend);
  ASSERT_TRUE(client) << client.error().display();
  auto tx = client->transaction();
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*tx)->execute({"CREATE (:CppClient {k: 1})", GraphValue::null()}));
  ASSERT_TRUE(graph_client_commit(std::move(*client)));
  // Commit consumes the client and gives its connection back: none is lent out and one is idle.
  EXPECT_EQ(backend->pool().test_only_lent(), 0u);
  EXPECT_EQ(backend->pool().test_only_idle(), 1u);
  // A default-constructed client has no transaction, so both calls report tx_closed as an ordinary
  // error.
  EXPECT_EQ(graph_client_commit(GraphClient<Neo4jBackend>()).error(), BackendError::tx_closed());
  EXPECT_EQ(graph_client_rollback(GraphClient<Neo4jBackend>()).error(), BackendError::tx_closed());

  auto second = graph_client_begin(*backend);
  ASSERT_TRUE(second);
  ASSERT_TRUE((*second->transaction())->execute({"CREATE (:CppClient {k: 2})", GraphValue::null()}));
  ASSERT_TRUE(graph_client_rollback(std::move(*second)));
  {
    // Dropped while open: abandoned on the server, and its connection is parked again.
    auto third = graph_client_begin(*backend);
    ASSERT_TRUE(third);
    ASSERT_TRUE((*third->transaction())->execute({"CREATE (:CppClient {k: 3})", GraphValue::null()}));
  }
  // Read after the inner scope closes, because the third client gives its connection back only
  // when it is destroyed. The count is still 1 after three transactions run in turn.
  EXPECT_EQ(backend->pool().test_only_idle(), 1u);
  auto rows = run(*backend, "MATCH (n:CppClient) RETURN n");
  ASSERT_TRUE(rows);
  // Only k = 1 was committed; k = 2 was rolled back and k = 3 abandoned, so a second row would
  // mean one of them had leaked through.
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(bound_node((*rows)[0], VarId{0})->props.at("k"), GraphValue::integer(1));
  ASSERT_TRUE(run(*backend, "MATCH (n:CppClient) DETACH DELETE n"));
}

TEST(Neo4jServer, StatementFailuresKeepTheTransactionOpen) {
  REQUIRE_SERVER(backend);
  auto tx = backend->begin();
  ASSERT_TRUE(tx);
  // The parameter object lacks the name the statement uses, so the server rejects it. The error is
  // returned and tx is still there to be committed below.
  auto failed = tx->execute({"RETURN $missing", GraphValue::object({})});
  ASSERT_FALSE(failed);
  EXPECT_TRUE(
      failed.error().text.starts_with("Neo4j error: Neo4j error `Neo.ClientError.Statement.ParameterMissing`: "))
      << failed.error().text;
  // The server has failed the transaction; its commit is refused and the connection is
  // still parked for reuse.
  auto committed = std::move(*tx).commit();
  ASSERT_FALSE(committed);
  // The refusal is the server's reply to a COMMIT that was really sent, unlike the tx_closed error
  // given for a client without a transaction.
  EXPECT_TRUE(committed.error().text.starts_with("Neo4j error: unexpected response for COMMIT: "))
      << committed.error().text;
  EXPECT_TRUE(run(*backend, "RETURN 1"));
}

}  // namespace
}  // namespace kiv
