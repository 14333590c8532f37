/*
 * Turns a graph query into a flat list of plan steps and describes such steps as text, index names
 * and JSON values. plan_graph_query walks the clauses in order and remembers which variables are
 * already bound, since that decides whether a node clause starts a new anchor or narrows an
 * existing one. The text and index functions dispatch on the operation variant held by each step.
 * Access details are attached to a step separately, through plan_step_fill_access and
 * plan_step_set_access.
 */
#include "backend/plan/plan_op.hpp"

#include <algorithm>

#include "backend/plan/system_indexes.hpp"
#include "base/value/overloaded.hpp"

namespace kiv {
namespace {

// An empty list prints as "*", so the label position in the text is never blank; labels A and B
// print as "A+B".
void append_labels(std::string& out, const PlanOp::Labels& labels) {
  if (labels.empty()) {
    out += '*';
    return;
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += '+';
    out += labels[i];
  }
}

// Writes its own leading space, and nothing at all for an empty list, so callers can call it
// unconditionally without leaving a trailing space. Fields name and age give " name,age".
void append_fields(std::string& out, const std::vector<std::string>& fields) {
  if (fields.empty()) return;
  out += ' ';
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    out += fields[i];
  }
}

void append_var(std::string& out, VarId var) { out += var_plan_text(var); }

// `open` and `close` carry the arrow and its surrounding spaces, so the three expand forms differ
// only in these strings. A hop of type KNOWS in the out form prints the start, " -[", the
// relationship variable, ":KNOWS", "]-> " and the end. Without a type the colon is left out too.
void append_hop(std::string& out, const char* name, const PlanOp::Hop& hop, const char* open, const char* close) {
  out += name;
  out += ' ';
  append_var(out, hop.start);
  out += open;
  append_var(out, hop.rel);
  if (hop.rel_type) {
    out += ':';
    out += *hop.rel_type;
  }
  out += close;
  append_var(out, hop.end);
}

bool is_bound(const std::vector<VarId>& bound, VarId var) {
  return std::find(bound.begin(), bound.end(), var) != bound.end();
}

// Keeps only the field names, in filter order; operators and values do not reach the plan. Two
// filters on age therefore yield age twice.
std::vector<std::string> filter_fields(const std::vector<FindFilter>& filters) {
  std::vector<std::string> fields;
  fields.reserve(filters.size());
  for (const FindFilter& filter : filters) fields.push_back(filter.field);
  return fields;
}

// A missing number becomes an explicit null, so the key stays present in the JSON object.
GraphValue optional_u64(std::optional<std::uint64_t> value) {
  return value ? GraphValue::unsigned_integer(*value) : GraphValue::null();
}

GraphValue optional_path(std::optional<AccessPath> path) {
  return path ? GraphValue::string(access_path_name(*path)) : GraphValue::null();
}

GraphValue string_array(const std::vector<std::string>& texts) {
  GraphArray array;
  array.reserve(texts.size());
  for (const std::string& text : texts) array.push_back(GraphValue::string(text));
  return GraphValue::array(std::move(array));
}

}  // namespace

// The enum's numeric value is the index into this table, so the names must stay in the declaration
// order of AccessPath and the value must lie between 0 and 9.
const char* access_path_name(AccessPath path) {
  static constexpr const char* names[] = {"node_id_lookup",
                                          "node_label_index",
                                          "node_property_index",
                                          "relationship_id_lookup",
                                          "relationship_type_index",
                                          "relationship_endpoint_adjacency",
                                          "outgoing_adjacency",
                                          "incoming_adjacency",
                                          "bidirectional_adjacency",
                                          "scan"};
  return names[static_cast<std::uint32_t>(path)];
}

// The names are looked up by variant index and must follow the order of the alternatives in
// PlanOp::Variant.
const char* plan_op_kind_name(const PlanOp& op) {
  static constexpr const char* names[] = {"NodeById",
                                          "NodeLabelScan",
                                          "NodePropertySeek",
                                          "NodeCheck",
                                          "NodeFilter",
                                          "RelationshipById",
                                          "RelationshipTypeScan",
                                          "RelationshipEndpointSeek",
                                          "RelationshipFilter",
                                          "ExpandOut",
                                          "ExpandIn",
                                          "ExpandBoth",
                                          "Return"};
  // Catches an alternative added without a name, but not two names in the wrong order, as only the
  // counts are compared.
  static_assert(std::size(names) == std::variant_size_v<PlanOp::Variant>);
  return names[op.op.index()];
}

bool is_expand_op(const PlanOp& op) {
  return op.is<PlanOp::ExpandOut>() || op.is<PlanOp::ExpandIn>() || op.is<PlanOp::ExpandBoth>();
}

// Appends to the caller's string so that render_plan_text can build a whole plan in one buffer.
// The visitor has no catch-all branch: a new operation does not compile until it is given a text
// here.
void append_plan_op_text(std::string& out, const PlanOp& op) {
  std::visit(Overloaded{
                 [&](const PlanOp::NodeById& o) {
                   out += "NodeById ";
                   append_var(out, o.var);
                   out += ' ';
                   append_labels(out, o.labels);
                   out += " id=";
                   out += std::to_string(o.id);
                 },
                 [&](const PlanOp::NodeLabelScan& o) {
                   out += "NodeLabelScan ";
                   append_var(out, o.var);
                   out += ' ';
                   append_labels(out, o.labels);
                 },
                 [&](const PlanOp::NodePropertySeek& o) {
                   out += "NodePropertySeek ";
                   append_var(out, o.var);
                   out += ' ';
                   append_labels(out, o.labels);
                   // The property follows the labels directly: labels A and B with property name
                   // print as "A+B.name", and no labels as "*.name".
                   out += '.';
                   out += o.property;
                 },
                 [&](const PlanOp::NodeCheck& o) {
                   out += "NodeCheck ";
                   append_var(out, o.var);
                   out += ' ';
                   append_labels(out, o.labels);
                 },
                 [&](const PlanOp::NodeFilter& o) {
                   out += "NodeFilter ";
                   append_var(out, o.var);
                   out += ' ';
                   append_labels(out, o.labels);
                   // The id comes before the field names, and either part may be absent: id 7 with
                   // fields name and age ends in " id=7 name,age".
                   if (o.id) {
                     out += " id=";
                     out += std::to_string(*o.id);
                   }
                   append_fields(out, o.fields);
                 },
                 [&](const PlanOp::RelationshipById& o) {
                   out += "RelationshipById ";
                   append_var(out, o.var);
                   out += " :";
                   out += o.rel_type;
                   out += " id=";
                   out += std::to_string(o.id);
                 },
                 [&](const PlanOp::RelationshipTypeScan& o) {
                   out += "RelationshipTypeScan ";
                   append_var(out, o.var);
                   out += " :";
                   out += o.rel_type;
                 },
                 [&](const PlanOp::RelationshipEndpointSeek& o) {
                   out += "RelationshipEndpointSeek ";
                   append_var(out, o.var);
                   out += " :";
                   out += o.rel_type;
                   // Each endpoint prints only when set, so the text shows which ends the seek is
                   // tied to, for example " from=3 to=9" or just " to=9".
                   if (o.from) {
                     out += " from=";
                     out += std::to_string(*o.from);
                   }
                   if (o.to) {
                     out += " to=";
                     out += std::to_string(*o.to);
                   }
                 },
                 [&](const PlanOp::RelationshipFilter& o) {
                   out += "RelationshipFilter ";
                   append_var(out, o.var);
                   out += " :";
                   out += o.rel_type;
                   append_fields(out, o.fields);
                 },
                 [&](const PlanOp::ExpandOut& o) { append_hop(out, "ExpandOut", o, " -[", "]-> "); },
                 [&](const PlanOp::ExpandIn& o) { append_hop(out, "ExpandIn", o, " <-[", "]- "); },
                 [&](const PlanOp::ExpandBoth& o) { append_hop(out, "ExpandBoth", o, " -[", "]- "); },
                 [&](const PlanOp::Return& o) {
                   out += "Return ";
                   out += var_kind_name(o.kind);
                   out += ' ';
                   append_var(out, o.var);
                 },
             },
             op.op);
}

std::string render_plan_op(const PlanOp& op) {
  std::string out;
  append_plan_op_text(out, op);
  return out;
}

// Steps are numbered from 1 and separated by line breaks, with none after the last step. An empty
// list gives an empty string.
std::string render_plan_text(const std::vector<PlanStep>& steps) {
  std::string out;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out += '\n';
    out += std::to_string(i + 1);
    out += ". ";
    append_plan_op_text(out, steps[i].op);
  }
  return out;
}

std::vector<std::string_view> plan_op_index_names(const PlanOp& op) {
  using Names = std::vector<std::string_view>;
  // The generic lambda at the end catches the operations without a branch of their own: NodeCheck,
  // NodeFilter, RelationshipFilter and Return, which report no index. A new operation would also
  // land there silently, so it needs its own branch if it uses an index.
  return std::visit(Overloaded{
                        [](const PlanOp::NodeById&) { return Names{kNodeIdIndex}; },
                        [](const PlanOp::NodeLabelScan& o) {
                          // Without labels there is nothing to look up in the label index, so the
                          // list stays empty.
                          return o.labels.empty() ? Names{} : Names{kNodeLabelIndex};
                        },
                        [](const PlanOp::NodePropertySeek&) { return Names{kNodePropertyIndex}; },
                        [](const PlanOp::RelationshipById&) { return Names{kEdgeIdIndex}; },
                        [](const PlanOp::RelationshipTypeScan&) { return Names{kEdgeTypeIndex}; },
                        [](const PlanOp::RelationshipEndpointSeek& o) {
                          // The case with both ends must be tested first, or the `from` test would
                          // match it and drop the incoming index. With neither end set, only the
                          // relationship type is left to narrow the search.
                          if (o.from && o.to) return Names{kEdgeOutgoingIndex, kEdgeIncomingIndex};
                          if (o.from) return Names{kEdgeOutgoingIndex};
                          if (o.to) return Names{kEdgeIncomingIndex};
                          return Names{kEdgeTypeIndex};
                        },
                        [](const PlanOp::ExpandOut&) { return Names{kEdgeOutgoingIndex}; },
                        [](const PlanOp::ExpandIn&) { return Names{kEdgeIncomingIndex}; },
                        [](const PlanOp::ExpandBoth&) { return Names{kEdgeOutgoingIndex, kEdgeIncomingIndex}; },
                        [](const auto&) { return Names{}; },
                    },
                    op.op);
}

// Clause order is kept; nothing is reordered by cost. For example, a node clause on a with an id,
// an outgoing hop from a to b, and a node clause on b with a filter become NodeById, ExpandOut,
// NodeFilter and Return.
std::vector<PlanStep> plan_graph_query(const GraphQuery& query) {
  std::vector<PlanStep> steps;
  // Each clause yields one step, and the final Return accounts for the extra one.
  steps.reserve(query.clauses.size() + 1);
  std::vector<VarId> bound;
  for (const MatchClause& clause : query.clauses) {
    if (const auto* node = std::get_if<NodeMatch>(&clause)) {
      if (!is_bound(bound, node->var)) {
        // A newly bound node: its anchor. With an id the filters are not planned; the
        // seek names the first Eq filter's field, whatever its value.
        if (node->id) {
          steps.push_back({std::nullopt, PlanOp::NodeById{node->labels, *node->id, node->var}});
        } else {
          // The search follows filter order. With age > 5, name = x and city = y the seek is on
          // name, and the other two filters do not appear in the step.
          const auto eq = std::find_if(node->filters.begin(), node->filters.end(),
                                       [](const FindFilter& f) { return f.op == FilterOp::Eq; });
          if (eq != node->filters.end())
            steps.push_back({std::nullopt, PlanOp::NodePropertySeek{node->labels, eq->field, node->var}});
          else
            steps.push_back({std::nullopt, PlanOp::NodeLabelScan{node->labels, node->var}});
        }
        // From here on, further node clauses on this variable become a NodeFilter or a NodeCheck
        // instead of a second anchor.
        bound.push_back(node->var);
      } else if (node->id || !node->filters.empty()) {
        // The variable already has its rows, so the id and the filters only narrow them, and here
        // every filter field is listed, not just the first Eq one.
        steps.push_back(
            {std::nullopt, PlanOp::NodeFilter{node->id, node->labels, filter_fields(node->filters), node->var}});
      } else {
        // With neither id nor filters, the labels are all that remains to be tested.
        steps.push_back({std::nullopt, PlanOp::NodeCheck{node->labels, node->var}});
      }
      continue;
    }
    const HopMatch& hop = std::get<HopMatch>(clause);
    const PlanOp::Hop planned{hop.rel_type, hop.start, hop.rel, hop.end};
    switch (hop.direction) {
      case TraversalDirection::Out:
        steps.push_back({std::nullopt, PlanOp::ExpandOut{planned}});
        break;
      case TraversalDirection::In:
        steps.push_back({std::nullopt, PlanOp::ExpandIn{planned}});
        break;
      case TraversalDirection::Both:
        steps.push_back({std::nullopt, PlanOp::ExpandBoth{planned}});
        break;
    }
    // The hop itself supplies the end node, so a later node clause on it must not plan an anchor.
    // The test keeps the list free of repeats when the hop closes a cycle onto a variable that is
    // already bound.
    if (!is_bound(bound, hop.end)) bound.push_back(hop.end);
  }
  // Added even when there are no clauses, so a plan is never empty and its last step names the
  // result.
  steps.push_back({std::nullopt, PlanOp::Return{query.return_var.var, query.return_var.kind}});
  return steps;
}

// Works on its own copy of the step and replaces any explain plan already there; the operation is
// left as it was.
PlanStep plan_step_set_access(PlanStep step, ExplainPlan plan) {
  step.explain = std::move(plan);
  return step;
}

// Overwrites the order, limit and offset together, so passing an empty limit clears an earlier
// one. The access paths, the anchor and the residual filters pass through unchanged.
ExplainPlan plan_step_fill_access(ExplainPlan plan, std::vector<std::string> order, std::optional<std::uint64_t> limit,
                                  std::optional<std::uint64_t> offset) {
  plan.order = std::move(order);
  plan.limit = limit;
  plan.offset = offset;
  return plan;
}

// All seven keys are written for every plan: missing single values become null and empty lists
// become empty arrays, so readers need not test whether a key exists. Lists keep the order they
// have in the plan.
GraphValue explain_plan_to_json(const ExplainPlan& plan) {
  GraphArray candidates;
  candidates.reserve(plan.candidate_access_paths.size());
  for (AccessPath path : plan.candidate_access_paths) candidates.push_back(GraphValue::string(access_path_name(path)));
  GraphObject object;
  object.emplace("candidate_access_paths", GraphValue::array(std::move(candidates)));
  object.emplace("chosen_anchor", plan.chosen_anchor ? GraphValue::string(*plan.chosen_anchor) : GraphValue::null());
  object.emplace("limit", optional_u64(plan.limit));
  object.emplace("offset", optional_u64(plan.offset));
  object.emplace("order", string_array(plan.order));
  object.emplace("residual_filters", string_array(plan.residual_filters));
  object.emplace("selected_access_path", optional_path(plan.selected_access_path));
  return GraphValue::object(std::move(object));
}

GraphValue plan_step_metrics_to_json(const PlanStepMetrics& metrics) {
  GraphObject object;
  object.emplace("access_path", optional_path(metrics.access_path));
  // Null stands for two cases: no time was measured, or the microsecond count does not fit 64
  // bits. Otherwise the value is rounded down, so 2,500 ns is reported as 2.
  object.emplace("elapsed_micros", optional_u64(metrics.elapsed ? whole_micros(*metrics.elapsed) : std::nullopt));
  object.emplace("input_rows", optional_u64(metrics.input_rows));
  object.emplace("kind", GraphValue::string(metrics.kind));
  object.emplace("output_rows", optional_u64(metrics.output_rows));
  object.emplace("step_index", GraphValue::unsigned_integer(metrics.step_index));
  return GraphValue::object(std::move(object));
}

}  // namespace kiv
