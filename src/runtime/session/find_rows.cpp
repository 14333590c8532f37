#include "runtime/session/find_rows.hpp"

#include "runtime/session/find_order.hpp"

namespace kiv {

const CompiledFilter* choose_node_seek(const std::vector<CompiledFilter>& filters) {
  for (const CompiledFilter& filter : filters) {
    // The property index keys a float by its bits, so 0.0 and -0.0 sit under different
    // keys while the filter holds them equal: a seek on either zero would lose the rows
    // holding the other. Such a filter is left to the row test.
    const bool float_zero = filter.value.is_f64() && filter.value.as_f64() == 0.0;
    if (filter.op == FilterOp::Eq && !float_zero) return &filter;
  }
  return nullptr;
}

namespace {

// Orders and cuts rows the find owns through their pointers, then moves each kept row
// out once.
template <class Row, class Select>
Result<std::vector<Row>> window_owned_rows(std::vector<Row> rows, const std::vector<OrderItem>& order,
                                          std::optional<std::uint64_t> offset, std::optional<std::uint64_t> limit,
                                          Select select) {
  // Without order items and a window the rows stay as they are.
  if (order.empty() && !offset && !limit) return rows;
  std::vector<const Row*> refs;
  refs.reserve(rows.size());
  for (const Row& row : rows) refs.push_back(&row);
  auto picked = select(std::move(refs));
  if (!picked) return fail(std::move(picked.error()));
  std::vector<Row> window;
  window.reserve(picked->size());
  for (const Row* row : *picked) window.push_back(std::move(rows[static_cast<std::size_t>(row - rows.data())]));
  return window;
}

}  // namespace

Result<std::vector<StoredNode>> order_and_window_nodes(std::vector<StoredNode> rows, const RuntimeNodeModel& model,
                                                       const std::vector<OrderItem>& order,
                                                       std::optional<std::uint64_t> offset,
                                                       std::optional<std::uint64_t> limit) {
  return window_owned_rows(std::move(rows), order, offset, limit, [&](std::vector<const StoredNode*> refs) {
    return order_and_window_node_refs(std::move(refs), model, order, offset, limit);
  });
}

Result<std::vector<StoredRel>> order_and_window_edges(std::vector<StoredRel> rows, const RuntimeRelModel& link,
                                                      const std::vector<OrderItem>& order,
                                                      std::optional<std::uint64_t> offset,
                                                      std::optional<std::uint64_t> limit) {
  return window_owned_rows(std::move(rows), order, offset, limit, [&](std::vector<const StoredRel*> refs) {
    return order_and_window_edge_refs(std::move(refs), link, order, offset, limit);
  });
}

Result<std::vector<StoredNode>> finish_simple_node_find(std::vector<StoredNode> candidates,
                                                        const std::vector<CompiledFilter>& filters,
                                                        const RuntimeNodeModel& model, const PreparedNodeFind& find) {
  retain_matching_rows(candidates, filters);
  return order_and_window_nodes(std::move(candidates), model, find.order, find.offset, find.limit);
}

Result<std::vector<StoredRel>> finish_edge_find(std::vector<StoredRel> candidates,
                                                const std::vector<CompiledFilter>& filters, const RuntimeRelModel& link,
                                                const PreparedEdgeFind& find) {
  retain_matching_rows(candidates, filters);
  return order_and_window_edges(std::move(candidates), link, find.order, find.offset, find.limit);
}

}  // namespace kiv
