/*
 * Answers an ordered, limited find by walking the label-property index instead of sorting rows.
 * Cheap refusals come first, then the test that the index covers the label, then the walk, which
 * filters and counts as it goes. A refusal is nullopt; an empty vector is a real answer, a window
 * without rows.
 */
#include "runtime/session/index_ordered_find.hpp"

#include <limits>

#include "backend/inmemory/index_walk.hpp"
#include "backend/inmemory/store_indexes.hpp"

namespace kiv {

std::optional<std::vector<const StoredNode*>> index_ordered_window(const LockedStore& locked,
                                                                    const RuntimeNodeModel& model,
                                                                    const std::vector<CompiledFilter>& filters,
                                                                    const std::vector<OrderItem>& order,
                                                                    std::optional<std::uint64_t> offset,
                                                                    std::optional<std::uint64_t> limit) {
  GraphStore& store = locked.store();
  if (!limit || order.size() != 1) return std::nullopt;
  const OrderItem& item = order.front();
  if (item.field == "id" || item.field == model.id_field_name) return std::nullopt;
  if (store.property_indexes_stale()) rebuild_property_indexes(store);

  const LabelPropertyRange range = label_property_range(store, model.label, item.field);
  const bool ordered_family =
      range.family == KeyFamily::Bool || range.family == KeyFamily::Integer || range.family == KeyFamily::String;
  if (!ordered_family || range.ids != label_node_count(store, model.label)) return std::nullopt;

  const std::uint64_t start = offset.value_or(0);
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The sum saturates instead of wrapping: offset 5 with the largest 64-bit limit ends at that
  // largest value, not at 4.
  const std::uint64_t end = *limit > max - start ? max : start + *limit;
  std::vector<const StoredNode*> window;
  // The walk tests the end only after taking a match, so limit 0 without an offset would otherwise
  // give one row.
  if (end == 0) return window;
  std::uint64_t passed = 0;
  bool consistent = true;
  walk_label_property(store, model.label, item.field, item.descending, [&](NodeId id) {
    const StoredNode* node = find_stored_node(store, id);
    if (node == nullptr || !node->labels.contains(model.label)) {
      consistent = false;
      return false;
    }
    if (!row_matches_filters(node->props, filters)) return true;
    // With offset 2 and limit 3 the end is 5: two matches are only counted, the next three are
    // kept, and the fifth match stops the walk.
    if (passed++ >= start) window.push_back(node);
    return passed < end;
  });
  if (!consistent) return std::nullopt;
  return window;
}

}  // namespace kiv
