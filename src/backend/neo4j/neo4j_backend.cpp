/*
 * Runs Cypher statements over Bolt inside explicit transactions and turns the returned rows into
 * bindings. Each statement queues its requests, drops replies still owed to earlier ones, then
 * reads its own header and its rows or summary, because replies carry no name and are matched by
 * order alone. The open flag, the unanswered BEGIN, the count of statements in flight and the
 * connection's own count of awaited replies together say what is still owed. A transaction leaves
 * through commit, rollback or the one-trip read; otherwise its destructor resets the connection.
 * The free functions at the end build the backend and wrap whole transactions around single
 * statements.
 */
#include "backend/neo4j/neo4j_backend.hpp"

#include "backend/neo4j/bolt_uri.hpp"
#include "backend/neo4j/bolt_value_mapping.hpp"
#include "base/value/interrupt_check.hpp"

namespace kiv {
namespace {

using namespace bolt::request;

// Gives nullptr both for a reply without fields and for a first field that is not a map, so
// callers treat either as missing metadata and keep their defaults.
const bolt::Map* metadata(const bolt::Reply& reply) {
  return reply.fields.empty() ? nullptr : reply.fields[0].get_if<bolt::Map>();
}

BackendError unexpected_reply(const char* request, const bolt::Reply& reply) {
  return neo4j_error(std::string("unexpected response for ") + request + ": " + bolt::render_reply(reply));
}

// The statement's parameters: an object's entries in key order, each converted; any
// other value gives none.
Result<bolt::Map> statement_params(const GraphValue& params) {
  // A null, list or scalar is not an error here: the statement simply runs without parameters.
  if (!params.is_object()) return bolt::Map{};
  return props_to_bolt_map(params.as_object());
}

}  // namespace

// is_interruption rebuilds its expected text through this function, so the prefix has to come from
// here for network errors to be recognised.
BackendError neo4j_error(std::string client_text) { return BackendError::backend("Neo4j error: " + client_text); }

// With duplicate column names the first one wins.
std::optional<std::size_t> Neo4jRowStream::column(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return i;
  return std::nullopt;
}

// Expects a connection on which BEGIN is already queued, as Neo4jBackend::begin does. With
// begin_unanswered_ set, the first reply read is taken as BEGIN's, so without a queued BEGIN every
// later reply would be matched to the wrong request.
Neo4jTx::Neo4jTx(bolt::PooledConnection connection, std::shared_ptr<const std::string> database,
                 std::int64_t fetch_size)
    : connection_(std::move(connection)),
      database_(std::move(database)),
      fetch_size_(fetch_size),
      open_(true),
      begin_unanswered_(true) {}

// The flags are exchanged rather than copied so that the source no longer counts as open and its
// destructor does not reset a transaction that now lives here.
Neo4jTx::Neo4jTx(Neo4jTx&& other) noexcept
    : connection_(std::move(other.connection_)),
      database_(std::move(other.database_)),
      fetch_size_(other.fetch_size_),
      open_(std::exchange(other.open_, false)),
      begin_unanswered_(std::exchange(other.begin_unanswered_, false)),
      begin_failed_(std::exchange(other.begin_failed_, false)),
      in_flight_(std::exchange(other.in_flight_, 0)) {}

Neo4jTx& Neo4jTx::operator=(Neo4jTx&& other) noexcept {
  if (this != &other) {
    // The transaction held until now is ended before its connection is overwritten; the
    // self-assignment test keeps this from ending the very transaction being moved.
    abandon();
    connection_ = std::move(other.connection_);
    database_ = std::move(other.database_);
    fetch_size_ = other.fetch_size_;
    open_ = std::exchange(other.open_, false);
    begin_unanswered_ = std::exchange(other.begin_unanswered_, false);
    begin_failed_ = std::exchange(other.begin_failed_, false);
    in_flight_ = std::exchange(other.in_flight_, 0);
  }
  return *this;
}

Neo4jTx::~Neo4jTx() { abandon(); }

void Neo4jTx::abandon() {
  // Still open, or still owed replies: reset the connection now so that the server drops
  // the transaction and its locks before the connection is parked, and the connection is
  // in step again. A failed reset marks it broken, and the pool closes it. A transaction
  // that ended after a FAILURE (its ROLLBACK IGNORED) is reset by the lease as it gives
  // the connection back.
  if (connection_ && (open_ || connection_.awaiting() > 0)) (void)connection_.reset();
  open_ = false;
  connection_.give_back();
}

// Only hands the request to the connection and reads no reply; whoever queues must later read or
// drop exactly that reply.
Status Neo4jTx::queue(std::uint8_t tag, bolt::List fields) {
  if (auto queued = connection_.queue(tag, std::move(fields)); !queued)
    return fail(neo4j_error(std::move(queued.error())));
  return {};
}

Status Neo4jTx::settle_begin() {
  if (!begin_unanswered_) return {};
  // Cleared before the read, so BEGIN's reply is consumed at most once even when it turns out to
  // be a failure.
  begin_unanswered_ = false;
  auto reply = connection_.next_reply();
  if (!reply) {
    begin_failed_ = true;
    return fail(neo4j_error(std::move(reply.error())));
  }
  if (reply->tag != bolt::kSuccess) {
    begin_failed_ = true;
    return fail(unexpected_reply("BEGIN", *reply));
  }
  return {};
}

// `left` is the number of requests the caller has just queued itself. With BEGIN answered and two
// sent statements unread, four replies are owed; run adds RUN and PULL to make six, and dropping
// until 2 discards the older four. The tags of dropped replies are not looked at, so a FAILURE
// among them shows only through the IGNORED replies that follow it.
Status Neo4jTx::drop_replies_until(std::size_t left) {
  in_flight_ = 0;  // statements sent and not received are dropped with their replies
  if (auto begun = settle_begin(); !begun) return begun;
  while (connection_.awaiting() > left)
    if (auto reply = connection_.next_reply(); !reply) return fail(neo4j_error(std::move(reply.error())));
  return {};
}

// A FAILURE yields the server's own message, while any other unexpected tag is rendered whole.
// Missing metadata leaves no columns and a qid of -1, which Bolt reads as the latest statement.
Result<Neo4jRowStream> Neo4jTx::read_header() {
  auto reply = connection_.next_reply();
  if (!reply) return fail(neo4j_error(std::move(reply.error())));
  if (reply->tag == bolt::kFailure) return fail(neo4j_error(bolt::failure_text(*reply)));
  if (reply->tag != bolt::kSuccess) return fail(unexpected_reply("RUN", *reply));
  Neo4jRowStream stream;
  if (const bolt::Map* meta = metadata(*reply)) {
    if (const bolt::Value* fields = bolt::map_find(*meta, "fields"))
      if (const auto* list = fields->get_if<bolt::List>())
        for (const bolt::Value& field : *list)
          if (const auto* name = field.get_if<std::string>()) stream.columns.push_back(*name);
    if (const bolt::Value* qid = bolt::map_find(*meta, "qid"))
      if (const auto* id = qid->get_if<std::int64_t>()) stream.qid = *id;
  }
  return stream;
}

// Returns a failed Status only when the connection gives no reply. A PULL the server refuses is
// stored in the stream and returned as success, so the caller still gets its header and next_row
// reports the error.
Status Neo4jTx::read_pull(Neo4jRowStream& stream) {
  while (true) {
    auto reply = connection_.next_reply();
    if (!reply) return fail(neo4j_error(std::move(reply.error())));
    if (reply->tag == bolt::kRecord) {
      stream.buffered.push_back(std::move(std::get<bolt::List>(reply->fields[0].v)));  // a RECORD holds a list
      continue;
    }
    // Cleared before the summary is examined: a failed PULL and a SUCCESS without a has_more entry
    // both end the stream, and only an explicit true makes next_row pull again.
    stream.has_more = false;
    if (reply->tag != bolt::kSuccess) {
      // Rows that arrived before the failure are discarded, so next_row gives the error first and
      // not a partial result.
      stream.buffered.clear();
      stream.pull_error = unexpected_reply("PULL", *reply);
      return {};
    }
    if (const bolt::Map* meta = metadata(*reply))
      if (const bolt::Value* more = bolt::map_find(*meta, "has_more"))
        if (const bool* flag = more->get_if<bool>()) stream.has_more = *flag;
    return {};
  }
}

Result<Neo4jRowStream> Neo4jTx::run(std::string_view text, bolt::Map params) {
  if (!open_ || !connection_) return fail(BackendError::tx_closed());
  if (auto q = queue(kRun, bolt::List{std::string(text), std::move(params), bolt::Map{}}); !q)
    return fail(std::move(q.error()));
  // The qid is -1 because the header that would name the statement has not been read yet; the
  // server applies it to the RUN queued just before.
  if (auto q = queue(kPull, bolt::List{bolt::Map{{"n", fetch_size_}, {"qid", std::int64_t{-1}}}}); !q)
    return fail(std::move(q.error()));
  if (auto dropped = drop_replies_until(2); !dropped) return fail(std::move(dropped.error()));
  auto stream = read_header();
  if (!stream) return stream;  // the PULL's reply is still owed: the next step or the reset reads it
  if (auto pulled = read_pull(*stream); !pulled) return fail(std::move(pulled.error()));
  return stream;
}

Status Neo4jTx::send_statement(std::string_view text, bolt::Map params) {
  if (!open_ || !connection_) return fail(BackendError::tx_closed());
  if (auto q = queue(kRun, bolt::List{std::string(text), std::move(params), bolt::Map{}}); !q)
    return fail(std::move(q.error()));
  if (auto q = queue(kPull, bolt::List{bolt::Map{{"n", fetch_size_}, {"qid", std::int64_t{-1}}}}); !q)
    return fail(std::move(q.error()));
  // Counts statements, not replies: each one owes a RUN reply and a PULL reply, which
  // receive_statement reads as a pair.
  ++in_flight_;
  return {};
}

Result<Neo4jRowStream> Neo4jTx::receive_statement() {
  if (!open_ || !connection_ || in_flight_ == 0) return fail(BackendError::tx_closed());
  --in_flight_;
  // One result variable carries a failure from any of the three reads down to the line that clears
  // the count, so no step returns early past it. Only the first receive finds BEGIN still
  // unanswered.
  Result<Neo4jRowStream> stream = Neo4jRowStream{};
  if (auto begun = settle_begin(); !begun) stream = fail(std::move(begun.error()));
  if (stream) stream = read_header();
  if (stream) {
    if (auto pulled = read_pull(*stream); !pulled) stream = fail(std::move(pulled.error()));
  }
  if (!stream) in_flight_ = 0;  // what follows a failure is left to the reset or the rollback
  return stream;
}

// Buffered rows go out first, and a new PULL is sent only when they run out. A result of 450 rows
// with a fetch size of 200 takes three pulls, of 200, 200 and 50 rows. The loop also passes over a
// batch that is empty but promises more.
Result<std::optional<bolt::List>> Neo4jTx::next_row(Neo4jRowStream& stream) {
  while (stream.buffered.empty()) {
    if (stream.pull_error) {
      BackendError error = std::move(*stream.pull_error);
      // The error is given once; has_more is already false, so a further call reports the end of
      // the rows.
      stream.pull_error.reset();
      return fail(std::move(error));
    }
    if (!stream.has_more) return std::optional<bolt::List>();
    if (!connection_) return fail(BackendError::tx_closed());
    // Names the stream's own qid, since another statement may have run since this one and -1 would
    // then pull from that.
    if (auto q = queue(kPull, bolt::List{bolt::Map{{"n", fetch_size_}, {"qid", stream.qid}}}); !q)
      return fail(std::move(q.error()));
    if (auto dropped = drop_replies_until(1); !dropped) return fail(std::move(dropped.error()));
    if (auto pulled = read_pull(stream); !pulled) return fail(std::move(pulled.error()));
  }
  bolt::List row = std::move(stream.buffered.front());
  stream.buffered.pop_front();
  return std::optional<bolt::List>(std::move(row));
}

Status Neo4jTx::run_discard(std::string_view text, bolt::Map params) {
  if (!open_ || !connection_) return fail(BackendError::tx_closed());
  if (auto q = queue(kRun, bolt::List{std::string(text), std::move(params), bolt::Map{}}); !q)
    return fail(std::move(q.error()));
  // An n of -1 discards the whole result, so no rows cross the network and a single summary
  // answers the request.
  if (auto q = queue(kDiscard, bolt::List{bolt::Map{{"n", std::int64_t{-1}}, {"qid", std::int64_t{-1}}}}); !q)
    return fail(std::move(q.error()));
  if (auto dropped = drop_replies_until(2); !dropped) return fail(std::move(dropped.error()));
  if (auto header = read_header(); !header) return fail(std::move(header.error()));
  auto reply = connection_.next_reply();
  if (!reply) return fail(neo4j_error(std::move(reply.error())));
  if (reply->tag != bolt::kSuccess) return fail(unexpected_reply("DISCARD", *reply));
  return {};
}

Result<Neo4jTx::Rows> Neo4jTx::bind_rows(Neo4jRowStream& stream) {
  const auto node_column = stream.column("n");
  const auto rel_column = stream.column("r");
  Rows rows;
  while (true) {
    auto row = next_row(stream);
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    bolt::List& values = **row;
    BindingRow binding;
    // Gives nullptr for an absent column, a null or a structure of another kind, so a row whose
    // "n" is null can still bind its "r".
    auto structure_at = [&](std::optional<std::size_t> column, std::uint8_t tag) -> bolt::Structure* {
      if (!column || *column >= values.size()) return nullptr;
      auto* s = std::get_if<bolt::Structure>(&values[*column].v);
      return s && s->tag == tag ? s : nullptr;
    };
    if (bolt::Structure* node = structure_at(node_column, bolt_tag::kNode)) {
      auto mapped = neo4j_node_to_stored_node(std::move(*node));
      if (!mapped) return fail(std::move(mapped.error()));
      binding.emplace(VarId{0}, BoundValue(std::move(*mapped)));
    } else if (bolt::Structure* rel = structure_at(rel_column, bolt_tag::kRelationship)) {
      auto mapped = neo4j_relation_to_stored_rel(std::move(*rel));
      if (!mapped) return fail(std::move(mapped.error()));
      binding.emplace(VarId{0}, BoundValue(std::move(*mapped)));
    }
    // A row that bound nothing is still added, which keeps the number of bindings equal to the
    // number of rows.
    rows.push_back(std::move(binding));
  }
  return rows;
}

Result<Neo4jTx::Rows> Neo4jTx::execute(const Query& query) {
  // Converted before anything is queued, so an unsendable parameter leaves the transaction as it
  // was.
  auto params = statement_params(query.params);
  if (!params) return fail(std::move(params.error()));
  auto stream = run(query.text, std::move(*params));
  if (!stream) return fail(std::move(stream.error()));
  return bind_rows(*stream);
}

Result<std::optional<Neo4jTx::Rows>> Neo4jTx::execute_read_and_commit(const Query& query) && {
  if (!open_ || !connection_) return fail(BackendError::tx_closed());
  auto params = statement_params(query.params);
  if (!params) return fail(std::move(params.error()));
  if (auto q = queue(kRun, bolt::List{query.text, std::move(*params), bolt::Map{}}); !q)
    return fail(std::move(q.error()));
  if (auto q = queue(kPull, bolt::List{bolt::Map{{"n", fetch_size_}, {"qid", std::int64_t{-1}}}}); !q)
    return fail(std::move(q.error()));
  if (auto q = queue(kCommit, {}); !q) return fail(std::move(q.error()));
  // Three replies are kept: those of RUN, PULL and COMMIT. Until open_ is cleared below, an early
  // return leaves the transaction open, and its destructor resets the connection with the
  // remaining replies unread.
  if (auto dropped = drop_replies_until(3); !dropped) return fail(std::move(dropped.error()));
  auto stream = read_header();
  if (!stream) return fail(std::move(stream.error()));
  if (auto pulled = read_pull(*stream); !pulled) return fail(std::move(pulled.error()));
  if (stream->pull_error) return fail(std::move(*stream->pull_error));
  open_ = false;
  auto reply = connection_.next_reply();
  // Returned early only when no reply is owed; otherwise the destructor resets it first.
  if (reply && connection_.awaiting() == 0) connection_.give_back();
  if (!reply) return fail(neo4j_error(std::move(reply.error())));
  // The COMMIT went out before the server said whether more rows follow; such a result
  // is read again the long way by the caller.
  if (stream->has_more) return std::optional<Rows>();
  if (reply->tag != bolt::kSuccess) return fail(unexpected_reply("COMMIT", *reply));
  // The connection may already be back in the pool. That is harmless because has_more is false and
  // pull_error was handled above, so next_row only empties the buffer and never sends a PULL.
  auto rows = bind_rows(*stream);
  if (!rows) return fail(std::move(rows.error()));
  return std::optional<Rows>(std::move(*rows));
}

Status Neo4jTx::finish(std::uint8_t request, const char* name) {
  if (!open_ || !connection_) return fail(BackendError::tx_closed());
  // Cleared first, so a second commit or rollback gives the closed error. If a step below fails
  // before the connection is given back, the destructor still resets it when replies are owed.
  open_ = false;
  if (auto q = queue(request, {}); !q) return fail(std::move(q.error()));
  // Settles BEGIN too when no statement was run, and drops the replies of statements sent but
  // never received.
  if (auto dropped = drop_replies_until(1); !dropped) return fail(std::move(dropped.error()));
  auto reply = connection_.next_reply();
  // Not reset here when in step: the pool resets it before its next use. After a FAILURE
  // the lease resets it now, before it is parked.
  connection_.give_back();
  if (!reply) return fail(neo4j_error(std::move(reply.error())));
  if (reply->tag != bolt::kSuccess) return fail(unexpected_reply(name, *reply));
  return {};
}

Status Neo4jTx::commit() && { return finish(kCommit, "COMMIT"); }
Status Neo4jTx::rollback() && { return finish(kRollback, "ROLLBACK"); }

// Success means only that a connection was had and BEGIN queued; a refusal by the server surfaces
// at the first step that reads a reply.
Result<Neo4jTx> Neo4jBackend::begin() const {
  auto connection = pool_->acquire();
  if (!connection) return fail(neo4j_error(std::move(connection.error())));
  if (auto queued = connection->queue(kBegin, bolt::List{bolt::Map{{"db", *database_}}}); !queued)
    return fail(neo4j_error(std::move(queued.error())));
  return Neo4jTx(std::move(*connection), database_, kFetchSize);
}

Result<Neo4jBackend> neo4j_connect(std::string_view uri, std::string user, std::string password) {
  auto address = bolt::parse_bolt_uri(uri);
  if (!address) return fail(neo4j_error(std::move(address.error())));
  // The host is checked as a server name only when TLS will be used; an unencrypted connection
  // skips this test.
  if (address->encryption != bolt::Encryption::None && !bolt::is_valid_server_name(address->host))
    return fail(neo4j_error("Invalid DNS name: " + address->host));
  auto tls = bolt::make_tls_context(address->encryption);
  if (!tls) return fail(neo4j_error(std::move(tls.error())));
  bolt::ConnectionSettings settings{std::move(*address), std::move(*tls), std::move(user), std::move(password)};
  return Neo4jBackend(std::make_shared<bolt::ConnectionPool>(std::move(settings), Neo4jBackend::kMaxConnections));
}

// May run the statement twice, so it must not write. With a fetch size of 200, a result of 150
// rows needs one round trip, while one of 450 rows is run again from the start; the first batch is
// thrown away, so the rows returned all come from one transaction.
Result<std::vector<BindingRow>> neo4j_execute_read(const Neo4jBackend& backend, const Neo4jQuery& query) {
  {
    // The inner scope ends this transaction before the second begins, so one call does not hold
    // two of the pool's connections.
    auto tx = backend.begin();
    if (!tx) return fail(std::move(tx.error()));
    auto rows = std::move(*tx).execute_read_and_commit(query);
    if (!rows) return fail(std::move(rows.error()));
    if (*rows) return std::move(**rows);
  }
  // More rows than one fetch: the statement again, pulled a fetch at a time, then COMMIT.
  auto tx = backend.begin();
  if (!tx) return fail(std::move(tx.error()));
  auto rows = tx->execute(query);
  if (!rows) return fail(std::move(rows.error()));
  if (auto committed = std::move(*tx).commit(); !committed) return fail(std::move(committed.error()));
  return rows;
}

// Compares the complete text, so an interruption error that has been reworded or extended on its
// way is no longer recognised.
bool is_interruption(const BackendError& error) {
  return error.kind == ErrorKind::Backend && error.text == neo4j_error(kInterruptedText).text;
}

Result<std::vector<BindingRow>> neo4j_execute_query(const Neo4jBackend& backend, std::string_view text,
                                                    GraphValue params) {
  auto tx = backend.begin();
  if (!tx) return fail(std::move(tx.error()));
  // All rows are read and mapped before the commit, so a row that cannot be mapped also undoes
  // what the statement wrote.
  auto rows = tx->execute(Neo4jQuery{std::string(text), std::move(params)});
  if (!rows) return fail(std::move(rows.error()));  // the dropped transaction resets its connection
  if (auto committed = std::move(*tx).commit(); !committed) return fail(std::move(committed.error()));
  return rows;
}

}  // namespace kiv
