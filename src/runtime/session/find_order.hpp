#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "backend/storednode.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/find_request.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/catalog/model.hpp"
#include "runtime/session/filter_compile.hpp"

namespace kiv {

// Ordering and paging of a find's rows. Everything here is a pure function over rows
// that the find owns.

// An order field is accepted when it is "id", the model's id field or a declared field.
// Error: "unknown order field '<field>' for model '<model>'".
Status check_node_order_fields(const RuntimeNodeModel& model, const std::vector<OrderItem>& order);

// As above, also accepting "from" and "to".
// Error: "unknown order field '<field>' for link '<link>'".
Status check_link_order_fields(const RuntimeRelModel& link, const std::vector<OrderItem>& order);

// Compares two property values; null stands for a property the row lacks, which sorts
// after every present value. Strings compare by bytes, numbers exactly (compare_numbers),
// booleans false first; any other pair by the display texts of its values.
std::weak_ordering compare_property_values(const GraphValue* a, const GraphValue* b);

// The text by which values of different kinds order: a string with white space in
// double quotes (nothing escaped), any other string itself, every other value its
// compact JSON text.
std::string value_display_text(const GraphValue& value);

// "id" and the model's id field compare node ids; other fields compare property values.
// The first item that does not give equal decides; a descending item is reversed.
std::weak_ordering compare_nodes_by_order(const StoredNode& a, const StoredNode& b, const RuntimeNodeModel& model,
                                          const std::vector<OrderItem>& order);

// "from" and "to" compare endpoint ids, "id" and the link's id field relationship ids.
std::weak_ordering compare_edges_by_order(const StoredRel& a, const StoredRel& b, const RuntimeRelModel& link,
                                          const std::vector<OrderItem>& order);

// Checks the order fields, then sorts the rows stably. On error the rows are untouched.
Status sort_node_rows(std::vector<StoredNode>& rows, const RuntimeNodeModel& model,
                      const std::vector<OrderItem>& order);
Status sort_edge_rows(std::vector<StoredRel>& rows, const RuntimeRelModel& link, const std::vector<OrderItem>& order);

// Checks the order fields (when there are order items), then returns the rows of the
// window [offset, offset + limit) in the order the stable sort of all rows gives,
// followed by the cut; rows with equal keys keep their order. The rows are pointers in
// their find order; only the window's rows are fully ordered.
Result<std::vector<const StoredNode*>> order_and_window_node_refs(std::vector<const StoredNode*> rows,
                                                                  const RuntimeNodeModel& model,
                                                                  const std::vector<OrderItem>& order,
                                                                  std::optional<std::uint64_t> offset,
                                                                  std::optional<std::uint64_t> limit);
Result<std::vector<const StoredRel*>> order_and_window_edge_refs(std::vector<const StoredRel*> rows,
                                                                 const RuntimeRelModel& link,
                                                                 const std::vector<OrderItem>& order,
                                                                 std::optional<std::uint64_t> offset,
                                                                 std::optional<std::uint64_t> limit);

// The same for the rows among `rows` that pass every filter, in one pass: each row is
// tested and its sort keys are looked up once, and with a limit only the best offset +
// limit rows are kept while the rows are read (ties by position), which is the head of
// the stable sort as long as the present values of each order field share one kind
// (strings, numbers or booleans). When they do not, every passing row is sorted stably.
Result<std::vector<const StoredNode*>> filter_order_and_window_node_refs(const std::vector<const StoredNode*>& rows,
                                                                         const std::vector<CompiledFilter>& filters,
                                                                         const RuntimeNodeModel& model,
                                                                         const std::vector<OrderItem>& order,
                                                                         std::optional<std::uint64_t> offset,
                                                                         std::optional<std::uint64_t> limit);
Result<std::vector<const StoredRel*>> filter_order_and_window_edge_refs(const std::vector<const StoredRel*>& rows,
                                                                        const std::vector<CompiledFilter>& filters,
                                                                        const RuntimeRelModel& link,
                                                                        const std::vector<OrderItem>& order,
                                                                        std::optional<std::uint64_t> offset,
                                                                        std::optional<std::uint64_t> limit);

// "name:asc", "age:desc", one per item.
std::vector<std::string> order_items_text(const std::vector<OrderItem>& order);

// The window [offset, offset + limit) of the rows, in order; offset + limit saturates
// instead of wrapping. The kept rows are moved, not copied.
template <class Row>
std::vector<Row> apply_offset_limit(std::vector<Row> rows, std::optional<std::uint64_t> offset,
                                    std::optional<std::uint64_t> limit) {
  const std::uint64_t size = rows.size();
  const std::uint64_t start = offset.value_or(0);
  if (start >= size) return {};
  std::uint64_t end = size;
  if (limit) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t stop = *limit > max - start ? max : start + *limit;
    end = std::min(size, stop);
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(end), rows.end());
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(start));
  return rows;
}

}  // namespace kiv
