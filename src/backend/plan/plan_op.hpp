#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "backend/plan/elapsed.hpp"
#include "base/dsl/graph.hpp"

namespace kiv {

// How a plan step reaches its data. The codes are fixed; "no access path" is an empty
// optional wherever a path may be missing.
enum class AccessPath : std::uint32_t {
  NodeIdLookup = 0,
  NodeLabelIndex = 1,
  NodePropertyIndex = 2,
  RelationshipIdLookup = 3,
  RelationshipTypeIndex = 4,
  RelationshipEndpointAdjacency = 5,
  OutgoingAdjacency = 6,
  IncomingAdjacency = 7,
  BidirectionalAdjacency = 8,
  Scan = 9,
};

// "node_id_lookup", "node_label_index", ..., "scan".
const char* access_path_name(AccessPath path);

// The planner's record of a step: why its access was chosen and what the find adds
// around it (order, window).
struct ExplainPlan {
  std::optional<std::string> chosen_anchor;  // e.g. "id=12", "Person.email", a label
  std::vector<AccessPath> candidate_access_paths;
  std::optional<AccessPath> selected_access_path;
  std::vector<std::string> residual_filters;  // filter fields applied after the anchor
  std::vector<std::string> order;             // "field:asc" / "field:desc"
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;

  friend bool operator==(const ExplainPlan&, const ExplainPlan&) = default;
};

// One plan operator. The alternatives keep a fixed order (index() is the operator's
// code); their names are the operator names of plan texts and documents.
struct PlanOp {
  using Labels = std::vector<std::string>;

  // No default member initializers in the first alternative: the variant's default
  // constructor is judged while PlanOp is still incomplete (it value-initializes).
  struct NodeById {
    Labels labels;
    std::int64_t id;
    VarId var;
    friend bool operator==(const NodeById&, const NodeById&) = default;
  };
  struct NodeLabelScan {
    Labels labels;
    VarId var;
    friend bool operator==(const NodeLabelScan&, const NodeLabelScan&) = default;
  };
  struct NodePropertySeek {
    Labels labels;
    std::string property;
    VarId var;
    friend bool operator==(const NodePropertySeek&, const NodePropertySeek&) = default;
  };
  struct NodeCheck {
    Labels labels;
    VarId var;
    friend bool operator==(const NodeCheck&, const NodeCheck&) = default;
  };
  struct NodeFilter {
    std::optional<std::int64_t> id;
    Labels labels;
    std::vector<std::string> fields;
    VarId var;
    friend bool operator==(const NodeFilter&, const NodeFilter&) = default;
  };
  struct RelationshipById {
    std::string rel_type;
    std::int64_t id = 0;
    VarId var;
    friend bool operator==(const RelationshipById&, const RelationshipById&) = default;
  };
  struct RelationshipTypeScan {
    std::string rel_type;
    VarId var;
    friend bool operator==(const RelationshipTypeScan&, const RelationshipTypeScan&) = default;
  };
  struct RelationshipEndpointSeek {
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> to;
    std::string rel_type;
    VarId var;
    friend bool operator==(const RelationshipEndpointSeek&, const RelationshipEndpointSeek&) = default;
  };
  struct RelationshipFilter {
    std::string rel_type;
    std::vector<std::string> fields;
    VarId var;
    friend bool operator==(const RelationshipFilter&, const RelationshipFilter&) = default;
  };
  // A hop from a bound node; the type is absent when any relationship type serves.
  struct Hop {
    std::optional<std::string> rel_type;
    VarId start;
    VarId rel;
    VarId end;
    friend bool operator==(const Hop&, const Hop&) = default;
  };
  struct ExpandOut : Hop {};
  struct ExpandIn : Hop {};
  struct ExpandBoth : Hop {};
  struct Return {
    VarId var;
    VarKind kind = VarKind::Node;
    friend bool operator==(const Return&, const Return&) = default;
  };

  using Variant = std::variant<NodeById, NodeLabelScan, NodePropertySeek, NodeCheck, NodeFilter, RelationshipById,
                               RelationshipTypeScan, RelationshipEndpointSeek, RelationshipFilter, ExpandOut,
                               ExpandIn, ExpandBoth, Return>;
  Variant op;

  PlanOp() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, PlanOp>)PlanOp(T&& alternative)
      : op(std::forward<T>(alternative)) {}

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(op);
  }

  friend bool operator==(const PlanOp&, const PlanOp&) = default;
};

// "NodeById", "NodeLabelScan", ..., "Return".
const char* plan_op_kind_name(const PlanOp& op);

// Whether the operator is one of the three Expand operators.
bool is_expand_op(const PlanOp& op);

// One step of a plan: its operator and, on anchor and expand steps, the planner record.
struct PlanStep {
  std::optional<ExplainPlan> explain;
  PlanOp op;

  friend bool operator==(const PlanStep&, const PlanStep&) = default;
};

// The operator's one-line text, e.g. "NodeById v0 Person id=12", "ExpandIn v2 <-[v3]- v4",
// "Return Node v2". Variables are "v<n>"; labels are joined by "+", "*" when there are none.
std::string render_plan_op(const PlanOp& op);
void append_plan_op_text(std::string& out, const PlanOp& op);

// The numbered plan: "1. <op>" per step, lines joined by "\n", none after the last; an
// empty plan gives the empty text.
std::string render_plan_text(const std::vector<PlanStep>& steps);

// The system indexes the operator uses (zero, one or two names, in a fixed order).
std::vector<std::string_view> plan_op_index_names(const PlanOp& op);

// The plan of a graph query, in execution order: the anchor of each newly bound node
// (NodeById with an id, else NodePropertySeek on its first Eq filter, else
// NodeLabelScan), a check of each node bound before (NodeFilter with an id or filters,
// else NodeCheck), an Expand per hop, then Return. The query's limit, offset and the
// hops' end labels are not shown. No step carries a planner record. It never fails.
std::vector<PlanStep> plan_graph_query(const GraphQuery& query);

// The step with `plan` as its planner record, replacing any record it had.
PlanStep plan_step_set_access(PlanStep step, ExplainPlan plan);

// The record with its order replaced and its limit and offset set.
ExplainPlan plan_step_fill_access(ExplainPlan plan, std::vector<std::string> order, std::optional<std::uint64_t> limit,
                                  std::optional<std::uint64_t> offset);

// One measured step of a profiled run.
struct PlanStepMetrics {
  std::uint64_t step_index = 0;
  std::string kind;  // the operator's name
  std::optional<AccessPath> access_path;
  std::optional<std::uint64_t> input_rows;
  std::optional<std::uint64_t> output_rows;
  std::optional<Elapsed> elapsed;  // written as whole microseconds

  friend bool operator==(const PlanStepMetrics&, const PlanStepMetrics&) = default;
};

// The JSON objects of the records (keys in byte order): absent values are null, access
// paths are written by name. A duration is written in whole microseconds, or null when
// that count does not fit 64 bits.
GraphValue explain_plan_to_json(const ExplainPlan& plan);
GraphValue plan_step_metrics_to_json(const PlanStepMetrics& metrics);

}  // namespace kiv
