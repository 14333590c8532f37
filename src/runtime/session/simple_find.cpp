/*
 * Runs node and edge finds directly against the store through two window templates, one for nodes
 * and one for relationships. Each looks up the model or link, compiles the filters, fetches
 * candidate pointers and passes the filtered, ordered window to a `read` callable. The executing
 * functions supply a callable that copies the rows and the visiting ones a callable that shows
 * them to the visitor, so both forms select rows in the same way. The request-based edge functions
 * at the end first prepare the request against the catalog and then join that path.
 */
#include "runtime/session/simple_find.hpp"

#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "backend/inmemory/inmemory_backend.hpp"
#include "runtime/session/filter_compile.hpp"
#include "runtime/session/find_order.hpp"
#include "runtime/session/find_rows.hpp"
#include "runtime/session/index_ordered_find.hpp"

namespace kiv {

namespace {

// Turns borrowed row pointers into owned rows. It has to run while the store's lock is held,
// because the pointers lead to rows the store owns.
template <class Row>
std::vector<Row> copy_rows(const std::vector<const Row*>& rows) {
  std::vector<Row> out;
  out.reserve(rows.size());
  for (const Row* row : rows) out.push_back(*row);
  return out;
}

// Filters, orders and windows the candidate nodes in place, under the store's lock, and
// hands the rows of the window to `read`, whose result is returned. The candidates are
// read in place; only `read` decides what is copied.
template <class Read>
auto read_node_window(const RuntimeSession& session, std::string_view model_name, const PreparedNodeFind& find,
                      Read read) -> Result<std::invoke_result_t<Read&, std::vector<const StoredNode*>>> {
  const RuntimeNodeModel* model = find_node_model(session.catalog, model_name);
  if (model == nullptr) return fail(BackendError::not_found());
  auto filters = compile_node_filters(find.filters, *model);
  if (!filters) return fail(std::move(filters.error()));

  // The first Eq filter narrows the fetch through the property index; it stays among
  // the filters, which every candidate passes afterwards.
  std::optional<PropertySeek> seek;
  // A null result leaves `seek` empty, which is also one of the conditions for the ordered index
  // walk below.
  if (const CompiledFilter* seek_filter = choose_node_seek(*filters))
    seek.emplace(seek_filter->field, seek_filter->value);
  using ReadResult = Result<std::invoke_result_t<Read&, std::vector<const StoredNode*>>>;
  // Shared by both fetch paths, so that the ordinary fetch and the fallback from the index walk
  // pick their rows by the same rules.
  const auto window = [&](const std::vector<const StoredNode*>& rows) -> ReadResult {
    auto picked = filter_order_and_window_node_refs(rows, *filters, *model, find.order, find.offset, find.limit);
    if (!picked) return fail(std::move(picked.error()));
    return read(std::move(*picked));
  };
  // An ordered, limited find over the whole label may walk the label-property index in
  // order instead, where that gives the same window.
  if (!find.id && !seek && find.limit && !find.order.empty()) {
    // The walk and its fallback run inside one holding of the lock, so a walk that gives up and
    // the fetch that replaces it see the same store state.
    return session.backend.shared_store->with_lock([&](LockedStore& locked) -> ReadResult {
      // Checked before the walk because a walk that succeeds never reaches `window`; a bad order
      // field must fail whichever way the rows are found.
      if (auto status = check_node_order_fields(*model, find.order); !status) return fail(std::move(status.error()));
      if (auto walked = index_ordered_window(locked, *model, *filters, find.order, find.offset, find.limit))
        return read(std::move(*walked));
      // The walk gave no window, so every node of the label becomes a candidate: `find.id` and
      // `seek` are both empty on this branch.
      return window(node_candidates(locked, model->label, find.id, seek));
    });
  }
  // Taken when an id, a seek, a missing limit or a missing order rules out the walk; an ordered
  // find without a limit, for example, ends up here.
  return read_nodes_direct(session.backend, model->label, find.id, seek, window);
}

}  // namespace

Result<std::vector<StoredNode>> execute_simple_node_find(const RuntimeSession& session, std::string_view model_name,
                                                         const PreparedNodeFind& find) {
  // Only the rows of the window are copied out.
  return read_node_window(session, model_name, find,
                          [](std::vector<const StoredNode*> rows) { return copy_rows(rows); });
}

Status visit_simple_node_find(const RuntimeSession& session, std::string_view model_name,
                              const PreparedNodeFind& find, NodeRowsVisitor visit) {
  // The lambda returns a placeholder true so that the template has a value to carry in its Result;
  // afterwards only success or failure is looked at.
  auto visited = read_node_window(session, model_name, find, [&](std::vector<const StoredNode*> rows) {
    // The span views the lambda's own vector, so the span itself, like the row pointers in it, is
    // good only during this call.
    visit(std::span<const StoredNode* const>(rows));
    return true;
  });
  if (!visited) return fail(std::move(visited.error()));
  return {};
}

namespace {

// As read_node_window for the candidate relationships of an edge find.
template <class Read>
auto read_edge_window(const RuntimeSession& session, std::string_view link_name, const PreparedEdgeFind& find,
                      Read read) -> Result<std::invoke_result_t<Read&, std::vector<const StoredRel*>>> {
  using ReadResult = Result<std::invoke_result_t<Read&, std::vector<const StoredRel*>>>;
  const RuntimeRelModel* link = find_rel_model(session.catalog, link_name);
  if (link == nullptr) return fail(BackendError::not_found());
  auto filters = compile_link_filters(find.filters, *link);
  if (!filters) return fail(std::move(filters.error()));

  // Edges have one path, with no property seek and no index walk: the type and the given anchors
  // narrow the fetch, and the filters are applied to what it returns.
  return read_rels_direct(session.backend, link->rel_type, find.id, find.from, find.to,
                          [&](const std::vector<const StoredRel*>& rows) -> ReadResult {
                            auto picked = filter_order_and_window_edge_refs(rows, *filters, *link, find.order,
                                                                            find.offset, find.limit);
                            if (!picked) return fail(std::move(picked.error()));
                            return read(std::move(*picked));
                          });
}

}  // namespace

Result<std::vector<StoredRel>> execute_edge_find(const RuntimeSession& session, std::string_view link_name,
                                                 const PreparedEdgeFind& find) {
  return read_edge_window(session, link_name, find,
                          [](std::vector<const StoredRel*> rows) { return copy_rows(rows); });
}

Status visit_edge_find(const RuntimeSession& session, std::string_view link_name, const PreparedEdgeFind& find,
                       EdgeRowsVisitor visit) {
  auto visited = read_edge_window(session, link_name, find, [&](std::vector<const StoredRel*> rows) {
    visit(std::span<const StoredRel* const>(rows));
    return true;
  });
  if (!visited) return fail(std::move(visited.error()));
  return {};
}

Result<std::vector<StoredRel>> run_edge_find(const RuntimeSession& session, EdgeFindRequest request) {
  // The request is passed without a move because its model name is read again for the run below.
  auto prepared = prepare_edge_find(session.catalog, request);
  if (!prepared) return fail(std::move(prepared.error()));
  return execute_edge_find(session, request.model_name, *prepared);
}

Result<FoundEdgeRows> dispatch_edge_find(const RuntimeSession& session, EdgeFindRequest request) {
  // Copied first, since the request is moved away on the next line and the reply still needs the
  // name.
  std::string link_name = request.model_name;
  auto edges = run_edge_find(session, std::move(request));
  if (!edges) return fail(std::move(edges.error()));
  // A find that matches nothing still succeeds, with the link name and an empty list.
  return FoundEdgeRows{std::move(link_name), std::move(*edges)};
}

Status visit_dispatched_edge_find(const RuntimeSession& session, const EdgeFindRequest& request,
                                  EdgeRowsVisitor visit) {
  auto prepared = prepare_edge_find(session.catalog, request);
  // A request that cannot be prepared returns here, before the visitor could be called.
  if (!prepared) return fail(std::move(prepared.error()));
  return visit_edge_find(session, request.model_name, *prepared, visit);
}

}  // namespace kiv
