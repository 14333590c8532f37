/*
 * Builds the explain and profile replies as nested values, from the inside out: each step becomes
 * an object, the steps together become the plan, and the plan is placed in the command's document.
 * The profile adds the elapsed time, the row count and the step metrics, and its variant with
 * phases wraps the plain profile to time its construction. Durations go through one shared
 * conversion to microseconds, except for the readable display text.
 */
#include "runtime/session/plan_documents.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "base/value/float_text.hpp"
#include "runtime/session/find_plan.hpp"
#include "runtime/session/index_listing.hpp"

namespace kiv {
namespace {

// Copies the view, so the finished document does not depend on the caller's buffer.
GraphValue text(std::string_view s) { return GraphValue::string(std::string(s)); }

// Whole microseconds, or null for a count beyond 64 bits.
GraphValue micros_value(Elapsed elapsed) {
  // A count that does not fit becomes null, so a reader never sees a wrapped or cut number.
  const auto micros = whole_micros(elapsed);
  return micros ? GraphValue::unsigned_integer(*micros) : GraphValue::null();
}

}  // namespace

GraphValue plan_step_json(const PlanStep& step) {
  const std::optional<AccessPath> path = plan_op_access_path(step.op);
  // The single index follows from the access path, while the list below comes from the operation
  // itself. An operation without an access path still gets every key, with null where there is no
  // value.
  const std::optional<std::string_view> index = index_of_access_path(path);
  GraphArray indexes;
  for (std::string_view name : plan_op_index_names(step.op)) indexes.push_back(text(name));

  GraphObject object;
  object.emplace("access_path", path ? GraphValue::string(access_path_name(*path)) : GraphValue::null());
  object.emplace("display", GraphValue::string(render_plan_op(step.op)));
  object.emplace("index", index ? text(*index) : GraphValue::null());
  object.emplace("indexes", GraphValue::array(std::move(indexes)));
  object.emplace("kind", GraphValue::string(plan_op_kind_name(step.op)));
  object.emplace("planner", step.explain ? explain_plan_to_json(*step.explain) : GraphValue::null());
  // Comparing an empty optional with a value gives false, so a step without an access path is not
  // reported as a scan.
  object.emplace("scan", GraphValue::boolean(path == AccessPath::Scan));
  return GraphValue::object(std::move(object));
}

GraphValue plan_json(const std::vector<PlanStep>& steps) {
  GraphArray details;
  details.reserve(steps.size());
  for (const PlanStep& step : steps) details.push_back(plan_step_json(step));
  GraphArray texts;
  texts.reserve(steps.size());
  // The returned list lives until the loop ends, so its strings can be moved out instead of
  // copied.
  for (std::string& line : plan_step_texts(steps)) texts.push_back(GraphValue::string(std::move(line)));

  GraphObject object;
  object.emplace("details", GraphValue::array(std::move(details)));
  object.emplace("steps", GraphValue::array(std::move(texts)));
  object.emplace("text", GraphValue::string(render_plan_text(steps)));
  return GraphValue::object(std::move(object));
}

GraphValue explain_output(std::string_view command, std::string_view target, const std::vector<PlanStep>& steps) {
  GraphObject object;
  object.emplace("command", text(command));
  object.emplace("plan", plan_json(steps));
  object.emplace("target", text(target));
  return GraphValue::object(std::move(object));
}

GraphValue profile_output(std::string_view command, std::string_view target, const std::vector<PlanStep>& steps,
                          std::uint64_t result_rows, Elapsed elapsed,
                          const std::optional<std::vector<PlanStepMetrics>>& metrics) {
  GraphObject shown;
  shown.emplace("display", GraphValue::string(format_elapsed(elapsed)));
  shown.emplace("micros", micros_value(elapsed));

  // Null means that no metrics were given; metrics that were given but hold no records become an
  // empty array. The two cases stay distinguishable.
  GraphValue per_step = GraphValue::null();
  if (metrics) {
    GraphArray records;
    records.reserve(metrics->size());
    for (const PlanStepMetrics& record : *metrics) records.push_back(plan_step_metrics_to_json(record));
    per_step = GraphValue::array(std::move(records));
  }

  GraphObject object;
  object.emplace("command", text(command));
  object.emplace("elapsed", GraphValue::object(std::move(shown)));
  object.emplace("per_step_metrics", std::move(per_step));
  object.emplace("plan", plan_json(steps));
  object.emplace("result_rows", GraphValue::unsigned_integer(result_rows));
  object.emplace("target", text(target));
  return GraphValue::object(std::move(object));
}

GraphValue profile_output_with_phases(std::string_view command, std::string_view target,
                                      const std::vector<PlanStep>& steps, std::uint64_t result_rows, Elapsed elapsed,
                                      const std::optional<std::vector<PlanStepMetrics>>& metrics,
                                      std::optional<PhaseTimings> phases) {
  // The clock must start before the document is built and be read before the timings are added,
  // since the measured time is itself part of those timings. Without phases the measure is dropped
  // and the plain profile is returned.
  const auto start = std::chrono::steady_clock::now();
  GraphValue document = profile_output(command, target, steps, result_rows, elapsed, metrics);
  // The measure covers building the document, not the phase timings object.
  const Elapsed building = elapsed_since(start);
  if (phases) {
    // Replaces whatever profile_value was passed in. The timings were taken by value, so the
    // caller's own object is not changed.
    phases->profile_value = building;
    document.as_object().emplace("phase_timings", phase_timings_to_value(*phases));
  }
  return document;
}

std::string format_elapsed(Elapsed elapsed) {
  // Seconds must be tested first, because the branches below look at the nanoseconds alone. For
  // example, 2 seconds and 500,000,000 nanoseconds give 2.0 + 0.5, shown as "2.500s".
  if (elapsed.seconds > 0)
    return fixed_three_decimal_text(static_cast<double>(elapsed.seconds) +
                                    static_cast<double>(elapsed.nanos) / 1e9) +
           "s";
  // Integer division drops the remainder: 999,999 nanoseconds give "999us", and anything under
  // 1,000 gives "0us".
  if (elapsed.nanos < 1'000'000) return std::to_string(elapsed.nanos / 1000) + "us";
  // From 1,000,000 nanoseconds up to one second: 12,345,000 becomes 0.012345 seconds and then
  // "12.345ms". Dividing by 1e6 in one step could differ in the last bit of the double.
  return fixed_three_decimal_text(static_cast<double>(elapsed.nanos) / 1e9 * 1000.0) + "ms";
}

GraphValue phase_timings_to_value(const PhaseTimings& phases) {
  GraphObject object;
  // An absent phase leaves its key out, while a present one too large to count keeps its key with
  // null.
  const auto put = [&](const char* key, const std::optional<Elapsed>& value) {
    if (value) object.emplace(key, micros_value(*value));
  };
  put("anchor_metric", phases.anchor_metric);
  put("execute_node_query", phases.execute_node_query);
  put("explain", phases.explain);
  put("metric_push", phases.metric_push);
  put("profile_value", phases.profile_value);
  return GraphValue::object(std::move(object));
}

}  // namespace kiv
