/*
 * Keeps a Neo4j batch's outcome in the shared batch record: a report starts as applied, gains an
 * entry for each success, turns to not applied on a failure, and is consumed when the response is
 * built.
 */
#include "runtime/neo4j/neo4j_batch_report.hpp"

#include <utility>

namespace kiv {

Neo4jBatchReport new_neo4j_batch_report(std::uint64_t operation_count, bool detailed) {
  Neo4jBatchReport report;
  report.operation_count = operation_count;
  report.detailed = detailed;
  report.atomic = true;
  report.applied = true;
  return report;
}

void record_batch_applied_op(Neo4jBatchReport& report, AppliedBatchOp op) {
  record_batch_success(report, std::move(op));
}

// Leaves successes recorded earlier in place; only the flag and the error list change.
void push_batch_error(Neo4jBatchReport& report, std::uint64_t index, std::string message) {
  report.applied = false;
  GraphObject entry;
  entry.emplace("index", GraphValue::unsigned_integer(index));
  entry.emplace("message", GraphValue::string(std::move(message)));
  entry.emplace("recovery", GraphValue::string(kNeo4jBatchRecoveryHint));
  report.errors.push_back(GraphValue::object(std::move(entry)));
}

GraphValue build_neo4j_batch_response(Neo4jBatchReport report) {
  report.atomic = true;
  return batch_report_json(std::move(report));
}

}  // namespace kiv
