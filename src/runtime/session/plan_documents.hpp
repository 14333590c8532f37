#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/plan/elapsed.hpp"
#include "backend/plan/plan_op.hpp"
#include "base/value/graph_value.hpp"

namespace kiv {

// The documents that explain and profile return, built in memory; every object keeps
// its keys in byte order at every level. Nothing here reads the store or fails.
//
//   explain: {"command", "plan", "target"}
//   profile: {"command", "elapsed": {"display", "micros"}, "per_step_metrics",
//             ["phase_timings",] "plan", "result_rows", "target"}
//   plan:    {"details": [step...], "steps": [display...], "text": numbered plan}
//   step:    {"access_path", "display", "index", "indexes", "kind", "planner", "scan"}

// The durations of the phases of a traversal profile; only the present ones are written.
struct PhaseTimings {
  std::optional<Elapsed> explain;
  std::optional<Elapsed> anchor_metric;
  std::optional<Elapsed> execute_node_query;
  std::optional<Elapsed> metric_push;
  std::optional<Elapsed> profile_value;

  friend bool operator==(const PhaseTimings&, const PhaseTimings&) = default;
};

GraphValue explain_output(std::string_view command, std::string_view target, const std::vector<PlanStep>& steps);

GraphValue plan_json(const std::vector<PlanStep>& steps);

GraphValue plan_step_json(const PlanStep& step);

// The profile document without phase timings; `per_step_metrics` is null when no
// metrics are given.
GraphValue profile_output(std::string_view command, std::string_view target, const std::vector<PlanStep>& steps,
                          std::uint64_t result_rows, Elapsed elapsed,
                          const std::optional<std::vector<PlanStepMetrics>>& metrics);

// As above; with phase timings, their profile_value is set to the time taken to build
// the document and they are added under "phase_timings".
GraphValue profile_output_with_phases(std::string_view command, std::string_view target,
                                      const std::vector<PlanStep>& steps, std::uint64_t result_rows, Elapsed elapsed,
                                      const std::optional<std::vector<PlanStepMetrics>>& metrics,
                                      std::optional<PhaseTimings> phases);

// "2.500s" from one second up, "<n>us" below one millisecond, "12.345ms" in between.
std::string format_elapsed(Elapsed elapsed);

// The present durations in whole microseconds (null for a count beyond 64 bits).
GraphValue phase_timings_to_value(const PhaseTimings& phases);

}  // namespace kiv
