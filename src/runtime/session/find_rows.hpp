#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "backend/storednode.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/find_request.hpp"
#include "runtime/catalog/model.hpp"
#include "runtime/session/filter_compile.hpp"
#include "runtime/session/find_prepare.hpp"

namespace kiv {

// The store-free tail of a find: what happens to the candidate rows once they have been
// copied out of the store (filter, sort, window). The store side fetches the candidates
// and hands them over here.

// The seek of a node find: its first Eq filter, in filter order, or null when none is Eq.
// An Eq on a float zero is passed over: the index tells 0.0 from -0.0, the filter does
// not.
const CompiledFilter* choose_node_seek(const std::vector<CompiledFilter>& filters);

// Keeps, in order, the rows whose props pass every filter; kept rows are moved.
template <class Row>
void retain_matching_rows(std::vector<Row>& rows, const std::vector<CompiledFilter>& filters) {
  if (filters.empty()) return;
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](const Row& row) { return !row_matches_filters(row.props, filters); }),
             rows.end());
}

// Sorts the rows by the order items when there are any (the fields are checked against
// the model first, also when there are no rows), then cuts the offset and limit window.
Result<std::vector<StoredNode>> order_and_window_nodes(std::vector<StoredNode> rows, const RuntimeNodeModel& model,
                                                       const std::vector<OrderItem>& order,
                                                       std::optional<std::uint64_t> offset,
                                                       std::optional<std::uint64_t> limit);
Result<std::vector<StoredRel>> order_and_window_edges(std::vector<StoredRel> rows, const RuntimeRelModel& link,
                                                      const std::vector<OrderItem>& order,
                                                      std::optional<std::uint64_t> offset,
                                                      std::optional<std::uint64_t> limit);

// A node find without traversal steps, from its candidates (copies in ascending id
// order) on: keep the rows that pass every compiled filter (the seek's included), sort,
// cut the window.
Result<std::vector<StoredNode>> finish_simple_node_find(std::vector<StoredNode> candidates,
                                                        const std::vector<CompiledFilter>& filters,
                                                        const RuntimeNodeModel& model, const PreparedNodeFind& find);

// An edge find from its candidates on, as above.
Result<std::vector<StoredRel>> finish_edge_find(std::vector<StoredRel> candidates,
                                                const std::vector<CompiledFilter>& filters, const RuntimeRelModel& link,
                                                const PreparedEdgeFind& find);

}  // namespace kiv
