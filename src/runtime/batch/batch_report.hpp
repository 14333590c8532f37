#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/value/graph_value.hpp"

namespace kiv {

// What one batch run did, gathered operation by operation and rendered as the JSON
// report that the caller receives.
struct BatchReport {
  GraphArray errors;        // one entry per failed operation, in order of failure
  GraphArray ids;           // one entry per applied operation with an id; detailed reports only
  std::uint64_t operation_count = 0;
  // op name -> model name -> operations of that kind that took effect on that model
  std::map<std::string, std::map<std::string, std::uint64_t>> counts;
  bool applied = true;
  bool atomic = true;
  bool detailed = false;
};

// One operation that took effect.
struct AppliedBatchOp {
  std::string op;
  std::string model;              // the model or link worked on (or defined)
  std::optional<std::int64_t> id;  // absent for the define operations
  std::optional<std::string> ref;  // the ref a node_create gave its node
};

// The hint that every error entry carries.
inline constexpr char kBatchRecoveryHint[] =
    "Inspect the operation at this index, call kiv_schema_list if model fields or ids are uncertain, then retry the "
    "failed operation.";

// Counts the operation under its op and model; a detailed report also lists its id
// (with its ref when it has one).
void record_batch_success(BatchReport& report, AppliedBatchOp record);

// Marks the report not applied and lists the failure with its index, its message and
// the recovery hint.
void record_batch_failure(BatchReport& report, std::uint64_t index, std::string message);

// The report as a JSON object: "applied", "atomic", "counts", "errors", "ids" (detailed
// only) and "operation_count"; every object in it keeps its keys in byte order.
GraphValue batch_report_json(BatchReport report);

}  // namespace kiv
