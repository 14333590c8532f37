#include "runtime/session/traversal_find.hpp"

#include <utility>
#include <vector>

#include "backend/inmemory/inmemory_tx.hpp"
#include "backend/inmemory/query_executor.hpp"
#include "runtime/session/filter_compile.hpp"
#include "runtime/session/find_rows.hpp"
#include "runtime/session/traversal_compile.hpp"

namespace kiv {
namespace {

// The filters every kept path must pass: the root's on the root node, the end filters
// on the last end node and the edge filters on the last relationship. A path is a
// loaded BindingRow or a StoredPath read in place.
struct PathFilters {
  const CompiledTraversal& traversal;
  const std::vector<CompiledFilter>& root;
  const std::vector<CompiledFilter>& end;
  const std::vector<CompiledFilter>& edge;

  template <class Path>
  bool operator()(const Path& path) const {
    const StoredNode* root_node = bound_node(path, traversal.root_var);
    if (root_node == nullptr || !row_matches_filters(root_node->props, root)) return false;
    if (!end.empty()) {
      const StoredNode* end_node = bound_node(path, traversal.end_var);
      if (end_node == nullptr || !row_matches_filters(end_node->props, end)) return false;
    }
    if (!edge.empty()) {
      const StoredRel* rel = bound_rel(path, traversal.rel_var);
      if (rel == nullptr || !row_matches_filters(rel->props, edge)) return false;
    }
    return true;
  }
};

template <class Element>
std::vector<Element> take_returned(std::vector<BindingRow>& rows, VarId var) {
  std::vector<Element> out;
  out.reserve(rows.size());
  for (BindingRow& row : rows) {
    const auto it = row.find(var);
    if (it == row.end()) continue;
    if (auto* element = std::get_if<Element>(&it->second)) out.push_back(std::move(*element));
  }
  return out;
}

// Runs the query in a read transaction and returns the returned element of each kept
// row. A fresh transaction has no pending writes, so the query runs on the stored
// records in place; committing its empty change set would change nothing, so it is
// dropped instead. The loaded-rows road stays for a transaction that has pending writes.
Result<ReturnedRecords> run_in_read_transaction(const InMemoryBackend& backend, const GraphQuery& query,
                                                const PathFilters& keep) {
  auto tx = backend.begin();
  if (!tx) return fail(std::move(tx.error()));
  if (auto in_place =
          execute_graph_query_in_place(*tx, query, [&keep](const StoredPath& path) { return keep(path); }))
    return std::move(*in_place);
  auto rows = execute_graph_query_filtered(*tx, query, [&keep](const BindingRow& row) { return keep(row); });
  if (!rows) return fail(std::move(rows.error()));
  ReturnedRecords out;
  if (query.return_var.kind == VarKind::Rel)
    out.rels = take_returned<StoredRel>(*rows, query.return_var.var);
  else
    out.nodes = take_returned<StoredNode>(*rows, query.return_var.var);
  return out;
}

}  // namespace

Result<FindResult> execute_traversal_node_find(const SessionModelCatalog& catalog, const InMemoryBackend& backend,
                                               std::string_view model_name, const PreparedNodeFind& find) {
  const RuntimeNodeModel* root_model = find_node_model(catalog, model_name);
  if (root_model == nullptr) return fail(BackendError::not_found());
  auto root_filters = compile_node_filters(find.filters, *root_model);
  if (!root_filters) return fail(std::move(root_filters.error()));
  auto traversal = compile_traversal(catalog, *root_model, find);
  if (!traversal) return fail(std::move(traversal.error()));

  // The end and edge filters are compiled before the query runs because every path is
  // judged by them before duplicates are dropped. Reading and committing a read
  // transaction of the in-memory store cannot fail, so no error is reported earlier
  // than it would be after the run.
  auto end_filters = compile_node_filters(find.end_filters, traversal->end_model);
  if (!end_filters) return fail(std::move(end_filters.error()));
  auto edge_filters = compile_link_filters(find.edge_filters, traversal->link);
  if (!edge_filters) return fail(std::move(edge_filters.error()));

  const PathFilters keep{*traversal, *root_filters, *end_filters, *edge_filters};
  auto rows = run_in_read_transaction(backend, traversal->query, keep);
  if (!rows) return fail(std::move(rows.error()));

  const ReturnVar& ret = traversal->query.return_var;
  if (ret.kind == VarKind::Rel) {
    auto edges = order_and_window_edges(std::move(rows->rels), traversal->link, find.order, find.offset, find.limit);
    if (!edges) return fail(std::move(edges.error()));
    return FindResult(FindResultEdges{std::move(traversal->link), std::move(*edges)});
  }
  RuntimeNodeModel model = find.return_mode == ReturnMode::Root ? *root_model : std::move(traversal->end_model);
  auto nodes =
      order_and_window_nodes(std::move(rows->nodes), model, find.order, find.offset, find.limit);
  if (!nodes) return fail(std::move(nodes.error()));
  return FindResult(FindResultNodes{std::move(model), std::move(*nodes)});
}

Result<StructuredFindRows> structured_traversal_node_find(const SessionModelCatalog& catalog,
                                                          const InMemoryBackend& backend, std::string_view model_name,
                                                          const PreparedNodeFind& find) {
  auto result = execute_traversal_node_find(catalog, backend, model_name, find);
  if (!result) return fail(std::move(result.error()));
  return to_structured_rows(std::move(*result));
}

}  // namespace kiv
