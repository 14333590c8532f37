#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/storednode.hpp"
#include "base/value/backend_error.hpp"

namespace kiv {

// The operation set of a graph transaction. Every operation yields its result or a
// BackendError; commit and rollback consume the transaction. `execute` runs the
// backend's native query (`T::Query`) and yields its rows (`T::Rows`).
template <class T>
concept GraphTx = std::movable<T> &&
    requires(T& tx, T&& consumed, const typename T::Query& query, NodeId node, RelId rel,
             std::vector<std::string> labels, std::string rel_type, Props props) {
  { tx.execute(query) } -> std::same_as<Result<typename T::Rows>>;
  { tx.create_node(std::move(labels), std::move(props)) } -> std::same_as<Result<StoredNode>>;
  { tx.update_node(node, std::move(props)) } -> std::same_as<Result<std::optional<StoredNode>>>;
  { tx.delete_node(node) } -> std::same_as<Status>;
  { tx.get_node(node) } -> std::same_as<Result<std::optional<StoredNode>>>;
  { tx.create_rel(std::move(rel_type), node, node, std::move(props)) } -> std::same_as<Result<StoredRel>>;
  { tx.update_rel(rel, std::move(props)) } -> std::same_as<Result<std::optional<StoredRel>>>;
  { tx.delete_rel(rel) } -> std::same_as<Status>;
  { std::move(consumed).commit() } -> std::same_as<Status>;
  { std::move(consumed).rollback() } -> std::same_as<Status>;
};

// A graph backend: it begins transactions of its transaction type `Tx`.
template <class B>
concept GraphBackend = GraphTx<typename B::Tx> && requires(const B& backend) {
  { backend.begin() } -> std::same_as<Result<typename B::Tx>>;
};

}  // namespace kiv
