#include "runtime/session/traversal_find.hpp"

#include <utility>
#include <vector>

#include "backend/inmemory/inmemory_tx.hpp"
#include "backend/inmemory/query_executor.hpp"
#include "runtime/session/filter_compile.hpp"
#include "runtime/session/find_order.hpp"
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

// A traversal find compiled against the catalog, with the filters every path is judged
// by. The models point into the catalog.
struct PreparedTraversal {
  const RuntimeNodeModel* root_model;
  CompiledTraversal traversal;
  std::vector<CompiledFilter> root_filters;
  std::vector<CompiledFilter> end_filters;
  std::vector<CompiledFilter> edge_filters;

  PathFilters keep() const { return {traversal, root_filters, end_filters, edge_filters}; }
  // The model of the returned nodes.
  const RuntimeNodeModel& returned_model(const PreparedNodeFind& find) const {
    return find.return_mode == ReturnMode::Root ? *root_model : *traversal.end_model;
  }
  bool returns_edges() const { return traversal.query.return_var.kind == VarKind::Rel; }
};

// The end and edge filters are compiled before the query runs because every path is
// judged by them before duplicates are dropped. Reading and committing a read
// transaction of the in-memory store cannot fail, so no error is reported earlier than
// it would be after the run.
Result<PreparedTraversal> prepare_traversal(const SessionModelCatalog& catalog, std::string_view model_name,
                                            const PreparedNodeFind& find) {
  const RuntimeNodeModel* root_model = find_node_model(catalog, model_name);
  if (root_model == nullptr) return fail(BackendError::not_found());
  auto root_filters = compile_node_filters(find.filters, *root_model);
  if (!root_filters) return fail(std::move(root_filters.error()));
  auto traversal = compile_traversal(catalog, *root_model, find);
  if (!traversal) return fail(std::move(traversal.error()));
  auto end_filters = compile_node_filters(find.end_filters, *traversal->end_model);
  if (!end_filters) return fail(std::move(end_filters.error()));
  auto edge_filters = compile_link_filters(find.edge_filters, *traversal->link);
  if (!edge_filters) return fail(std::move(edge_filters.error()));
  return PreparedTraversal{root_model, std::move(*traversal), std::move(*root_filters), std::move(*end_filters),
                           std::move(*edge_filters)};
}

// The returned element of each kept row, loaded through the transaction: the road of a
// transaction with pending writes, which the in-place walk does not serve.
Result<ReturnedRecords> load_returned(const InMemoryTx& tx, const GraphQuery& query, const PathFilters& keep) {
  auto rows = execute_graph_query_filtered(tx, query, [&keep](const BindingRow& row) { return keep(row); });
  if (!rows) return fail(std::move(rows.error()));
  ReturnedRecords out;
  if (query.return_var.kind == VarKind::Rel)
    out.rels = take_returned<StoredRel>(*rows, query.return_var.var);
  else
    out.nodes = take_returned<StoredNode>(*rows, query.return_var.var);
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
  return load_returned(*tx, query, keep);
}

// Orders and windows the returned rows, then hands them to the visitor of their kind.
template <class Rows>
Status window_and_visit(Rows& rows, const PreparedTraversal& prepared, const PreparedNodeFind& find,
                        NodeRowsVisitor visit_nodes, EdgeRowsVisitor visit_edges) {
  if (prepared.returns_edges()) {
    auto edges = order_and_window_edge_refs(std::move(rows.rels), *prepared.traversal.link, find.order, find.offset,
                                            find.limit);
    if (!edges) return fail(std::move(edges.error()));
    visit_edges(std::span<const StoredRel* const>(*edges));
    return {};
  }
  auto nodes = order_and_window_node_refs(std::move(rows.nodes), prepared.returned_model(find), find.order,
                                          find.offset, find.limit);
  if (!nodes) return fail(std::move(nodes.error()));
  visit_nodes(std::span<const StoredNode* const>(*nodes));
  return {};
}

template <class Record>
std::vector<const Record*> refs_of(const std::vector<Record>& records) {
  std::vector<const Record*> out;
  out.reserve(records.size());
  for (const Record& record : records) out.push_back(&record);
  return out;
}

}  // namespace

Result<FindResult> execute_traversal_node_find(const SessionModelCatalog& catalog, const InMemoryBackend& backend,
                                               std::string_view model_name, const PreparedNodeFind& find) {
  auto prepared = prepare_traversal(catalog, model_name, find);
  if (!prepared) return fail(std::move(prepared.error()));
  auto rows = run_in_read_transaction(backend, prepared->traversal.query, prepared->keep());
  if (!rows) return fail(std::move(rows.error()));

  if (prepared->returns_edges()) {
    const RuntimeRelModel& link = *prepared->traversal.link;
    auto edges = order_and_window_edges(std::move(rows->rels), link, find.order, find.offset, find.limit);
    if (!edges) return fail(std::move(edges.error()));
    return FindResult(FindResultEdges{link, std::move(*edges)});
  }
  const RuntimeNodeModel& model = prepared->returned_model(find);
  auto nodes = order_and_window_nodes(std::move(rows->nodes), model, find.order, find.offset, find.limit);
  if (!nodes) return fail(std::move(nodes.error()));
  return FindResult(FindResultNodes{model, std::move(*nodes)});
}

Status visit_traversal_node_find(const SessionModelCatalog& catalog, const InMemoryBackend& backend,
                                 std::string_view model_name, const PreparedNodeFind& find,
                                 NodeRowsVisitor visit_nodes, EdgeRowsVisitor visit_edges) {
  auto prepared = prepare_traversal(catalog, model_name, find);
  if (!prepared) return fail(std::move(prepared.error()));
  const PathFilters keep = prepared->keep();
  auto tx = backend.begin();
  if (!tx) return fail(std::move(tx.error()));
  auto in_place = visit_graph_query_in_place(
      *tx, prepared->traversal.query, [&keep](const StoredPath& path) { return keep(path); },
      [&](ReturnedRefs& refs) { return window_and_visit(refs, *prepared, find, visit_nodes, visit_edges); });
  if (in_place) return std::move(*in_place);
  // A transaction with pending writes: the rows are loaded, then visited as copies.
  auto rows = load_returned(*tx, prepared->traversal.query, keep);
  if (!rows) return fail(std::move(rows.error()));
  ReturnedRefs refs{refs_of(rows->nodes), refs_of(rows->rels)};
  return window_and_visit(refs, *prepared, find, visit_nodes, visit_edges);
}

Result<StructuredFindRows> structured_traversal_node_find(const SessionModelCatalog& catalog,
                                                          const InMemoryBackend& backend, std::string_view model_name,
                                                          const PreparedNodeFind& find) {
  auto result = execute_traversal_node_find(catalog, backend, model_name, find);
  if (!result) return fail(std::move(result.error()));
  return to_structured_rows(std::move(*result));
}

}  // namespace kiv
