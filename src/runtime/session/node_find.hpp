#pragma once

#include <string>
#include <string_view>

#include "base/value/backend_error.hpp"
#include "base/value/find_request.hpp"
#include "runtime/session/find_prepare.hpp"
#include "runtime/session/find_result.hpp"
#include "runtime/session/runtime_session.hpp"
#include "runtime/session/simple_find.hpp"

namespace kiv {

// Running a node find and handing its rows on. A find without traversal steps is the
// simple node find; a find with traversal steps runs its compiled traversal. The
// session is only read.

// Runs a prepared node find on the model of that name. Without traversal steps the rows
// are those of the simple node find, with a copy of the find's own model.
Result<FindResult> execute_node_find(const RuntimeSession& session, std::string_view model_name,
                                     const PreparedNodeFind& prepared);

// The same find without copies: its rows are handed, read in place under the store's
// lock, to the visitor of their kind (edges for a find that returns relationships).
// No visitor is called when the find fails.
Status visit_node_find(const RuntimeSession& session, std::string_view model_name, const PreparedNodeFind& prepared,
                       NodeRowsVisitor visit_nodes, EdgeRowsVisitor visit_edges);

// Prepares the request against the catalog and runs it; the model or link of the result
// is dropped.
Result<StructuredFindRows> structured_node_find(const RuntimeSession& session, const NodeFindRequest& request);

// The dispatcher's node find: the rows with the request's model name. Relationship rows
// (return edge) travel in `edges`, node rows in `nodes`.
Result<FoundNodeRows> dispatch_node_find(const RuntimeSession& session, NodeFindRequest request);

// The node find whose only condition is an id, {"id": <id>}, without preparing it: the
// node of that id when it carries the model's label, handed to `visit` in place under
// the store's lock (no row when it does not). NotFound for an unknown model, as the
// prepared find gives.
Status visit_node_of_model(const RuntimeSession& session, std::string_view model_name, NodeId id,
                           NodeRowsVisitor visit);

// The dispatcher's node find with its rows handed, read in place under the store's
// lock, to the visitor of their kind instead of copied. Preparing takes the request's
// steps and order; its model name and filters stay in place, so that the caller can name
// its reply with the model name without a copy. No visitor is called when the find fails.
Status visit_dispatched_node_find(const RuntimeSession& session, NodeFindRequest& request,
                                  NodeRowsVisitor visit_nodes, EdgeRowsVisitor visit_edges);

// Puts the rows of a node find into the dispatcher's reply under the model name.
FoundNodeRows make_found_node_rows(std::string model_name, StructuredFindRows rows);

}  // namespace kiv
