#include "backend/neo4j/neo4j_backend.hpp"

#include "backend/neo4j/bolt_uri.hpp"
#include "backend/neo4j/bolt_value_mapping.hpp"

namespace kiv {
namespace {

// Request signatures of the transaction messages.
constexpr std::uint8_t kRun = 0x10, kBegin = 0x11, kCommit = 0x12, kRollback = 0x13, kDiscard = 0x2F, kPull = 0x3F;

const bolt::Map* metadata(const bolt::Reply& reply) {
  return reply.fields.empty() ? nullptr : reply.fields[0].get_if<bolt::Map>();
}

BackendError unexpected_reply(const char* request, const bolt::Reply& reply) {
  return neo4j_error(std::string("unexpected response for ") + request + ": " + bolt::render_reply(reply));
}

// The statement's parameters: an object's entries in key order, each converted; any
// other value gives none.
Result<bolt::Map> statement_params(const GraphValue& params) {
  if (!params.is_object()) return bolt::Map{};
  return props_to_bolt_map(params.as_object());
}

}  // namespace

BackendError neo4j_error(std::string client_text) { return BackendError::backend("Neo4j error: " + client_text); }

std::optional<std::size_t> Neo4jRowStream::column(std::string_view name) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i] == name) return i;
  return std::nullopt;
}

Neo4jTx::Neo4jTx(bolt::PooledConnection connection, std::shared_ptr<const std::string> database,
                 std::int64_t fetch_size)
    : connection_(std::move(connection)), database_(std::move(database)), fetch_size_(fetch_size), open_(true) {}

Neo4jTx::Neo4jTx(Neo4jTx&& other) noexcept
    : connection_(std::move(other.connection_)),
      database_(std::move(other.database_)),
      fetch_size_(other.fetch_size_),
      open_(std::exchange(other.open_, false)) {}

Neo4jTx& Neo4jTx::operator=(Neo4jTx&& other) noexcept {
  if (this != &other) {
    abandon();
    connection_ = std::move(other.connection_);
    database_ = std::move(other.database_);
    fetch_size_ = other.fetch_size_;
    open_ = std::exchange(other.open_, false);
  }
  return *this;
}

Neo4jTx::~Neo4jTx() { abandon(); }

void Neo4jTx::abandon() {
  // Still open: reset the connection now so that the server drops the transaction and
  // its locks before the connection is parked. A failed reset marks it broken, and the
  // pool closes it.
  if (open_ && connection_) (void)connection_->reset();
  open_ = false;
  connection_.give_back();
}

Result<Neo4jRowStream> Neo4jTx::run(std::string_view text, bolt::Map params) {
  if (!open_ || !connection_) return fail(BackendError::tx_closed());
  auto reply = connection_->request(kRun, bolt::List{std::string(text), std::move(params), bolt::Map{}});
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

Result<std::optional<bolt::List>> Neo4jTx::next_row(Neo4jRowStream& stream) {
  while (stream.buffered.empty()) {
    if (!stream.has_more) return std::optional<bolt::List>();
    if (!connection_) return fail(BackendError::tx_closed());
    auto reply = connection_->request_streaming(
        kPull, bolt::List{bolt::Map{{"n", fetch_size_}, {"qid", stream.qid}}}, stream.buffered);
    if (!reply) return fail(neo4j_error(std::move(reply.error())));
    if (reply->tag != bolt::kSuccess) {
      stream.has_more = false;
      stream.buffered.clear();
      return fail(unexpected_reply("PULL", *reply));
    }
    stream.has_more = false;
    if (const bolt::Map* meta = metadata(*reply))
      if (const bolt::Value* more = bolt::map_find(*meta, "has_more"))
        if (const bool* flag = more->get_if<bool>()) stream.has_more = *flag;
  }
  bolt::List row = std::move(stream.buffered.front());
  stream.buffered.pop_front();
  return std::optional<bolt::List>(std::move(row));
}

Status Neo4jTx::run_discard(std::string_view text, bolt::Map params) {
  auto stream = run(text, std::move(params));
  if (!stream) return fail(std::move(stream.error()));
  auto reply = connection_->request(kDiscard, bolt::List{bolt::Map{{"n", std::int64_t{-1}}, {"qid", stream->qid}}});
  if (!reply) return fail(neo4j_error(std::move(reply.error())));
  if (reply->tag != bolt::kSuccess) return fail(unexpected_reply("DISCARD", *reply));
  return {};
}

Result<Neo4jTx::Rows> Neo4jTx::execute(const Query& query) {
  auto params = statement_params(query.params);
  if (!params) return fail(std::move(params.error()));
  auto stream = run(query.text, std::move(*params));
  if (!stream) return fail(std::move(stream.error()));
  const auto node_column = stream->column("n");
  const auto rel_column = stream->column("r");
  Rows rows;
  while (true) {
    auto row = next_row(*stream);
    if (!row) return fail(std::move(row.error()));
    if (!*row) break;
    bolt::List& values = **row;
    BindingRow binding;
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
    rows.push_back(std::move(binding));
  }
  return rows;
}

Status Neo4jTx::finish(std::uint8_t request, const char* name) {
  if (!open_ || !connection_) return fail(BackendError::tx_closed());
  open_ = false;
  auto reply = connection_->request(request, {});
  connection_.give_back();  // not reset here: the pool resets it before its next use
  if (!reply) return fail(neo4j_error(std::move(reply.error())));
  if (reply->tag != bolt::kSuccess) return fail(unexpected_reply(name, *reply));
  return {};
}

Status Neo4jTx::commit() && { return finish(kCommit, "COMMIT"); }
Status Neo4jTx::rollback() && { return finish(kRollback, "ROLLBACK"); }

Result<Neo4jTx> Neo4jBackend::begin() const {
  auto connection = pool_->acquire();
  if (!connection) return fail(neo4j_error(std::move(connection.error())));
  auto reply = (*connection)->request(kBegin, bolt::List{bolt::Map{{"db", *database_}}});
  // On failure the connection goes back to the pool as it is; its next use resets it.
  if (!reply) return fail(neo4j_error(std::move(reply.error())));
  if (reply->tag != bolt::kSuccess) return fail(unexpected_reply("BEGIN", *reply));
  return Neo4jTx(std::move(*connection), database_, kFetchSize);
}

Result<Neo4jBackend> neo4j_connect(std::string_view uri, std::string user, std::string password) {
  auto address = bolt::parse_bolt_uri(uri);
  if (!address) return fail(neo4j_error(std::move(address.error())));
  if (address->encryption != bolt::Encryption::None && !bolt::is_valid_server_name(address->host))
    return fail(neo4j_error("Invalid DNS name: " + address->host));
  auto tls = bolt::make_tls_context(address->encryption);
  if (!tls) return fail(neo4j_error(std::move(tls.error())));
  bolt::ConnectionSettings settings{std::move(*address), std::move(*tls), std::move(user), std::move(password)};
  return Neo4jBackend(std::make_shared<bolt::ConnectionPool>(std::move(settings), Neo4jBackend::kMaxConnections));
}

Result<std::vector<BindingRow>> neo4j_execute_query(const Neo4jBackend& backend, std::string_view text,
                                                    GraphValue params) {
  auto tx = backend.begin();
  if (!tx) return fail(std::move(tx.error()));
  auto rows = tx->execute(Neo4jQuery{std::string(text), std::move(params)});
  if (!rows) return fail(std::move(rows.error()));  // the dropped transaction resets its connection
  if (auto committed = std::move(*tx).commit(); !committed) return fail(std::move(committed.error()));
  return rows;
}

}  // namespace kiv
