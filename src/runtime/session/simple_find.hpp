#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "backend/storednode.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/find_request.hpp"
#include "base/value/function_ref.hpp"
#include "runtime/session/find_prepare.hpp"
#include "runtime/session/find_result.hpp"
#include "runtime/session/runtime_session.hpp"

namespace kiv {

// The finds that need no traversal: a node find without traversal steps and every edge
// find. Both read the store directly, without a transaction: the candidates are
// filtered, sorted and windowed in place under one holding of the store's lock, and only
// the rows of the window are copied out. Nothing is ever written.
//
// An ordered, limited node find over the whole label may instead walk the
// label-property index in the order of its order field, where that order is provably
// the sort's (see index_ordered_find.hpp); it gives the same window.
//
// Order of the checks: a missing model or link is NotFound; the filters are compiled
// against its fields before the store is read; the order fields are checked after the
// fetch and the filtering, also when no row is left.

// A node find without traversal steps. With an id anchor the only candidate is the node
// of that id when it carries the model's label; otherwise the first Eq filter seeks the
// node property index, and without one every node of the label is read. The rows come
// in ascending id order unless the find orders them.
Result<std::vector<StoredNode>> execute_simple_node_find(const RuntimeSession& session, std::string_view model_name,
                                                         const PreparedNodeFind& find);

// The same find without copies: the rows of the window are handed to `visit` once, in
// their order, while the store's lock is held; the pointers must not outlive the call.
// `visit` is not called when the find fails.
Status visit_simple_node_find(const RuntimeSession& session, std::string_view model_name,
                              const PreparedNodeFind& find, NodeRowsVisitor visit);

// An edge find: relationships of the link's type, narrowed by the id, from and to
// anchors (each given one must match), then filtered, sorted and windowed. The endpoint
// anchors are compared with the relationship's end ids only.
Result<std::vector<StoredRel>> execute_edge_find(const RuntimeSession& session, std::string_view link_name,
                                                 const PreparedEdgeFind& find);

// The same find without copies, as visit_simple_node_find.
Status visit_edge_find(const RuntimeSession& session, std::string_view link_name, const PreparedEdgeFind& find,
                       EdgeRowsVisitor visit);

// Prepares the request and runs it as an edge find on the request's link.
Result<std::vector<StoredRel>> run_edge_find(const RuntimeSession& session, EdgeFindRequest request);

// The dispatcher's edge find: the link name as the request gave it, with the rows.
Result<FoundEdgeRows> dispatch_edge_find(const RuntimeSession& session, EdgeFindRequest request);

// The same with the relationships handed, read in place under the store's lock, to
// `visit` instead of copied. The request is only read, so that the caller can name its
// reply with the link name without a copy.
Status visit_dispatched_edge_find(const RuntimeSession& session, const EdgeFindRequest& request,
                                  EdgeRowsVisitor visit);

}  // namespace kiv
