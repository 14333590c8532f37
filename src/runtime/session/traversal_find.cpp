#include "runtime/session/traversal_find.hpp"

#include <cstdint>
#include <memory>
#include <string>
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
// on the last end node and the edge filters on the last relationship.
struct PathFilters {
  const std::vector<CompiledFilter>& root;
  const std::vector<CompiledFilter>& end;
  const std::vector<CompiledFilter>& edge;
};

// The filters as a judge of paths. They read the root, the last relationship and the
// node it reaches only, so the walk may skip paths that could keep no new row; an empty
// part passes every path.
PathEndsJudge ends_judge(const PathFilters& keep) {
  PathEndsJudge judge;
  if (!keep.root.empty())
    judge.root = [&keep](const StoredNode& root) { return row_matches_filters(root.props, keep.root); };
  if (!keep.end.empty() || !keep.edge.empty()) {
    judge.last = [&keep](const StoredRel& rel, const StoredNode& end) {
      return row_matches_filters(end.props, keep.end) && row_matches_filters(rel.props, keep.edge);
    };
  }
  return judge;
}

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

// The compiled steps of the last traversal find on a thread, kept for the next one: a
// find with the same root model, steps and return mode against the same state of the
// same catalog (its stamp) compiles to the same query but for the root's id and
// filters, so it reuses the query and sets only those. The models it points to are
// read only while the stamp matches, that is while the catalog still holds them.
struct KeptTraversal {
  std::uint64_t catalog_stamp = 0;  // no catalog has stamp 0
  std::string model_name;
  std::vector<ViaStep> via;
  ReturnMode return_mode = ReturnMode::End;
  const RuntimeNodeModel* root_model = nullptr;
  CompiledTraversal traversal;

  bool serves(const SessionModelCatalog& catalog, std::string_view model, const PreparedNodeFind& find) const {
    return catalog_stamp == catalog.stamp() && return_mode == find.return_mode && model_name == model &&
           via == find.via;
  }
};

// The thread's kept traversal for the length of one find. A find that starts while
// another holds it (a nested find) compiles into an entry of its own, and the first
// entry given back is the one kept.
class TraversalLease {
 public:
  TraversalLease() : kept_(idle() ? std::move(idle()) : std::make_unique<KeptTraversal>()) {}
  TraversalLease(TraversalLease&&) noexcept = default;
  TraversalLease& operator=(TraversalLease&&) = delete;
  TraversalLease(const TraversalLease&) = delete;
  TraversalLease& operator=(const TraversalLease&) = delete;
  ~TraversalLease() {
    if (kept_ && !idle()) idle() = std::move(kept_);
  }
  KeptTraversal& operator*() const { return *kept_; }
  KeptTraversal* operator->() const { return kept_.get(); }

 private:
  static std::unique_ptr<KeptTraversal>& idle() {
    thread_local std::unique_ptr<KeptTraversal> kept;
    return kept;
  }
  std::unique_ptr<KeptTraversal> kept_;
};

// A traversal find compiled against the catalog, with the filters every path is judged
// by. The models point into the catalog.
struct PreparedTraversal {
  TraversalLease compiled;
  std::vector<CompiledFilter> root_filters;
  std::vector<CompiledFilter> end_filters;
  std::vector<CompiledFilter> edge_filters;

  const CompiledTraversal& traversal() const { return compiled->traversal; }
  PathFilters keep() const { return {root_filters, end_filters, edge_filters}; }
  // The model of the returned nodes.
  const RuntimeNodeModel& returned_model(const PreparedNodeFind& find) const {
    return find.return_mode == ReturnMode::Root ? *compiled->root_model : *traversal().end_model;
  }
  bool returns_edges() const { return traversal().query.return_var.kind == VarKind::Rel; }
};

// The end and edge filters are compiled before the query runs because every path is
// judged by them before duplicates are dropped. Reading and committing a read
// transaction of the in-memory store cannot fail, so no error is reported earlier than
// it would be after the run. A kept compilation is reused only after the root filters
// compiled, so the errors come in the same order either way.
Result<PreparedTraversal> prepare_traversal(const SessionModelCatalog& catalog, std::string_view model_name,
                                            const PreparedNodeFind& find) {
  const RuntimeNodeModel* root_model = find_node_model(catalog, model_name);
  if (root_model == nullptr) return fail(BackendError::not_found());
  auto root_filters = compile_node_filters(find.filters, *root_model);
  if (!root_filters) return fail(std::move(root_filters.error()));
  TraversalLease lease;
  KeptTraversal& kept = *lease;
  if (kept.serves(catalog, model_name, find)) {
    // Only the root's id and filters differ from the kept query.
    auto& root = std::get<NodeMatch>(kept.traversal.query.clauses.front());
    root.id = find.id;
    root.filters.clear();
    for (const CompiledFilter& filter : *root_filters) root.filters.push_back({filter.field, filter.value, filter.op});
  } else {
    auto traversal = compile_traversal(catalog, *root_model, find);
    if (!traversal) return fail(std::move(traversal.error()));
    kept.traversal = std::move(*traversal);
    kept.root_model = root_model;
    kept.model_name.assign(model_name);
    kept.via = find.via;
    kept.return_mode = find.return_mode;
    kept.catalog_stamp = catalog.stamp();
  }
  auto end_filters = compile_node_filters(find.end_filters, *kept.traversal.end_model);
  if (!end_filters) return fail(std::move(end_filters.error()));
  auto edge_filters = compile_link_filters(find.edge_filters, *kept.traversal.link);
  if (!edge_filters) return fail(std::move(edge_filters.error()));
  return PreparedTraversal{std::move(lease), std::move(*root_filters), std::move(*end_filters),
                           std::move(*edge_filters)};
}

// The returned element of each kept row, loaded through the transaction: the road of a
// transaction with pending writes, which the in-place walk does not serve.
Result<ReturnedRecords> load_returned(const InMemoryTx& tx, const GraphQuery& query, const PathFilters& keep) {
  auto rows = execute_graph_query_filtered_by_ends(tx, query, ends_judge(keep));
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
  if (auto in_place = execute_graph_query_by_ends(*tx, query, ends_judge(keep)))
    return std::move(*in_place);
  return load_returned(*tx, query, keep);
}

// Orders and windows the returned rows, then hands them to the visitor of their kind.
template <class Rows>
Status window_and_visit(Rows& rows, const PreparedTraversal& prepared, const PreparedNodeFind& find,
                        NodeRowsVisitor visit_nodes, EdgeRowsVisitor visit_edges) {
  // Without an order or a window the rows are visited where the walk kept them.
  if (find.order.empty() && !find.offset && !find.limit) {
    if (prepared.returns_edges())
      visit_edges(std::span<const StoredRel* const>(rows.rels));
    else
      visit_nodes(std::span<const StoredNode* const>(rows.nodes));
    return {};
  }
  if (prepared.returns_edges()) {
    auto edges = order_and_window_edge_refs(std::move(rows.rels), *prepared.traversal().link, find.order, find.offset,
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
  auto rows = run_in_read_transaction(backend, prepared->traversal().query, prepared->keep());
  if (!rows) return fail(std::move(rows.error()));

  if (prepared->returns_edges()) {
    const RuntimeRelModel& link = *prepared->traversal().link;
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
  auto in_place = visit_graph_query_by_ends(
      *tx, prepared->traversal().query, ends_judge(keep),
      [&](ReturnedRefs& refs) { return window_and_visit(refs, *prepared, find, visit_nodes, visit_edges); });
  if (in_place) return std::move(*in_place);
  // A transaction with pending writes: the rows are loaded, then visited as copies.
  auto rows = load_returned(*tx, prepared->traversal().query, keep);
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
