/*
 * Checks the client that owns one backend transaction from begin to commit or rollback. The
 * in-memory backend shows the effect on the shared store: changes appear on commit and vanish when
 * the client is dropped. A scripted backend with preset outcomes and call counters shows that
 * errors reach the caller unaltered and that a client without a transaction never reaches the
 * backend. Commit and rollback consume the client, so each test moves it in and begins a new one
 * for further work.
 */
#include "backend/graph_client.hpp"

#include <gtest/gtest.h>

#include "backend/inmemory/inmemory_backend.hpp"
#include "backend/inmemory/inmemory_tx.hpp"

using namespace kiv;

namespace {

// A backend whose begin, commit and rollback outcomes are chosen by the test and
// whose calls are counted, to check what the client hands through.
struct Calls {
  // Kept outside the backend and reached by pointer, so counts survive the transactions being
  // moved and consumed, and the const begin() can still raise them.
  int begins = 0, commits = 0, rollbacks = 0;
};

// The record operations return fixed successes and exist to satisfy the GraphBackend concept; only
// commit and rollback are scripted and counted.
struct ScriptedTx {
  using Query = std::string;
  using Rows = std::vector<std::string>;
  Calls* calls;
  Status outcome;

  Result<Rows> execute(const Query&) { return Rows{}; }
  Result<StoredNode> create_node(std::vector<std::string>, Props) { return StoredNode{}; }
  Result<std::optional<StoredNode>> update_node(NodeId, Props) { return std::nullopt; }
  Status delete_node(NodeId) { return {}; }
  Result<std::optional<StoredNode>> get_node(NodeId) { return std::nullopt; }
  Result<StoredRel> create_rel(std::string, NodeId, NodeId, Props) { return StoredRel{}; }
  Result<std::optional<StoredRel>> update_rel(RelId, Props) { return std::nullopt; }
  Status delete_rel(RelId) { return {}; }
  // Callable only on an rvalue, so finishing a transaction requires giving it up.
  Status commit() && {
    ++calls->commits;
    return outcome;
  }
  Status rollback() && {
    ++calls->rollbacks;
    return outcome;
  }
};

struct ScriptedBackend {
  using Tx = ScriptedTx;
  Calls* calls;
  std::optional<BackendError> begin_error;
  Status tx_outcome;

  Result<ScriptedTx> begin() const {
    // Counted before the error check, so a refused begin is counted as well.
    ++calls->begins;
    if (begin_error) return fail(*begin_error);
    return ScriptedTx{calls, tx_outcome};
  }
};

// Reports a mismatch with the concept here, rather than inside a client template.
static_assert(GraphBackend<ScriptedBackend>);

}  // namespace

TEST(GraphClient, InMemoryWriteCommits) {
  InMemoryBackend backend;
  auto client = graph_client_begin(backend);
  ASSERT_TRUE(client.has_value());
  EXPECT_TRUE(client->is_open());
  auto tx = client->transaction();
  ASSERT_TRUE(tx.has_value());
  const auto node = (*tx)->create_node({"A"}, {});
  ASSERT_TRUE(node.has_value());
  // The node exists only in the open transaction so far; a snapshot of the shared store must not
  // show it before the commit.
  EXPECT_TRUE(snapshot_shared_store(backend).nodes().empty());
  ASSERT_TRUE(graph_client_commit(std::move(*client)).has_value());
  EXPECT_EQ(snapshot_shared_store(backend).nodes().at(node->id), *node);
}

TEST(GraphClient, DroppedClientDiscardsItsChanges) {
  InMemoryBackend backend;
  {
    auto client = graph_client_begin(backend);
    (*client->transaction())->create_node({"A"}, {}).value();
    // The write fails after begin: the caller returns its error and drops the client.
  }
  const GraphStore after_drop = snapshot_shared_store(backend);
  EXPECT_TRUE(after_drop.nodes().empty());
  // The dropped transaction took id 1, so the counter stands at 2 although no node was stored. The
  // next client's node therefore gets id 2, and an id is not reused after a discard.
  EXPECT_EQ(after_drop.next_node_id(), 2);  // the id stays consumed

  auto client = graph_client_begin(backend);
  const auto node = (*client->transaction())->create_node({"A"}, {});
  ASSERT_TRUE(graph_client_commit(std::move(*client)).has_value());
  EXPECT_EQ(node->id, 2);
  EXPECT_EQ(snapshot_shared_store(backend).nodes().size(), 1u);
}

TEST(GraphClient, EmptyChangeSetCommitLeavesStoreUnchanged) {
  InMemoryBackend backend;
  auto setup = graph_client_begin(backend);
  (*setup->transaction())->create_node({"A"}, {}).value();
  ASSERT_TRUE(graph_client_commit(std::move(*setup)).has_value());
  const GraphStore before = snapshot_shared_store(backend);

  // A read transaction: one record read and one query run, then an empty commit.
  auto reader = graph_client_begin(backend);
  // The first star unwraps the result and the second reaches the transaction the client holds. The
  // reference is not used after the client is moved into the commit.
  InMemoryTx& tx = **reader->transaction();
  EXPECT_TRUE(tx.get_node(1)->has_value());
  GraphQuery query;
  query.clauses.push_back(NodeMatch{std::nullopt, {}, {"A"}, VarId{0}});
  // The returned variable must be the one the clause binds, here 0, which is also the variable
  // bound_node looks up in the row.
  query.return_var = ReturnVar{VarKind::Node, VarId{0}};
  const auto rows = tx.execute(query);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(bound_node(rows->front(), VarId{0})->id, 1);
  EXPECT_TRUE(tx.changes().empty());
  ASSERT_TRUE(graph_client_commit(std::move(*reader)).has_value());
  const GraphStore after = snapshot_shared_store(backend);
  EXPECT_EQ(after.nodes(), before.nodes());
  EXPECT_EQ(after.next_node_id(), before.next_node_id());
  // The stale flag is compared too, so an empty commit may not mark the property indexes for a
  // rebuild.
  EXPECT_EQ(after.property_indexes_stale(), before.property_indexes_stale());
}

TEST(GraphClient, ClientWithoutTransactionAnswersTxClosed) {
  Calls calls;
  const ScriptedBackend backend{&calls, std::nullopt, {}};
  auto client = graph_client_begin(backend);
  ASSERT_TRUE(client.has_value());
  // Moves the transaction out and leaves the client closed, the first way to get a client without
  // one. The default-constructed client below is the second.
  ASSERT_TRUE(client->take_transaction().has_value());
  EXPECT_FALSE(client->is_open());

  const auto access = client->transaction();
  ASSERT_FALSE(access.has_value());
  EXPECT_EQ(access.error().kind, ErrorKind::TxClosed);
  EXPECT_EQ(access.error().display(), "tx already committed/rolled back");

  GraphClient<ScriptedBackend> closed;
  const auto commit = graph_client_commit(std::move(*client));
  const auto rollback = graph_client_rollback(std::move(closed));
  ASSERT_FALSE(commit.has_value());
  ASSERT_FALSE(rollback.has_value());
  EXPECT_EQ(commit.error().display(), "tx already committed/rolled back");
  EXPECT_EQ(rollback.error().kind, ErrorKind::TxClosed);
  // Zero counts show that the client itself produced the error without calling the scripted
  // transaction.
  EXPECT_EQ(calls.commits, 0);
  EXPECT_EQ(calls.rollbacks, 0);

  GraphClient<InMemoryBackend> in_memory;
  EXPECT_EQ(graph_client_commit(std::move(in_memory)).error().display(), "tx already committed/rolled back");
}

TEST(GraphClient, BackendOutcomesPassThroughUnchanged) {
  Calls calls;
  const BackendError driver = BackendError::backend("Neo4j error: connection refused");
  const ScriptedBackend refusing{&calls, driver, {}};
  const auto refused = graph_client_begin(refusing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), driver);

  // The same failing outcome serves both commit and rollback, so one backend covers both paths.
  const ScriptedBackend failing_commit{&calls, std::nullopt, fail(driver)};
  auto committed = graph_client_begin(failing_commit);
  EXPECT_EQ(graph_client_commit(std::move(*committed)).error(), driver);
  auto rolled_back = graph_client_begin(failing_commit);
  EXPECT_EQ(graph_client_rollback(std::move(*rolled_back)).error(), driver);

  const ScriptedBackend working{&calls, std::nullopt, {}};
  auto ok = graph_client_begin(working);
  EXPECT_TRUE(graph_client_rollback(std::move(*ok)).has_value());

  // One refused begin, two on the failing backend and one on the working backend make 4. The
  // refused one gave no transaction, which leaves one commit and two rollbacks.
  EXPECT_EQ(calls.begins, 4);
  EXPECT_EQ(calls.commits, 1);
  EXPECT_EQ(calls.rollbacks, 2);
}
