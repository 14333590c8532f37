#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/plan/elapsed.hpp"
#include "backend/plan/plan_op.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/session/find_prepare.hpp"
#include "runtime/session/find_result.hpp"
#include "runtime/session/plan_documents.hpp"
#include "runtime/session/runtime_session.hpp"
#include "runtime/session/session_find_request.hpp"

namespace kiv {

// Explain and profile of the finds of the local session. Explain prepares and plans a
// find without running it and never reads the store. Profile also runs it, exactly as
// the find itself would, with the monotonic clock around its steps, and records one
// metrics entry per measured plan step; the rows it finds are dropped once the document
// is built. Neither changes the store or the catalog, and the first error of
// preparation, planning or execution is returned unchanged.
//
// A profile of a node find without traversal steps, or of an edge find, measures the
// anchor fetch (step 0), the first filter step when the plan has one and the last step
// (order and window), each with its input rows, output rows and duration. A profile of
// a traversal find measures a probe of the root candidates as step 0, records the
// expand and filter steps without rows or durations and the last step with the result
// rows, and reports the phase timings (explain, anchor_metric, execute_node_query,
// metric_push, profile_value).

// The explain document: "node.find" for a node or traversal find, "edge.find" for an
// edge find, with the request's model or link name as the target.
Result<GraphValue> explain_find(const RuntimeSession& session, FindRequest request);

// The profile document, the same commands and targets.
Result<GraphValue> profile_find(const RuntimeSession& session, FindRequest request);

// An edge find given as (key, value text) pairs. A key "format" is refused before the
// link is looked up: "format= is not supported with session.explain or session.profile;
// introspection output is always text".
using TextFilterPairs = std::vector<std::pair<std::string, std::string>>;
Result<GraphValue> explain_edge_find_text(const RuntimeSession& session, std::string_view link_name,
                                          const TextFilterPairs& filters);
Result<GraphValue> profile_edge_find_text(const RuntimeSession& session, std::string_view link_name,
                                          const TextFilterPairs& filters);

struct ProfiledNodeFind {
  FindResult result;
  Elapsed elapsed;
  std::vector<PlanStepMetrics> metrics;
  std::optional<PhaseTimings> phases;  // only for a find with traversal steps
};

struct ProfiledSimpleNodeFind {
  RuntimeNodeModel model;
  std::vector<StoredNode> nodes;
  std::vector<PlanStepMetrics> metrics;
};

struct ProfiledEdgeFind {
  std::vector<StoredRel> edges;
  Elapsed elapsed;
  std::vector<PlanStepMetrics> metrics;
};

// A node find run with timers, with or without traversal steps; `plan` is its plan.
Result<ProfiledNodeFind> execute_node_find_profiled(const RuntimeSession& session, std::string_view model_name,
                                                    const PreparedNodeFind& find, const std::vector<PlanStep>& plan);

// A node find without traversal steps run with timers.
Result<ProfiledSimpleNodeFind> execute_simple_node_find_profiled(const RuntimeSession& session,
                                                                 std::string_view model_name,
                                                                 const PreparedNodeFind& find,
                                                                 const std::vector<PlanStep>& plan);

// An edge find run with timers.
Result<ProfiledEdgeFind> execute_edge_find_profiled(const RuntimeSession& session, std::string_view link_name,
                                                    const PreparedEdgeFind& find, const std::vector<PlanStep>& plan);

// Adds the record of one plan step: nothing when the step already has one (the first
// wins) or when the index is beyond the plan.
void push_step_metric(std::vector<PlanStepMetrics>& metrics, const std::vector<PlanStep>& plan,
                      std::uint64_t step_index, std::optional<std::uint64_t> input_rows,
                      std::optional<std::uint64_t> output_rows, std::optional<Elapsed> elapsed);

}  // namespace kiv
