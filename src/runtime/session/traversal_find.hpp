#pragma once

#include <string_view>

#include "backend/inmemory/inmemory_backend.hpp"
#include "base/value/backend_error.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/session/find_prepare.hpp"
#include "runtime/session/find_result.hpp"

namespace kiv {

// A node find with traversal steps: compiles the steps against the catalog, runs the
// query in a read transaction of the backend (dropped with its empty change set),
// keeps the paths that pass the root, end and edge filters, returns the root, end node
// or relationship of each passing path once, in the order of its first passing path,
// then sorts and cuts the offset and limit window. The end and edge filters are judged
// on every path, not only on the first path of each returned element, so a person with
// one young and one older friend is found by "knows someone older than 30".
//
// Errors, in order: NotFound for an unknown model; the root filter compilation's; the
// traversal compilation's; the backend's; the end and edge filter compilation's; the
// order field check's. The store and the catalog are never changed.
Result<FindResult> execute_traversal_node_find(const SessionModelCatalog& catalog, const InMemoryBackend& backend,
                                               std::string_view model_name, const PreparedNodeFind& find);

// The same find without copies of the rows: the window's rows are handed to the visitor
// of their kind once, in their order, while the store's lock is held. No visitor is
// called when the find fails.
Status visit_traversal_node_find(const SessionModelCatalog& catalog, const InMemoryBackend& backend,
                                 std::string_view model_name, const PreparedNodeFind& find,
                                 NodeRowsVisitor visit_nodes, EdgeRowsVisitor visit_edges);

// The same, with the model or link dropped from the result.
Result<StructuredFindRows> structured_traversal_node_find(const SessionModelCatalog& catalog,
                                                          const InMemoryBackend& backend, std::string_view model_name,
                                                          const PreparedNodeFind& find);

}  // namespace kiv
