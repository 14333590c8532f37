/*
 * Collects the outcome of a batch run one operation at a time and renders it once as JSON. Success
 * and failure calls both change the same BatchReport, and batch_report_json then consumes it, so
 * it belongs after the last operation has been recorded.
 */
#include "runtime/batch/batch_report.hpp"

#include <utility>

namespace kiv {

void record_batch_success(BatchReport& report, AppliedBatchOp record) {
  // Define operations carry no id, so they are counted below but get no entry here even in a
  // detailed report.
  if (report.detailed && record.id) {
    GraphObject entry;
    entry.emplace("id", GraphValue::integer(*record.id));
    entry.emplace("model", GraphValue::string(record.model));
    entry.emplace("op", GraphValue::string(record.op));
    if (record.ref) entry.emplace("ref", GraphValue::string(std::move(*record.ref)));
    report.ids.push_back(GraphValue::object(std::move(entry)));
  }
  // Must stay last, because the entry above still reads op and model. A missing key starts at
  // zero, so two node_create successes on User give counts of {"node_create": {"User": 2}}.
  ++report.counts[std::move(record.op)][std::move(record.model)];
}

void record_batch_failure(BatchReport& report, std::uint64_t index, std::string message) {
  // Nothing here sets this back to true, so one failure marks the whole run, whatever succeeds
  // later.
  report.applied = false;
  GraphObject entry;
  entry.emplace("index", GraphValue::unsigned_integer(index));
  entry.emplace("message", GraphValue::string(std::move(message)));
  entry.emplace("recovery", GraphValue::string(kBatchRecoveryHint));
  report.errors.push_back(GraphValue::object(std::move(entry)));
}

GraphValue batch_report_json(BatchReport report) {
  GraphObject counts;
  for (auto& [op, models] : report.counts) {
    GraphObject per_model;
    for (auto& [model, count] : models) per_model.emplace(model, GraphValue::unsigned_integer(count));
    counts.emplace(op, GraphValue::object(std::move(per_model)));
  }
  GraphObject out;
  out.emplace("applied", GraphValue::boolean(report.applied));
  out.emplace("atomic", GraphValue::boolean(report.atomic));
  out.emplace("counts", GraphValue::object(std::move(counts)));
  out.emplace("errors", GraphValue::array(std::move(report.errors)));
  if (report.detailed) out.emplace("ids", GraphValue::array(std::move(report.ids)));
  out.emplace("operation_count", GraphValue::unsigned_integer(report.operation_count));
  return GraphValue::object(std::move(out));
}

}  // namespace kiv
