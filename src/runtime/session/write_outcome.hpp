#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/catalog/durable_operation.hpp"

namespace kiv {

// The value of a node or edge delete: the model (or link) name and the id exactly as
// the caller passed them.
struct DeleteOutcome {
  std::string model;
  std::int64_t id = 0;

  friend bool operator==(const DeleteOutcome&, const DeleteOutcome&) = default;
};

// The result of one node or edge write: what the caller reports, the stored node or
// relationship after the write. The write's record for the durable log is made from it
// (durable_record) only by a caller that logs the write, so a write nobody logs copies
// no record for it.
template <class T>
struct WriteOutcome {
  T value;
};

// A delete reports what the caller passed and carries its record, which says whether a
// node or a relationship went.
template <>
struct WriteOutcome<DeleteOutcome> {
  DeleteOutcome value;
  DurableOperation durable_operation;
};

// The one record of the write for the durable log: UpsertNode or UpsertRel with the
// whole record after the write, DeleteNode or DeleteRel with the id. The rvalue forms
// take the record instead of copying it.
inline DurableOperation durable_record(const WriteOutcome<StoredNode>& outcome) {
  return DurableOperation::UpsertNode{outcome.value};
}
inline DurableOperation durable_record(WriteOutcome<StoredNode>&& outcome) {
  return DurableOperation::UpsertNode{std::move(outcome.value)};
}
inline DurableOperation durable_record(const WriteOutcome<StoredRel>& outcome) {
  return DurableOperation::UpsertRel{outcome.value};
}
inline DurableOperation durable_record(WriteOutcome<StoredRel>&& outcome) {
  return DurableOperation::UpsertRel{std::move(outcome.value)};
}
inline DurableOperation durable_record(const WriteOutcome<DeleteOutcome>& outcome) {
  return outcome.durable_operation;
}
inline DurableOperation durable_record(WriteOutcome<DeleteOutcome>&& outcome) {
  return std::move(outcome.durable_operation);
}

}  // namespace kiv
