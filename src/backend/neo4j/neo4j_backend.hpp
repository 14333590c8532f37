#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/binding_row.hpp"
#include "backend/graph_backend.hpp"
#include "backend/neo4j/connection_pool.hpp"
#include "backend/neo4j/packstream.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"

namespace kiv {

// A Bolt client failure as a backend error: Backend "Neo4j error: <client text>".
BackendError neo4j_error(std::string client_text);

// A statement with its parameters: only an object's entries become named parameters.
struct Neo4jQuery {
  std::string text;
  GraphValue params;
};

// The rows of one statement run in a transaction, pulled from the server a fetch size at
// a time. The first batch arrives with the statement's header; a failure the server
// reported while those rows were pulled is kept and given by the next row read.
struct Neo4jRowStream {
  std::vector<std::string> columns;
  std::deque<bolt::List> buffered;
  std::int64_t qid = -1;
  bool has_more = true;
  std::optional<BackendError> pull_error;

  // The index of a column, or none.
  std::optional<std::size_t> column(std::string_view name) const;
};

// One open explicit transaction on one pooled connection. Statements borrow it; commit
// and rollback consume it. No transaction stays on the server once this one is gone: one
// dropped while still open resets its connection before the connection goes back to the
// pool, and so does one whose statement failed (the server then IGNOREs its ROLLBACK and
// keeps the transaction until a RESET), so the server abandons the transaction and
// releases its locks at once (a connection whose reset fails is closed instead).
//
// The requests of a transaction are pipelined: BEGIN is queued behind the pool's RESET
// and goes out with the first statement, whose RUN and first PULL travel together; the
// replies are read back in order. A failed BEGIN is reported by whichever step reads
// its reply first, and `begin_failed` tells it apart from a failed statement.
class Neo4jTx {
 public:
  using Query = Neo4jQuery;
  using Rows = std::vector<BindingRow>;

  Neo4jTx(bolt::PooledConnection connection, std::shared_ptr<const std::string> database, std::int64_t fetch_size);
  Neo4jTx(Neo4jTx&& other) noexcept;
  Neo4jTx& operator=(Neo4jTx&& other) noexcept;
  ~Neo4jTx();

  // Runs one statement and reads every row: a node under column "n" or else a
  // relationship under column "r" binds variable 0; any other row is an empty row.
  Result<Rows> execute(const Query& query);

  // Statement primitives. `run` sends the statement with its first PULL and reads its
  // header and first batch of rows; `next_row` yields the next row or none at the end;
  // `run_discard` runs a statement and discards its result.
  Result<Neo4jRowStream> run(std::string_view text, bolt::Map params);
  Result<std::optional<bolt::List>> next_row(Neo4jRowStream& stream);
  Status run_discard(std::string_view text, bolt::Map params);

  // Pipelined statements: `send_statement` queues a statement with its first PULL and
  // reads nothing; `receive_statement` reads the header and first rows of the oldest
  // statement sent so. Replies come back in the order sent; any other step of the
  // transaction reads and drops those still owed first, so the caller receives every
  // statement it sent before it runs anything else (a rollback may drop them).
  Status send_statement(std::string_view text, bolt::Map params);
  Result<Neo4jRowStream> receive_statement();
  std::size_t statements_in_flight() const { return in_flight_; }
  // A node create sent without waiting, and its node once received.
  Status send_create_node(std::vector<std::string> labels, Props props);
  Result<StoredNode> receive_created_node();

  // The element operations of the backend operation set (create, update, delete and get a
  // node; create, update and delete a relationship). They are declared here so that the
  // transaction is a GraphTx; each runs one Cypher element template through `run`,
  // `next_row` and `run_discard`, and their definitions live with those templates.
  Result<StoredNode> create_node(std::vector<std::string> labels, Props props);
  Result<std::optional<StoredNode>> update_node(NodeId id, Props props);
  Status delete_node(NodeId id);
  Result<std::optional<StoredNode>> get_node(NodeId id);
  Result<StoredRel> create_rel(std::string rel_type, NodeId from, NodeId to, Props props);
  Result<std::optional<StoredRel>> update_rel(RelId id, Props props);
  Status delete_rel(RelId id);

  // COMMIT (ROLLBACK) and a SUCCESS reply; the connection is given back to the pool
  // whatever the outcome, and the pool keeps it only while it is in step with the server
  // (one that was interrupted or broke is closed). A commit that fails while it waits for
  // the reply (interrupted, or its connection lost) may still have been applied by the
  // server.
  Status commit() &&;
  Status rollback() &&;

  // Runs one statement that only reads, reads its rows and commits: the statement, its
  // first PULL and the COMMIT go out together, so a read costs one round trip. The rows
  // are mapped after the commit, which is harmless for a statement that writes nothing.
  // Gives none when the result holds more than one fetch: the COMMIT has ended the
  // transaction before the rest was pulled, and the caller reads it again the long way.
  Result<std::optional<Rows>> execute_read_and_commit(const Query& query) &&;

  const std::string& database() const { return *database_; }
  // True when the server refused this transaction's BEGIN (or the connection failed
  // before BEGIN was answered): the error came from beginning, not from a statement.
  bool begin_failed() const { return begin_failed_; }

 private:
  Status finish(std::uint8_t request, const char* name);
  void abandon();
  // Reads the reply to BEGIN when it is still owed.
  Status settle_begin();
  // Reads and drops replies until `left` requests still await theirs.
  Status drop_replies_until(std::size_t left);
  // Reads the replies of a PULL (rows, then its summary) into the stream.
  Status read_pull(Neo4jRowStream& stream);
  Result<Neo4jRowStream> read_header();
  Result<Rows> bind_rows(Neo4jRowStream& stream);
  Status queue(std::uint8_t tag, bolt::List fields);

  bolt::PooledConnection connection_;
  std::shared_ptr<const std::string> database_;
  std::int64_t fetch_size_ = 200;
  bool open_ = false;
  bool begin_unanswered_ = false;
  bool begin_failed_ = false;
  std::size_t in_flight_ = 0;
};

// A session's handle on one Neo4j database: database "neo4j", fetch size 200 and a pool
// of at most 16 connections opened on demand.
class Neo4jBackend {
 public:
  using Tx = Neo4jTx;

  static constexpr std::int64_t kFetchSize = 200;
  static constexpr std::size_t kMaxConnections = 16;

  Neo4jBackend(std::shared_ptr<bolt::ConnectionPool> pool)
      : database_(std::make_shared<const std::string>("neo4j")), pool_(std::move(pool)) {}

  // Takes a connection (reset when it was idle, else newly opened) and queues BEGIN with
  // the one extra entry "db"; it is sent with the first statement (or the commit).
  Result<Neo4jTx> begin() const;

  const std::string& database() const { return *database_; }
  std::int64_t fetch_size() const { return kFetchSize; }
  const bolt::ConnectionPool& pool() const { return *pool_; }

 private:
  std::shared_ptr<const std::string> database_;
  std::shared_ptr<bolt::ConnectionPool> pool_;
};

static_assert(GraphBackend<Neo4jBackend>);

// Builds the handle from a URI, a user and a password: reads the URI and prepares TLS,
// contacting nothing. Failures: Backend "Neo4j error: <client text>".
Result<Neo4jBackend> neo4j_connect(std::string_view uri, std::string user, std::string password);

// A native query: its own transaction, the statement with its parameters, commit.
Result<std::vector<BindingRow>> neo4j_execute_query(const Neo4jBackend& backend, std::string_view text,
                                                    GraphValue params);

// A statement that only reads, in a transaction of its own committed in the same round
// trip: the finds and lookups of a session.
Result<std::vector<BindingRow>> neo4j_execute_read(const Neo4jBackend& backend, const Neo4jQuery& query);

// True when the error is a network wait stopped by the interrupt check.
bool is_interruption(const BackendError& error);

}  // namespace kiv
