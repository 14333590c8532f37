/*
 * Prepares and plans a find, then either renders the plan at once or runs the find with timers and
 * renders the plan together with its metrics. Requests enter through explain_find and
 * profile_find, and edge finds in text form through a planning helper shared by both. Profiled
 * runs record their steps through push_step_metric, which ties each record to the plan by index,
 * so a run needs the plan made from the same prepared find. A find without traversal steps is
 * carried out here as fetch, filter and window, each measurable, while a traversal runs whole
 * inside execute_node_find.
 */
#include "runtime/session/explain_profile.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "backend/inmemory/inmemory_backend.hpp"
#include "runtime/session/filter_compile.hpp"
#include "runtime/session/find_plan.hpp"
#include "runtime/session/find_rows.hpp"
#include "runtime/session/node_find.hpp"

namespace kiv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kNodeFindCommand[] = "node.find";
constexpr char kEdgeFindCommand[] = "edge.find";

// The request of a node or traversal find, or null for an edge find.
const NodeFindRequest* node_request(const FindRequest& request) {
  if (const auto* node = std::get_if<FindRequest::Node>(&request.find)) return &node->request;
  if (const auto* traversal = std::get_if<FindRequest::Traversal>(&request.find)) return &traversal->request;
  // Callers take null to mean that the variant holds an Edge and read it with std::get, which
  // throws on anything else, so a new kind of node find needs its own branch above.
  return nullptr;
}

// Without the empty check, size() - 1 would wrap to a huge index. The 0 returned for an empty plan
// is itself beyond the plan, so push_step_metric drops the record.
std::uint64_t last_step_index(const std::vector<PlanStep>& plan) { return plan.empty() ? 0 : plan.size() - 1; }

// The index of the first step whose operator is `Op`, if any.
template <class Op>
std::optional<std::uint64_t> first_step_of(const std::vector<PlanStep>& plan) {
  const auto it = std::find_if(plan.begin(), plan.end(), [](const PlanStep& step) { return step.op.is<Op>(); });
  if (it == plan.end()) return std::nullopt;
  return static_cast<std::uint64_t>(it - plan.begin());
}

// The property seek of a node find's candidate fetch: the one the find itself uses.
std::optional<PropertySeek> node_seek(const std::vector<CompiledFilter>& filters) {
  // Stays empty when no filter is chosen for a seek. The seek only narrows the fetch: the callers
  // here still apply the full filter list to what it returns, or leave that to execute_node_find.
  std::optional<PropertySeek> seek;
  if (const CompiledFilter* filter = choose_node_seek(filters)) seek.emplace(filter->field, filter->value);
  return seek;
}

// Keeps the candidates that pass the filters; with a filter step in the plan the work is
// measured and recorded on that step.
template <class Row>
void filter_measured(std::vector<Row>& rows, const std::vector<CompiledFilter>& filters,
                     std::optional<std::uint64_t> filter_step, std::vector<PlanStepMetrics>& metrics,
                     const std::vector<PlanStep>& plan) {
  // A plan without a filter step has nowhere to put the figures, but the filters are applied all
  // the same, so the rows don't depend on the shape of the plan.
  if (!filter_step) {
    retain_matching_rows(rows, filters);
    return;
  }
  // Counted before the call below, which removes rows from this same vector.
  const std::uint64_t input = rows.size();
  const auto start = Clock::now();
  retain_matching_rows(rows, filters);
  const Elapsed took = elapsed_since(start);
  push_step_metric(metrics, plan, *filter_step, input, rows.size(), took);
}

std::uint64_t row_count(const FindResult& result) {
  if (const auto* nodes = std::get_if<FindResultNodes>(&result)) return nodes->nodes.size();
  return std::get<FindResultEdges>(result).edges.size();
}

// Profiles a find with traversal steps: it probes the roots, runs the whole find through
// execute_node_find and then fills in the metrics, as the steps inside that call can't be timed
// from here. The first record of a step wins, so the order of the timed_push calls matters.
Result<ProfiledNodeFind> execute_traversal_node_find_profiled(const RuntimeSession& session,
                                                              std::string_view model_name,
                                                              const PreparedNodeFind& find,
                                                              const std::vector<PlanStep>& plan) {
  // Started before the model lookup, so the total also covers filter compilation, the root probe
  // and the recording of metrics, and is more than the query time alone.
  const auto total_start = Clock::now();
  const RuntimeNodeModel* model = find_node_model(session.catalog, model_name);
  if (model == nullptr) return fail(BackendError::not_found());
  auto filters = compile_node_filters(find.filters, *model);
  if (!filters) return fail(std::move(filters.error()));

  // The anchor probe: the root candidates fetched as the plain find would, only to be
  // counted; the traversal finds its roots by itself.
  auto start = Clock::now();
  // The fetched nodes are a temporary that is destroyed at the end of this statement, so the
  // anchor time includes freeing them.
  const std::uint64_t candidates =
      fetch_nodes_direct(session.backend, model->label, find.id, node_seek(*filters)).size();
  const Elapsed anchor = elapsed_since(start);

  std::vector<PlanStepMetrics> metrics;
  Elapsed push_total;
  // Records a step and adds the cost of recording to push_total, also when push_step_metric drops
  // the record as a duplicate. This total becomes the metric_push phase.
  const auto timed_push = [&](std::uint64_t index, std::optional<std::uint64_t> input,
                              std::optional<std::uint64_t> output, std::optional<Elapsed> took) {
    const auto push_start = Clock::now();
    push_step_metric(metrics, plan, index, input, output, took);
    push_total = push_total + elapsed_since(push_start);
  };
  // Goes first so that no later push can take step 0. Its input is 0 because no step feeds the
  // anchor.
  timed_push(0, 0, candidates, anchor);

  start = Clock::now();
  // Receives the model name and the prepared find, not the probe's rows or the compiled filters,
  // so the probe can't influence the result.
  auto result = execute_node_find(session, model_name, find);
  if (!result) return fail(std::move(result.error()));
  const Elapsed execute = elapsed_since(start);
  const std::uint64_t rows = row_count(*result);

  for (std::uint64_t i = 0; i < plan.size(); ++i)
    if (is_expand_op(plan[i].op)) timed_push(i, std::nullopt, std::nullopt, std::nullopt);
  // A second pass, so records follow the order of pushing and not of the plan. With anchor,
  // expand, filter, expand and window as steps 0 to 4, the metrics come out as 0, 1, 3, 2, 4;
  // readers must go by step_index.
  for (std::uint64_t i = 0; i < plan.size(); ++i)
    if (plan[i].op.is<PlanOp::NodeFilter>() || plan[i].op.is<PlanOp::RelationshipFilter>())
      timed_push(i, std::nullopt, std::nullopt, std::nullopt);
  // Takes effect only if the last step has no record yet; were it an expand or filter step, its
  // empty record from the loops above would stand and the row count would be dropped.
  timed_push(last_step_index(plan), std::nullopt, rows, std::nullopt);

  // The explain phase is not known here; profile_find fills it in after the run, since it times
  // the planning.
  PhaseTimings phases;
  phases.anchor_metric = anchor;
  phases.execute_node_query = execute;
  phases.metric_push = push_total;
  return ProfiledNodeFind{std::move(*result), elapsed_since(total_start), std::move(metrics), phases};
}

}  // namespace

void push_step_metric(std::vector<PlanStepMetrics>& metrics, const std::vector<PlanStep>& plan,
                      std::uint64_t step_index, std::optional<std::uint64_t> input_rows,
                      std::optional<std::uint64_t> output_rows, std::optional<Elapsed> elapsed) {
  const bool recorded = std::any_of(metrics.begin(), metrics.end(),
                                    [&](const PlanStepMetrics& m) { return m.step_index == step_index; });
  // The range check also protects the plan[step_index] access below. Dropping the record quietly
  // lets callers push for an empty or one-step plan without checking its size.
  if (recorded || step_index >= plan.size()) return;
  const PlanOp& op = plan[step_index].op;
  metrics.push_back(PlanStepMetrics{step_index, plan_op_kind_name(op), plan_op_access_path(op), input_rows,
                                    output_rows, elapsed});
}

Result<ProfiledSimpleNodeFind> execute_simple_node_find_profiled(const RuntimeSession& session,
                                                                 std::string_view model_name,
                                                                 const PreparedNodeFind& find,
                                                                 const std::vector<PlanStep>& plan) {
  const RuntimeNodeModel* found = find_node_model(session.catalog, model_name);
  if (found == nullptr) return fail(BackendError::not_found());
  // Copied because the result carries the model by value, while the catalog keeps its own.
  RuntimeNodeModel model = *found;
  auto filters = compile_node_filters(find.filters, model);
  if (!filters) return fail(std::move(filters.error()));

  std::vector<PlanStepMetrics> metrics;
  // Started after the filters are compiled, so step 0 measures the fetch alone; compilation shows
  // up only in the caller's total.
  auto start = Clock::now();
  std::vector<StoredNode> rows = fetch_nodes_direct(session.backend, model.label, find.id, node_seek(*filters));
  push_step_metric(metrics, plan, 0, 0, rows.size(), elapsed_since(start));

  // Has to come before the window: offset and limit count matching rows, not candidates.
  filter_measured(rows, *filters, first_step_of<PlanOp::NodeFilter>(plan), metrics, plan);

  // Read before rows is moved into the call below, after which its size says nothing reliable.
  const std::uint64_t kept = rows.size();
  start = Clock::now();
  auto window = order_and_window_nodes(std::move(rows), model, find.order, find.offset, find.limit);
  if (!window) return fail(std::move(window.error()));
  // For example, with 50 candidates of which 20 pass, offset 5 and limit 10, the anchor records 0
  // in and 50 out, the filter step 50 and 20, and this step 20 and 10. In a plan of one step this
  // index is 0, already taken by the anchor, and the record is dropped.
  push_step_metric(metrics, plan, last_step_index(plan), kept, window->size(), elapsed_since(start));
  return ProfiledSimpleNodeFind{std::move(model), std::move(*window), std::move(metrics)};
}

Result<ProfiledNodeFind> execute_node_find_profiled(const RuntimeSession& session, std::string_view model_name,
                                                    const PreparedNodeFind& find, const std::vector<PlanStep>& plan) {
  // The presence of traversal steps alone picks the path, and with it whether the result has phase
  // timings.
  if (!find.via.empty()) return execute_traversal_node_find_profiled(session, model_name, find, plan);
  const auto total_start = Clock::now();
  auto simple = execute_simple_node_find_profiled(session, model_name, find, plan);
  if (!simple) return fail(std::move(simple.error()));
  return ProfiledNodeFind{FindResultNodes{std::move(simple->model), std::move(simple->nodes)},
                          elapsed_since(total_start), std::move(simple->metrics), std::nullopt};
}

// Follows the same sequence as the simple node find, with the link's relationships as rows.
Result<ProfiledEdgeFind> execute_edge_find_profiled(const RuntimeSession& session, std::string_view link_name,
                                                    const PreparedEdgeFind& find, const std::vector<PlanStep>& plan) {
  const auto total_start = Clock::now();
  const RuntimeRelModel* link = find_rel_model(session.catalog, link_name);
  if (link == nullptr) return fail(BackendError::not_found());
  auto filters = compile_link_filters(find.filters, *link);
  if (!filters) return fail(std::move(filters.error()));

  std::vector<PlanStepMetrics> metrics;
  auto start = Clock::now();
  // Id and end nodes narrow the fetch itself; property filters play no part in it and are applied
  // afterwards, so step 0 may count more rows than match.
  std::vector<StoredRel> rows = fetch_rels_direct(session.backend, link->rel_type, find.id, find.from, find.to);
  push_step_metric(metrics, plan, 0, 0, rows.size(), elapsed_since(start));

  filter_measured(rows, *filters, first_step_of<PlanOp::RelationshipFilter>(plan), metrics, plan);

  const std::uint64_t kept = rows.size();
  start = Clock::now();
  auto window = order_and_window_edges(std::move(rows), *link, find.order, find.offset, find.limit);
  if (!window) return fail(std::move(window.error()));
  push_step_metric(metrics, plan, last_step_index(plan), kept, window->size(), elapsed_since(start));
  return ProfiledEdgeFind{std::move(*window), elapsed_since(total_start), std::move(metrics)};
}

Result<GraphValue> explain_find(const RuntimeSession& session, FindRequest request) {
  // The pointer refers into request, which is a by-value parameter and so outlives every use here.
  if (const NodeFindRequest* node = node_request(request)) {
    auto prepared = prepare_node_find(session.catalog, *node);
    if (!prepared) return fail(std::move(prepared.error()));
    auto plan = plan_node_find(session.catalog, node->model_name, *prepared);
    if (!plan) return fail(std::move(plan.error()));
    return explain_output(kNodeFindCommand, node->model_name, *plan);
  }
  const EdgeFindRequest& edge = std::get<FindRequest::Edge>(request.find).request;
  auto prepared = prepare_edge_find(session.catalog, edge);
  if (!prepared) return fail(std::move(prepared.error()));
  auto plan = plan_edge_find(session.catalog, edge.model_name, *prepared);
  if (!plan) return fail(std::move(plan.error()));
  return explain_output(kEdgeFindCommand, edge.model_name, *plan);
}

Result<GraphValue> profile_find(const RuntimeSession& session, FindRequest request) {
  if (const NodeFindRequest* node = node_request(request)) {
    auto prepared = prepare_node_find(session.catalog, *node);
    if (!prepared) return fail(std::move(prepared.error()));
    // Only planning is timed as the explain phase; the preparation above falls outside it and
    // outside the run's elapsed time.
    const auto start = Clock::now();
    auto plan = plan_node_find(session.catalog, node->model_name, *prepared);
    if (!plan) return fail(std::move(plan.error()));
    const Elapsed explain = elapsed_since(start);
    auto run = execute_node_find_profiled(session, node->model_name, *prepared, *plan);
    if (!run) return fail(std::move(run.error()));
    // A find without traversal steps has no phases, and its planning time is then discarded.
    if (run->phases) run->phases->explain = explain;
    const std::uint64_t rows = row_count(run->result);
    return profile_output_with_phases(kNodeFindCommand, node->model_name, *plan, rows, run->elapsed, run->metrics,
                                      run->phases);
  }
  const EdgeFindRequest& edge = std::get<FindRequest::Edge>(request.find).request;
  auto prepared = prepare_edge_find(session.catalog, edge);
  if (!prepared) return fail(std::move(prepared.error()));
  auto plan = plan_edge_find(session.catalog, edge.model_name, *prepared);
  if (!plan) return fail(std::move(plan.error()));
  auto run = execute_edge_find_profiled(session, edge.model_name, *prepared, *plan);
  if (!run) return fail(std::move(run.error()));
  return profile_output_with_phases(kEdgeFindCommand, edge.model_name, *plan, run->edges.size(), run->elapsed,
                                    run->metrics, std::nullopt);
}

namespace {

// The shared start of the text-filter edge explain and profile: the format refusal, the
// preparation from the text options and the plan.
struct TextEdgePlan {
  PreparedEdgeFind prepared;
  std::vector<PlanStep> plan;
};

Result<TextEdgePlan> plan_edge_find_text(const RuntimeSession& session, std::string_view link_name,
                                         const TextFilterPairs& filters) {
  // Scans all pairs before any is parsed, so a format key is refused wherever it stands, even when
  // another option is invalid too.
  for (const auto& [key, value] : filters)
    if (key == "format")
      return fail(BackendError::constraint(
          "format= is not supported with session.explain or session.profile; introspection output is always text"));
  TextProps options;
  // The pairs may repeat a key, and the last value wins: limit given as 5 and then as 10 is parsed
  // as 10.
  for (const auto& [key, value] : filters) options.insert_or_assign(key, value);
  auto prepared = parse_edge_text_filters(session.catalog, link_name, options);
  if (!prepared) return fail(std::move(prepared.error()));
  auto plan = plan_edge_find(session.catalog, link_name, *prepared);
  if (!plan) return fail(std::move(plan.error()));
  return TextEdgePlan{std::move(*prepared), std::move(*plan)};
}

}  // namespace

Result<GraphValue> explain_edge_find_text(const RuntimeSession& session, std::string_view link_name,
                                          const TextFilterPairs& filters) {
  auto planned = plan_edge_find_text(session, link_name, filters);
  if (!planned) return fail(std::move(planned.error()));
  return explain_output(kEdgeFindCommand, link_name, planned->plan);
}

Result<GraphValue> profile_edge_find_text(const RuntimeSession& session, std::string_view link_name,
                                          const TextFilterPairs& filters) {
  auto planned = plan_edge_find_text(session, link_name, filters);
  if (!planned) return fail(std::move(planned.error()));
  auto run = execute_edge_find_profiled(session, link_name, planned->prepared, planned->plan);
  if (!run) return fail(std::move(run.error()));
  return profile_output(kEdgeFindCommand, link_name, planned->plan, run->edges.size(), run->elapsed, run->metrics);
}

}  // namespace kiv
