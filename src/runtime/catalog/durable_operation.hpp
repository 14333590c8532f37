#pragma once

#include <variant>
#include <vector>

#include "backend/storednode.hpp"
#include "runtime/catalog/model.hpp"

namespace kiv {

// One logged mutation of a local session. Every successful define and write makes
// exactly one; whether it reaches the durable log is the caller's decision. Making one
// never fails and touches no file.
struct DurableOperation {
  // A copy of a node model as registered.
  struct RegisterNodeModel {
    RuntimeNodeModel model;
    friend bool operator==(const RegisterNodeModel&, const RegisterNodeModel&) = default;
  };
  // A copy of a link as registered.
  struct RegisterRelModel {
    RuntimeRelModel model;
    friend bool operator==(const RegisterRelModel&, const RegisterRelModel&) = default;
  };
  // The whole node after a create or update, with all its properties.
  struct UpsertNode {
    StoredNode node;
    friend bool operator==(const UpsertNode&, const UpsertNode&) = default;
  };
  // The id of a deleted node; replay also removes its relationships.
  struct DeleteNode {
    NodeId id = 0;
    friend bool operator==(const DeleteNode&, const DeleteNode&) = default;
  };
  // The whole relationship after an edge create or update.
  struct UpsertRel {
    StoredRel rel;
    friend bool operator==(const UpsertRel&, const UpsertRel&) = default;
  };
  // The id of a deleted relationship.
  struct DeleteRel {
    RelId id = 0;
    friend bool operator==(const DeleteRel&, const DeleteRel&) = default;
  };
  // The records of a batch in the order they took effect.
  struct Batch {
    std::vector<DurableOperation> ops;
    friend bool operator==(const Batch&, const Batch&) = default;
  };

  // The alternatives in their fixed order; index() is the record's kind code.
  using Variant =
      std::variant<RegisterNodeModel, RegisterRelModel, UpsertNode, DeleteNode, UpsertRel, DeleteRel, Batch>;

  Variant op;

  DurableOperation() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, DurableOperation>)DurableOperation(T&& alternative)
      : op(std::forward<T>(alternative)) {}

  friend bool operator==(const DurableOperation&, const DurableOperation&) = default;
};

}  // namespace kiv
