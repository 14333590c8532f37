#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/plan/plan_op.hpp"
#include "base/value/backend_error.hpp"
#include "runtime/catalog/model.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/session/filter_compile.hpp"
#include "runtime/session/find_prepare.hpp"

namespace kiv {

// The plans that explain and profile show for the finds of the local session: the steps
// by which a find reaches its rows, the access path of each and, on the anchor and
// expand steps, why it was chosen. Planning reads the catalog and the prepared find only
// (never the store) and checks the find as running it would, so an explain fails with
// the find's own message.

// A node find. Without traversal steps: the anchor on v0 (NodeById for an id, else
// NodePropertySeek on the filter the find seeks with, else NodeLabelScan), a NodeFilter
// of the residual filter fields when there are any, Return Node v0. With traversal
// steps: the planner's steps of the compiled traversal, each Expand step with its own
// record, then NodeFilter steps of the root's residual fields (with the find's id), of
// the end filters and a RelationshipFilter of the edge filters, then the Return.
// Errors: NotFound for an unknown model; then for a plain find the root filters', then
// the order fields'; for a traversal find the traversal compilation's, the end filters',
// the edge filters', the order fields', then the root filters'.
Result<std::vector<PlanStep>> plan_node_find(const SessionModelCatalog& catalog, std::string_view model_name,
                                             const PreparedNodeFind& find);

// An edge find: RelationshipById for an id, else RelationshipTypeScan without endpoints,
// else RelationshipEndpointSeek; a RelationshipFilter of every filter field when there
// are filters; Return Rel v0. Errors: NotFound, the filters', the order fields'.
Result<std::vector<PlanStep>> plan_edge_find(const SessionModelCatalog& catalog, std::string_view link_name,
                                             const PreparedEdgeFind& find);

// The access path of an operator; empty for NodeCheck and Return.
std::optional<AccessPath> plan_op_access_path(const PlanOp& op);

// "id=<id>" for the id lookup of a find with an id; "<label>.<field>" of the first Eq
// root filter for the property index (the label alone without one); the label otherwise.
std::string describe_chosen_anchor(const PreparedNodeFind& find, const RuntimeNodeModel& model,
                                   const std::vector<CompiledFilter>& root_filters, AccessPath path);

// node_id_lookup with an id, node_property_index with an Eq root filter, then
// node_label_index.
std::vector<AccessPath> candidate_node_access_paths(bool has_id, const std::vector<CompiledFilter>& root_filters);

// relationship_id_lookup with an id, outgoing_adjacency with from, incoming_adjacency
// with to, then relationship_type_index.
std::vector<AccessPath> candidate_edge_access_paths(const PreparedEdgeFind& find);

// The filter fields in order, leaving out the first Eq filter on the anchor field (only
// that one); with no anchor field, every field.
std::vector<std::string> residual_filter_fields(const std::vector<CompiledFilter>& filters,
                                                std::optional<std::string_view> anchor_field);

// The display text of each step's operator, in step order.
std::vector<std::string> plan_step_texts(const std::vector<PlanStep>& steps);

}  // namespace kiv
