#include "runtime/session/simple_find.hpp"

#include <optional>
#include <string>
#include <utility>

#include "backend/inmemory/inmemory_backend.hpp"
#include "runtime/session/filter_compile.hpp"
#include "runtime/session/find_order.hpp"
#include "runtime/session/find_rows.hpp"
#include "runtime/session/index_ordered_find.hpp"

namespace kiv {

namespace {

template <class Row>
std::vector<Row> copy_rows(const std::vector<const Row*>& rows) {
  std::vector<Row> out;
  out.reserve(rows.size());
  for (const Row* row : rows) out.push_back(*row);
  return out;
}

// Lets `window` filter, order and cut the rows, and copies the rows of the window.
template <class Row, class Window>
Result<std::vector<Row>> copy_window(const std::vector<const Row*>& rows, Window window) {
  auto picked = window(rows);
  if (!picked) return fail(std::move(picked.error()));
  return copy_rows(*picked);
}

}  // namespace

Result<std::vector<StoredNode>> execute_simple_node_find(const RuntimeSession& session, std::string_view model_name,
                                                         const PreparedNodeFind& find) {
  const RuntimeNodeModel* model = find_node_model(session.catalog, model_name);
  if (model == nullptr) return fail(BackendError::not_found());
  auto filters = compile_node_filters(find.filters, *model);
  if (!filters) return fail(std::move(filters.error()));

  // The first Eq filter narrows the fetch through the property index; it stays among
  // the filters, which every candidate passes afterwards.
  std::optional<PropertySeek> seek;
  if (const CompiledFilter* seek_filter = choose_node_seek(*filters))
    seek.emplace(seek_filter->field, seek_filter->value);
  const auto window = [&](const std::vector<const StoredNode*>& rows) {
    return filter_order_and_window_node_refs(rows, *filters, *model, find.order, find.offset, find.limit);
  };
  // The candidates are filtered, ordered and cut in place under the store's lock; only
  // the rows of the window are copied out. An ordered, limited find over the whole
  // label may walk the label-property index in order instead, where that gives the same
  // window.
  if (!find.id && !seek && find.limit && !find.order.empty()) {
    return session.backend.shared_store->with_lock([&](GraphStore& store) -> Result<std::vector<StoredNode>> {
      if (auto status = check_node_order_fields(*model, find.order); !status) return fail(std::move(status.error()));
      if (auto walked = index_ordered_window(store, *model, *filters, find.order, find.offset, find.limit))
        return copy_rows(*walked);
      return copy_window(node_candidates(store, model->label, find.id, seek), window);
    });
  }
  return read_nodes_direct(session.backend, model->label, find.id, seek,
                           [&](const std::vector<const StoredNode*>& rows) { return copy_window(rows, window); });
}

Result<std::vector<StoredRel>> execute_edge_find(const RuntimeSession& session, std::string_view link_name,
                                                 const PreparedEdgeFind& find) {
  const RuntimeRelModel* link = find_rel_model(session.catalog, link_name);
  if (link == nullptr) return fail(BackendError::not_found());
  auto filters = compile_link_filters(find.filters, *link);
  if (!filters) return fail(std::move(filters.error()));

  return read_rels_direct(session.backend, link->rel_type, find.id, find.from, find.to,
                          [&](const std::vector<const StoredRel*>& rows) {
                            return copy_window(rows, [&](const std::vector<const StoredRel*>& candidates) {
                              return filter_order_and_window_edge_refs(candidates, *filters, *link, find.order,
                                                                       find.offset, find.limit);
                            });
                          });
}

Result<std::vector<StoredRel>> run_edge_find(const RuntimeSession& session, EdgeFindRequest request) {
  auto prepared = prepare_edge_find(session.catalog, request);
  if (!prepared) return fail(std::move(prepared.error()));
  return execute_edge_find(session, request.model_name, *prepared);
}

Result<FoundEdgeRows> dispatch_edge_find(const RuntimeSession& session, EdgeFindRequest request) {
  std::string link_name = request.model_name;
  auto edges = run_edge_find(session, std::move(request));
  if (!edges) return fail(std::move(edges.error()));
  return FoundEdgeRows{std::move(link_name), std::move(*edges)};
}


}  // namespace kiv
