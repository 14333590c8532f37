/*
 * Answers node finds over a session by one of two routes: a prepared find with traversal steps
 * goes to the traversal find, one without them to the simple find. Each route has a copying form,
 * which returns owned rows, and a visiting form, which hands out pointers to stored rows. The
 * dispatcher's entry builds on the visiting form and makes its own copies, and a request that asks
 * only for an id bypasses preparation. An error from any stage ends the find and is passed on.
 */
#include "runtime/session/node_find.hpp"

#include <span>
#include <utility>
#include <vector>

#include "backend/inmemory/inmemory_backend.hpp"
#include "runtime/session/simple_find.hpp"
#include "runtime/session/traversal_find.hpp"

namespace kiv {

Result<FindResult> execute_node_find(const RuntimeSession& session, std::string_view model_name,
                                     const PreparedNodeFind& prepared) {
  // A find with traversal steps is compiled and run in a read transaction.
  if (!prepared.via.empty()) return execute_traversal_node_find(session.catalog, session.backend, model_name, prepared);

  auto nodes = execute_simple_node_find(session, model_name, prepared);
  if (!nodes) return fail(std::move(nodes.error()));
  // The simple find has already found the model.
  const RuntimeNodeModel* model = find_node_model(session.catalog, model_name);
  if (model == nullptr) return fail(BackendError::not_found());
  return FindResultNodes{*model, std::move(*nodes)};
}

Status visit_node_find(const RuntimeSession& session, std::string_view model_name, const PreparedNodeFind& prepared,
                       NodeRowsVisitor visit_nodes, EdgeRowsVisitor visit_edges) {
  if (!prepared.via.empty())
    return visit_traversal_node_find(session.catalog, session.backend, model_name, prepared, visit_nodes, visit_edges);
  // The simple find yields node rows only, so visit_edges goes unused on this path.
  return visit_simple_node_find(session, model_name, prepared, visit_nodes);
}

Result<StructuredFindRows> structured_node_find(const RuntimeSession& session, const NodeFindRequest& request) {
  auto prepared = prepare_node_find(session.catalog, request);
  if (!prepared) return fail(std::move(prepared.error()));
  auto result = execute_node_find(session, request.model_name, *prepared);
  if (!result) return fail(std::move(result.error()));
  return to_structured_rows(std::move(*result));
}

Status visit_node_of_model(const RuntimeSession& session, std::string_view model_name, NodeId id,
                           NodeRowsVisitor visit) {
  const RuntimeNodeModel* model = find_node_model(session.catalog, model_name);
  if (model == nullptr) return fail(BackendError::not_found());
  // The span covers the local pointer, so it is good only during the call, and the stored node
  // behind it only while the lock is held. A visitor that needs the row later must copy it.
  session.backend.shared_store->with_lock([&](const GraphStore& store) {
    const StoredNode* node = find_stored_node(store, id);
    const bool of_model = node != nullptr && node->labels.contains(model->label);
    // The visitor is called even without a match, with a span of length 0. A missing id and a node
    // without the model's label therefore both give success with no rows, whereas an unknown model
    // fails before the lock is taken.
    visit(std::span<const StoredNode* const>(&node, of_model ? 1 : 0));
  });
  return {};
}

FoundNodeRows make_found_node_rows(std::string model_name, StructuredFindRows rows) {
  FoundNodeRows found{std::move(model_name), {}, {}};
  // The variant holds one kind of rows, so the other list stays empty.
  if (auto* nodes = std::get_if<std::vector<StoredNode>>(&rows))
    found.nodes = std::move(*nodes);
  else
    found.edges = std::move(std::get<std::vector<StoredRel>>(rows));
  return found;
}

namespace {

// True for a find whose only condition is its id.
bool asks_only_id(const NodeFindRequest& request) {
  // A condition added to NodeFindRequest must be tested here too; otherwise a request carrying it
  // beside an id would take the short path, which looks at the id alone.
  return request.id && request.filters.empty() && request.via.empty() && request.end_filters.empty() &&
         request.edge_filters.empty() && !request.return_ && request.order.empty() && !request.limit &&
         !request.offset;
}

}  // namespace

Status visit_dispatched_node_find(const RuntimeSession& session, NodeFindRequest& request,
                                  NodeRowsVisitor visit_nodes, EdgeRowsVisitor visit_edges) {
  // A find that asks only for an id reads that one node without preparing, as
  // visit_node_of_model says the prepared find would give.
  if (asks_only_id(request)) return visit_node_of_model(session, request.model_name, *request.id, visit_nodes);
  // The id test has to come before this move, which gives away parts of the request. The model
  // name is still read below and by dispatch_node_find, so preparation must leave it in place.
  auto prepared = prepare_node_find(session.catalog, std::move(request));
  if (!prepared) return fail(std::move(prepared.error()));
  return visit_node_find(session, request.model_name, *prepared, visit_nodes, visit_edges);
}

// The rows are copied straight out of the store, read in place; the model that
// structured_node_find would copy along with them is never needed here.
Result<FoundNodeRows> dispatch_node_find(const RuntimeSession& session, NodeFindRequest request) {
  std::vector<StoredNode> nodes;
  std::vector<StoredRel> edges;
  auto visited = visit_dispatched_node_find(
      session, request,
      [&nodes](std::span<const StoredNode* const> rows) {
        nodes.reserve(rows.size());
        for (const StoredNode* node : rows) nodes.push_back(*node);
      },
      [&edges](std::span<const StoredRel* const> rows) {
        edges.reserve(rows.size());
        for (const StoredRel* rel : rows) edges.push_back(*rel);
      });
  if (!visited) return fail(std::move(visited.error()));
  // The name is moved out only now, when the find no longer reads it through its view.
  return FoundNodeRows{std::move(request.model_name), std::move(nodes), std::move(edges)};
}

}  // namespace kiv
