/*
 * Builds the list of steps that describes how a find is carried out, without reading any rows. A
 * plan runs from an anchor step through optional expand and filter steps to a closing Return, and
 * the anchor and expand steps carry a record of their access paths. plan_node_find and
 * plan_edge_find look up the model, and node finds split on whether they traverse a link. Filters
 * are compiled and order fields checked on the way, so an invalid find yields an error instead of
 * a plan.
 */
#include "runtime/session/find_plan.hpp"

#include <algorithm>
#include <utility>

#include "base/value/overloaded.hpp"
#include "runtime/session/find_order.hpp"
#include "runtime/session/find_rows.hpp"
#include "runtime/session/index_listing.hpp"
#include "runtime/session/traversal_compile.hpp"

namespace kiv {
namespace {

// The result points into `filters`, so it is valid only while that vector lives and stays
// unchanged; null means there is no Eq filter.
const CompiledFilter* first_eq_filter(const std::vector<CompiledFilter>& filters) {
  const auto it = std::find_if(filters.begin(), filters.end(), [](const auto& f) { return f.op == FilterOp::Eq; });
  return it == filters.end() ? nullptr : &*it;
}

// With no anchor field nothing is left out, so this gives one name per filter, repeats included.
std::vector<std::string> all_fields(const std::vector<CompiledFilter>& filters) {
  return residual_filter_fields(filters, std::nullopt);
}

// The anchor's record: what was chosen and why, then the find's order and window.
ExplainPlan anchor_record(std::optional<std::string> chosen, std::vector<AccessPath> candidates,
                          std::optional<AccessPath> selected, std::vector<std::string> residual,
                          const std::vector<OrderItem>& order, std::optional<std::uint64_t> limit,
                          std::optional<std::uint64_t> offset) {
  ExplainPlan record{std::move(chosen), std::move(candidates), selected, std::move(residual), {}, {}, {}};
  return plan_step_fill_access(std::move(record), order_items_text(order), limit, offset);
}

// An Expand step's record: its own text as the anchor, the adjacency indexes it uses as
// candidates and its adjacency as the selected path.
ExplainPlan expand_record(const PlanOp& op) {
  ExplainPlan record;
  record.chosen_anchor = render_plan_op(op);
  record.candidate_access_paths = index_access_paths(plan_op_index_names(op));
  record.selected_access_path = plan_op_access_path(op);
  return record;
}

Result<std::vector<PlanStep>> plan_plain_node_find(const RuntimeNodeModel& model, const PreparedNodeFind& find) {
  auto filters = compile_node_filters(find.filters, model);
  if (!filters) return fail(std::move(filters.error()));
  if (auto checked = check_node_order_fields(model, find.order); !checked) return fail(std::move(checked.error()));

  // Anchor, filter and Return share this one variable, which ties the steps to the same node.
  const VarId v0{0};
  const PlanOp::Labels labels{model.label};
  PlanStep anchor;
  AccessPath selected;
  std::string chosen;
  std::vector<std::string> residual;
  // The seek is the filter the find itself seeks the property index with.
  const CompiledFilter* seek = choose_node_seek(*filters);
  // An id wins over any seek. With id 7 and an Eq filter on name, the anchor is NodeById, the
  // chosen text is "id=7" and name stays residual, because the lookup by id tests no filter.
  if (find.id) {
    anchor.op = PlanOp::NodeById{labels, *find.id, v0};
    selected = AccessPath::NodeIdLookup;
    chosen = "id=" + std::to_string(*find.id);
    residual = all_fields(*filters);
  } else if (seek != nullptr) {
    anchor.op = PlanOp::NodePropertySeek{labels, seek->field, v0};
    selected = AccessPath::NodePropertyIndex;
    chosen = model.label + "." + seek->field;
    // The seek already settles its own filter. For label Person, a seek on name and a Contains
    // filter on city, the chosen text is "Person.name" and the residual is just city.
    residual = residual_filter_fields(*filters, seek->field);
  } else {
    anchor.op = PlanOp::NodeLabelScan{labels, v0};
    selected = AccessPath::NodeLabelIndex;
    chosen = model.label;
    residual = all_fields(*filters);
  }

  std::vector<PlanStep> steps;
  // `residual` is copied into the record rather than moved, because the filter step below still
  // needs it.
  steps.push_back(plan_step_set_access(
      std::move(anchor), anchor_record(std::move(chosen), candidate_node_access_paths(find.id.has_value(), *filters),
                                       selected, residual, find.order, find.limit, find.offset)));
  // The filter step appears only when the anchor has left something to test.
  if (!residual.empty()) steps.push_back({std::nullopt, PlanOp::NodeFilter{std::nullopt, labels, residual, v0}});
  steps.push_back({std::nullopt, PlanOp::Return{v0, VarKind::Node}});
  return steps;
}

Result<std::vector<PlanStep>> plan_traversal_node_find(const SessionModelCatalog& catalog,
                                                       const RuntimeNodeModel& root_model,
                                                       const PreparedNodeFind& find) {
  auto traversal = compile_traversal(catalog, root_model, find);
  if (!traversal) return fail(std::move(traversal.error()));
  auto end_filters = compile_node_filters(find.end_filters, *traversal->end_model);
  if (!end_filters) return fail(std::move(end_filters.error()));
  auto edge_filters = compile_link_filters(find.edge_filters, *traversal->link);
  if (!edge_filters) return fail(std::move(edge_filters.error()));
  // Order fields are checked against what the find returns: the link when the returned variable is
  // a relationship, the root model in Root mode, and the end model otherwise.
  Status order_checked;
  if (traversal->query.return_var.kind == VarKind::Rel)
    order_checked = check_link_order_fields(*traversal->link, find.order);
  else if (find.return_mode == ReturnMode::Root)
    order_checked = check_node_order_fields(root_model, find.order);
  else
    order_checked = check_node_order_fields(*traversal->end_model, find.order);
  if (!order_checked) return fail(std::move(order_checked.error()));

  std::vector<PlanStep> steps = plan_graph_query(traversal->query);
  auto root_filters = compile_node_filters(find.filters, root_model);
  if (!root_filters) return fail(std::move(root_filters.error()));

  // The root's residual fields: all root filter fields unless the anchor seeks the
  // property index with the first Eq filter.
  std::vector<std::string> root_residual = all_fields(*root_filters);
  // The last step is taken to be the Return, so a plan of one step has no anchor to describe.
  if (steps.size() > 1) {
    PlanStep& first = steps.front();
    const std::optional<AccessPath> selected = plan_op_access_path(first.op);
    std::optional<std::string> chosen;
    // An anchor without an access path, such as a NodeCheck, keeps an empty chosen text.
    if (selected) chosen = describe_chosen_anchor(find, root_model, *root_filters, *selected);
    const CompiledFilter* eq = first_eq_filter(*root_filters);
    // Only a property seek settles a root filter; with another anchor all root filter fields
    // remain residual.
    if (selected == AccessPath::NodePropertyIndex && eq != nullptr)
      root_residual = residual_filter_fields(*root_filters, eq->field);
    ExplainPlan record =
        anchor_record(std::move(chosen), candidate_node_access_paths(find.id.has_value(), *root_filters), selected,
                      root_residual, find.order, find.limit, find.offset);
    first = plan_step_set_access(std::move(first), std::move(record));
  }
  // Each expand step gets a record of its own, built from its op before the step is moved.
  for (PlanStep& step : steps) {
    if (!is_expand_op(step.op)) continue;
    ExplainPlan record = expand_record(step.op);
    step = plan_step_set_access(std::move(step), std::move(record));
  }

  // The Return is taken off so that filter steps can go in front of it, and is put back last. With
  // all three filter kinds the plan ends in root filter, end filter, relationship filter, Return.
  // This relies on plan_graph_query giving at least one step.
  PlanStep ret = std::move(steps.back());
  steps.pop_back();
  // Last use of root_residual, so it can be moved; the anchor's record received its own copy
  // earlier.
  if (!root_residual.empty())
    steps.push_back(
        {std::nullopt, PlanOp::NodeFilter{find.id, {root_model.label}, std::move(root_residual), traversal->root_var}});
  if (!end_filters->empty())
    steps.push_back({std::nullopt, PlanOp::NodeFilter{std::nullopt, {traversal->end_model->label},
                                                      all_fields(*end_filters), traversal->end_var}});
  if (!edge_filters->empty())
    steps.push_back({std::nullopt, PlanOp::RelationshipFilter{traversal->link->rel_type, all_fields(*edge_filters),
                                                              traversal->rel_var}});
  steps.push_back(std::move(ret));
  return steps;
}

// The tests follow the same precedence as the anchor choice in plan_edge_find: id, then both ends,
// then one end, then the type. From 3 and to 8 give "from=3,to=8"; the order matters because a
// lone `from` test would also match when both are set.
std::string edge_chosen_anchor(const RuntimeRelModel& link, const PreparedEdgeFind& find) {
  if (find.id) return "id=" + std::to_string(*find.id);
  if (find.from && find.to) return "from=" + std::to_string(*find.from) + ",to=" + std::to_string(*find.to);
  if (find.from) return "from=" + std::to_string(*find.from);
  if (find.to) return "to=" + std::to_string(*find.to);
  return link.rel_type;
}

}  // namespace

Result<std::vector<PlanStep>> plan_node_find(const SessionModelCatalog& catalog, std::string_view model_name,
                                             const PreparedNodeFind& find) {
  const RuntimeNodeModel* model = find_node_model(catalog, model_name);
  if (model == nullptr) return fail(BackendError::not_found());
  // An empty `via` means the find stays on one model, so the plan needs no catalog beyond this
  // lookup.
  if (find.via.empty()) return plan_plain_node_find(*model, find);
  return plan_traversal_node_find(catalog, *model, find);
}

Result<std::vector<PlanStep>> plan_edge_find(const SessionModelCatalog& catalog, std::string_view link_name,
                                             const PreparedEdgeFind& find) {
  const RuntimeRelModel* link = find_rel_model(catalog, link_name);
  if (link == nullptr) return fail(BackendError::not_found());
  auto filters = compile_link_filters(find.filters, *link);
  if (!filters) return fail(std::move(filters.error()));
  if (auto checked = check_link_order_fields(*link, find.order); !checked) return fail(std::move(checked.error()));

  const VarId v0{0};
  PlanStep anchor;
  AccessPath selected;
  // As for nodes, the id comes first; endpoints given along with it do not enter the anchor's op.
  if (find.id) {
    anchor.op = PlanOp::RelationshipById{link->rel_type, *find.id, v0};
    selected = AccessPath::RelationshipIdLookup;
  } else if (!find.from && !find.to) {
    anchor.op = PlanOp::RelationshipTypeScan{link->rel_type, v0};
    selected = AccessPath::RelationshipTypeIndex;
  } else {
    // At least one end is set here. Both ends select the endpoint adjacency, `from` alone the
    // outgoing one and `to` alone the incoming one, matching what plan_op_access_path reports for
    // this op.
    anchor.op = PlanOp::RelationshipEndpointSeek{find.from, find.to, link->rel_type, v0};
    selected = find.from && find.to ? AccessPath::RelationshipEndpointAdjacency
               : find.from          ? AccessPath::OutgoingAdjacency
                                    : AccessPath::IncomingAdjacency;
  }

  // No link anchor seeks by property, so every filter stays residual.
  std::vector<std::string> fields = all_fields(*filters);
  std::vector<PlanStep> steps;
  // `fields` is copied into the record here and may be moved only afterwards, into the filter
  // step.
  steps.push_back(plan_step_set_access(
      std::move(anchor), anchor_record(edge_chosen_anchor(*link, find), candidate_edge_access_paths(find), selected,
                                       fields, find.order, find.limit, find.offset)));
  if (!fields.empty())
    steps.push_back({std::nullopt, PlanOp::RelationshipFilter{link->rel_type, std::move(fields), v0}});
  steps.push_back({std::nullopt, PlanOp::Return{v0, VarKind::Rel}});
  return steps;
}

std::optional<AccessPath> plan_op_access_path(const PlanOp& op) {
  using Path = std::optional<AccessPath>;
  // The visit needs a handler for each kind of op, so a new PlanOp alternative has to be given its
  // path here. The explicit return type is required because std::visit wants the same type from
  // all handlers, and some return a path while others return nullopt.
  return std::visit(Overloaded{
                        [](const PlanOp::NodeById&) -> Path { return AccessPath::NodeIdLookup; },
                        [](const PlanOp::NodeLabelScan& o) -> Path {
                          // Without labels there is no label index to use, so the step counts as a
                          // full scan.
                          return o.labels.empty() ? AccessPath::Scan : AccessPath::NodeLabelIndex;
                        },
                        [](const PlanOp::NodePropertySeek&) -> Path { return AccessPath::NodePropertyIndex; },
                        [](const PlanOp::NodeCheck&) -> Path { return std::nullopt; },
                        [](const PlanOp::NodeFilter&) -> Path { return AccessPath::Scan; },
                        [](const PlanOp::RelationshipById&) -> Path { return AccessPath::RelationshipIdLookup; },
                        [](const PlanOp::RelationshipTypeScan&) -> Path { return AccessPath::RelationshipTypeIndex; },
                        [](const PlanOp::RelationshipEndpointSeek& o) -> Path {
                          // Both ends must be tested before either one, or a seek with two ends
                          // would be reported as outgoing only.
                          if (o.from && o.to) return AccessPath::RelationshipEndpointAdjacency;
                          if (o.from) return AccessPath::OutgoingAdjacency;
                          if (o.to) return AccessPath::IncomingAdjacency;
                          return AccessPath::RelationshipTypeIndex;
                        },
                        [](const PlanOp::RelationshipFilter&) -> Path { return AccessPath::Scan; },
                        [](const PlanOp::ExpandOut&) -> Path { return AccessPath::OutgoingAdjacency; },
                        [](const PlanOp::ExpandIn&) -> Path { return AccessPath::IncomingAdjacency; },
                        [](const PlanOp::ExpandBoth&) -> Path { return AccessPath::BidirectionalAdjacency; },
                        [](const PlanOp::Return&) -> Path { return std::nullopt; },
                    },
                    op.op);
}

// Falls back to the bare label whenever the path has no matching detail, for instance a property
// index path without an Eq filter.
std::string describe_chosen_anchor(const PreparedNodeFind& find, const RuntimeNodeModel& model,
                                   const std::vector<CompiledFilter>& root_filters, AccessPath path) {
  if (path == AccessPath::NodeIdLookup && find.id) return "id=" + std::to_string(*find.id);
  if (path == AccessPath::NodePropertyIndex) {
    if (const CompiledFilter* eq = first_eq_filter(root_filters)) return model.label + "." + eq->field;
  }
  return model.label;
}

// Lists what could serve the find, not what was chosen. An id plus an Eq filter gives three paths;
// the label index is always added, so the list is never empty.
std::vector<AccessPath> candidate_node_access_paths(bool has_id, const std::vector<CompiledFilter>& root_filters) {
  std::vector<AccessPath> paths;
  if (has_id) paths.push_back(AccessPath::NodeIdLookup);
  if (first_eq_filter(root_filters) != nullptr) paths.push_back(AccessPath::NodePropertyIndex);
  paths.push_back(AccessPath::NodeLabelIndex);
  return paths;
}

// With both ends set, the outgoing and incoming paths are listed separately, while the selected
// path of the anchor is then the combined endpoint adjacency.
std::vector<AccessPath> candidate_edge_access_paths(const PreparedEdgeFind& find) {
  std::vector<AccessPath> paths;
  if (find.id) paths.push_back(AccessPath::RelationshipIdLookup);
  if (find.from) paths.push_back(AccessPath::OutgoingAdjacency);
  if (find.to) paths.push_back(AccessPath::IncomingAdjacency);
  paths.push_back(AccessPath::RelationshipTypeIndex);
  return paths;
}

std::vector<std::string> residual_filter_fields(const std::vector<CompiledFilter>& filters,
                                                std::optional<std::string_view> anchor_field) {
  std::vector<std::string> fields;
  fields.reserve(filters.size());
  // Starts as true when there is no anchor field, which switches the skipping off.
  bool anchor_left_out = !anchor_field.has_value();
  for (const CompiledFilter& filter : filters) {
    // Only the first matching Eq filter is left out, since the anchor settles just one. Two Eq
    // filters on name with name as the anchor leave one name residual, and a Contains filter on
    // the same field stays as well.
    if (!anchor_left_out && filter.op == FilterOp::Eq && filter.field == *anchor_field) {
      anchor_left_out = true;
      continue;
    }
    fields.push_back(filter.field);
  }
  return fields;
}

// Gives one text per step in plan order; the access records are not part of it.
std::vector<std::string> plan_step_texts(const std::vector<PlanStep>& steps) {
  std::vector<std::string> texts;
  texts.reserve(steps.size());
  for (const PlanStep& step : steps) texts.push_back(render_plan_op(step.op));
  return texts;
}

}  // namespace kiv
