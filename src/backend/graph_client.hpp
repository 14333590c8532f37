#pragma once

#include <optional>
#include <utility>

#include "backend/graph_backend.hpp"
#include "base/value/backend_error.hpp"

namespace kiv {

// Holds at most one open transaction of one backend. A client made by
// `graph_client_begin` is open; commit and rollback consume it. Dropping a client that
// still holds its transaction drops the transaction (an in-memory change set is then
// discarded). A client without a transaction answers every use with TxClosed.
template <GraphBackend B>
class GraphClient {
 public:
  using Tx = typename B::Tx;

  // A client without a transaction.
  GraphClient() = default;
  explicit GraphClient(Tx tx) : tx_(std::move(tx)) {}

  GraphClient(GraphClient&&) = default;
  GraphClient& operator=(GraphClient&&) = default;
  GraphClient(const GraphClient&) = delete;
  GraphClient& operator=(const GraphClient&) = delete;

  bool is_open() const { return tx_.has_value(); }

  // Access to the open transaction, or TxClosed.
  Result<Tx*> transaction() {
    if (!tx_) return fail(BackendError::tx_closed());
    return &*tx_;
  }

  // Moves the transaction out; the client is closed afterwards.
  std::optional<Tx> take_transaction() {
    std::optional<Tx> out = std::move(tx_);
    tx_.reset();
    return out;
  }

 private:
  std::optional<Tx> tx_;
};

// Opens a transaction through the backend; the backend's error is returned unchanged.
template <GraphBackend B>
Result<GraphClient<B>> graph_client_begin(const B& backend) {
  auto tx = backend.begin();
  if (!tx) return fail(std::move(tx.error()));
  return GraphClient<B>(std::move(*tx));
}

// Commits the client's transaction; TxClosed when it holds none. The transaction is
// consumed whatever the outcome, so a failed commit cannot be retried.
template <GraphBackend B>
Status graph_client_commit(GraphClient<B> client) {
  auto tx = client.take_transaction();
  if (!tx) return fail(BackendError::tx_closed());
  return std::move(*tx).commit();
}

// Rolls the client's transaction back; TxClosed when it holds none.
template <GraphBackend B>
Status graph_client_rollback(GraphClient<B> client) {
  auto tx = client.take_transaction();
  if (!tx) return fail(BackendError::tx_closed());
  return std::move(*tx).rollback();
}

}  // namespace kiv
