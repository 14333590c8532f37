#pragma once

#include <cstdint>
#include <string>

#include "base/value/graph_value.hpp"
#include "runtime/batch/batch_report.hpp"

namespace kiv {

// The report of one Neo4j batch. It gathers what the local batch report gathers (counts
// per op and model, the ids of a detailed report, the failure), so it is the same
// record; every Neo4j report is atomic, and its failure entry carries a hint of its own.
using Neo4jBatchReport = BatchReport;

// The hint of the failure entry of a Neo4j batch report.
inline constexpr char kNeo4jBatchRecoveryHint[] =
    "Inspect the failed operation and current KIV-owned session schema, then retry the batch.";

// A report for a request of `operation_count` operations, applied until a failure says
// otherwise.
Neo4jBatchReport new_neo4j_batch_report(std::uint64_t operation_count, bool detailed);

// Counts the applied operation under its op and model; a detailed report also lists its
// id (with its ref when it has one). Operations without an id are only counted.
void record_batch_applied_op(Neo4jBatchReport& report, AppliedBatchOp op);

// Marks the report not applied and records the failure with its index, its message and
// the recovery hint.
void push_batch_error(Neo4jBatchReport& report, std::uint64_t index, std::string message);

// The report object: "applied", "atomic" (true), "counts", "errors", "ids" (detailed
// only) and "operation_count", keys in byte order at every level.
GraphValue build_neo4j_batch_response(Neo4jBatchReport report);

}  // namespace kiv
