/*
 * Fills BatchReport values through record_batch_success and record_batch_failure, then compares
 * the complete compact JSON from batch_report_json. Matching whole strings fixes the key order,
 * which optional keys are left out, and how the detailed flag changes the output. The operation
 * count is set by the caller, while counts, ids and errors grow from the recorded calls.
 */
#include "runtime/batch/batch_report.hpp"

#include <gtest/gtest.h>

#include "base/json/json_writer.hpp"
#include "test_values.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

// applied and atomic keep their defaults, which the first test shows to be true.
BatchReport new_report(bool detailed, std::uint64_t count = 0) {
  BatchReport report;
  report.detailed = detailed;
  report.operation_count = count;
  return report;
}

std::string compact(const GraphValue& v) { return write_json(v, JsonLayout::Compact); }

}  // namespace

TEST(BatchReport, EmptySummaryAndDetailedReports) {
  EXPECT_EQ(compact(batch_report_json(new_report(false))),
            R"({"applied":true,"atomic":true,"counts":{},"errors":[],"operation_count":0})");
  // A detailed report writes ids even when it is empty, whereas a summary has no such key.
  EXPECT_EQ(compact(batch_report_json(new_report(true))),
            R"({"applied":true,"atomic":true,"counts":{},"errors":[],"ids":[],"operation_count":0})");
}

TEST(BatchReport, CountsGroupByOpThenModelInByteOrder) {
  BatchReport report = new_report(false, 4);
  // Person is recorded before City, yet City comes first in the output; the two Person records add
  // up to 2.
  record_batch_success(report, {"node_create", "Person", 1, "a"});
  record_batch_success(report, {"node_create", "City", 2, std::nullopt});
  record_batch_success(report, {"node_create", "Person", 3, std::nullopt});
  record_batch_success(report, {"edge_create", "Lives", 1, std::nullopt});
  // A summary keeps no ids, whatever the records carry.
  EXPECT_EQ(compact(batch_report_json(std::move(report))),
            R"({"applied":true,"atomic":true,"counts":{"edge_create":{"Lives":1},)"
            R"("node_create":{"City":1,"Person":2}},"errors":[],"operation_count":4})");
}

TEST(BatchReport, DetailedIdsAndFailureEntries) {
  // Six operations are declared but only five are recorded below, and the output still says 6.
  BatchReport report = new_report(true, 6);
  report.atomic = false;
  // With no id this success is counted under its op and model but adds no entry to ids.
  record_batch_success(report, {"schema_define_node", "Person", std::nullopt, std::nullopt});
  record_batch_success(report, {"node_create", "Person", 1, "a"});
  // A negative id is kept as it is, and an absent ref drops the key instead of writing null.
  record_batch_success(report, {"node_update", "Person", -1, std::nullopt});
  // The index is passed in by the caller and written unchanged.
  record_batch_failure(report, 4, "node_delete requires allow_deletes=true on kiv_batch");
  record_batch_failure(report, 5, "not found");
  // The wording is checked once here and then spliced into both expected error entries.
  const std::string hint = kBatchRecoveryHint;
  EXPECT_EQ(hint,
            "Inspect the operation at this index, call kiv_schema_list if model fields or ids are uncertain, then "
            "retry the failed operation.");
  EXPECT_EQ(compact(batch_report_json(std::move(report))),
            R"({"applied":false,"atomic":false,"counts":{"node_create":{"Person":1},"node_update":{"Person":1},)"
            R"("schema_define_node":{"Person":1}},"errors":[)"
            R"({"index":4,"message":"node_delete requires allow_deletes=true on kiv_batch","recovery":")" +
                hint + R"("},{"index":5,"message":"not found","recovery":")" + hint +
                R"("}],"ids":[{"id":1,"model":"Person","op":"node_create","ref":"a"},)"
                R"({"id":-1,"model":"Person","op":"node_update"}],"operation_count":6})");
}
