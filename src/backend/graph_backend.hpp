#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backend/storednode.hpp"
#include "runtime/ops/backend_error.hpp"

namespace kiv {

// The operation set of a graph transaction. Every operation yields its result or a
// BackendError; commit and rollback consume the transaction. Running a backend-native
// query is a further operation of each backend's own transaction type.
template <class T>
concept GraphTx = std::movable<T> && requires(T& tx, T&& consumed, NodeId node, RelId rel,
                                             std::vector<std::string> labels, std::string rel_type, Props props) {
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
