#pragma once

#include <cstdint>
#include <string>

#include "runtime/durability/durable_operation.hpp"

namespace kiv {

// The value of a node or edge delete: the model (or link) name and the id exactly as
// the caller passed them.
struct DeleteOutcome {
  std::string model;
  std::int64_t id = 0;

  friend bool operator==(const DeleteOutcome&, const DeleteOutcome&) = default;
};

// The result of one node or edge write: what the caller reports (the stored node or
// relationship after the write, or a DeleteOutcome) and the one record of the change
// for the durable log. The two are independent copies, so either can be moved away.
template <class T>
struct WriteOutcome {
  T value;
  DurableOperation durable_operation;
};

}  // namespace kiv
