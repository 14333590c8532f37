/*
 * Orders a find's rows and cuts out the requested window. An entry point that returns a Result or
 * Status checks the order fields, resolves the order items to key kinds and hands the rows to a
 * template shared by nodes and links. The sort_* functions rearrange rows in place, while the
 * *_refs functions work on pointers and read sort keys from a flat array filled once per row. The
 * filtering variants keep a bounded heap while reading and fall back to order_window when there is
 * no order, the window is unlimited or large, or the kinds are mixed. Every route ranks properties
 * with compare_property_values and reverses with apply_direction, so they agree on the order.
 */
#include "runtime/session/find_order.hpp"

#include <algorithm>
#include <limits>

#include "base/json/json_writer.hpp"
#include "base/value/number_compare.hpp"
#include "base/value/text_grammar.hpp"
#include "runtime/session/stable_merge_sort.hpp"

namespace kiv {
namespace {

// What an order item compares, resolved once per sort instead of once per comparison.
enum class SortKey { Id, From, To, Property };

struct ResolvedItem {
  SortKey key;
  // Points into the caller's OrderItem, so the order vector must outlive the resolved items and
  // stay unchanged meanwhile.
  const std::string* field;  // the property name for SortKey::Property
  bool descending;
};

bool declares_field(const std::vector<RuntimeField>& fields, const std::string& name) {
  return std::any_of(fields.begin(), fields.end(), [&](const RuntimeField& f) { return f.name == name; });
}

// Does no validation: a name that is not an id name becomes a Property key, whether declared or
// not. Callers that must reject unknown names run check_node_order_fields first.
std::vector<ResolvedItem> resolve_node_order(const RuntimeNodeModel& model, const std::vector<OrderItem>& order) {
  std::vector<ResolvedItem> items;
  items.reserve(order.size());
  for (const OrderItem& item : order) {
    const bool is_id = item.field == "id" || item.field == model.id_field_name;
    items.push_back({is_id ? SortKey::Id : SortKey::Property, &item.field, item.descending});
  }
  return items;
}

std::vector<ResolvedItem> resolve_edge_order(const RuntimeRelModel& link, const std::vector<OrderItem>& order) {
  std::vector<ResolvedItem> items;
  items.reserve(order.size());
  for (const OrderItem& item : order) {
    SortKey key = SortKey::Property;
    // The three fixed names are tested before the link's own id field name, so a link whose id
    // field is called "from" still orders by its start id under that name.
    if (item.field == "from")
      key = SortKey::From;
    else if (item.field == "id")
      key = SortKey::Id;
    else if (item.field == "to")
      key = SortKey::To;
    else if (item.field == link.id_field_name)
      key = SortKey::Id;
    items.push_back({key, &item.field, item.descending});
  }
  return items;
}

// The result points into the props and stays valid only while the row is neither changed nor
// moved.
const GraphValue* lookup(const Props& props, const std::string& field) {
  auto it = props.find(field);
  return it == props.end() ? nullptr : &it->second;
}

// The reversal covers absent properties too. If a lacks the field and b has 30, the ascending
// result is greater and a comes last; descending turns it into less and a comes first. Equivalent
// is left alone, so ties keep their find order in both directions.
std::weak_ordering apply_direction(std::weak_ordering ord, bool descending) {
  if (!descending) return ord;
  if (ord < 0) return std::weak_ordering::greater;
  if (ord > 0) return std::weak_ordering::less;
  return ord;
}

// Items are tried in order and the first difference decides. With no items every pair is
// equivalent, which leaves a stable sort's input as it was.
std::weak_ordering compare_nodes(const StoredNode& a, const StoredNode& b, const std::vector<ResolvedItem>& items) {
  for (const ResolvedItem& item : items) {
    std::weak_ordering ord = item.key == SortKey::Id
                                 ? std::weak_ordering(a.id <=> b.id)
                                 : compare_property_values(lookup(a.props, *item.field), lookup(b.props, *item.field));
    ord = apply_direction(ord, item.descending);
    if (ord != 0) return ord;
  }
  return std::weak_ordering::equivalent;
}

// The link counterpart of compare_nodes, with the two endpoint ids as further keys.
std::weak_ordering compare_edges(const StoredRel& a, const StoredRel& b, const std::vector<ResolvedItem>& items) {
  for (const ResolvedItem& item : items) {
    std::weak_ordering ord = std::weak_ordering::equivalent;
    switch (item.key) {
      case SortKey::Id:
        ord = a.id <=> b.id;
        break;
      case SortKey::From:
        ord = a.from <=> b.from;
        break;
      case SortKey::To:
        ord = a.to <=> b.to;
        break;
      case SortKey::Property:
        ord = compare_property_values(lookup(a.props, *item.field), lookup(b.props, *item.field));
        break;
    }
    ord = apply_direction(ord, item.descending);
    if (ord != 0) return ord;
  }
  return std::weak_ordering::equivalent;
}

// Sorts an index permutation with the row comparator, then moves the rows into that
// order once: comparisons read the rows in place and each row moves only once.
template <class Row, class Compare>
void sort_rows(std::vector<Row>& rows, Compare compare) {
  if (rows.size() < 2) return;
  std::vector<std::size_t> positions(rows.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  // The comparator reads rows through their indexes, so no row may move until the permutation is
  // final. Rows C, A, B give the positions 1, 2, 0.
  stable_merge_sort(positions, [&](std::size_t x, std::size_t y) { return compare(rows[x], rows[y]) < 0; });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  // Each index occurs once in the permutation, so no row is read after it has been moved from.
  for (std::size_t position : positions) sorted.push_back(std::move(rows[position]));
  rows = std::move(sorted);
}

// One row's sort key for one order item, looked up once per row: an id for the id,
// start and end items, the property (null when absent) otherwise.
struct RowKey {
  // Which of the two fields counts is decided by the item's SortKey, not by the key itself; a null
  // value under an id item does not mean an absent property.
  std::int64_t id = 0;
  const GraphValue* value = nullptr;
};

// The property pointer refers into the stored row, so the rows must stay in place while their keys
// are in use.
RowKey node_key(const StoredNode& row, const ResolvedItem& item) {
  if (item.key == SortKey::Id) return {row.id, nullptr};
  return {0, lookup(row.props, *item.field)};
}

RowKey edge_key(const StoredRel& row, const ResolvedItem& item) {
  switch (item.key) {
    case SortKey::Id:
      return {row.id, nullptr};
    case SortKey::From:
      return {row.from, nullptr};
    case SortKey::To:
      return {row.to, nullptr};
    case SortKey::Property:
      // A property key leaves the switch and shares the final return, which also gives the
      // function a result on every path.
      break;
  }
  return {0, lookup(row.props, *item.field)};
}

// The kind class by which present values compare among themselves; Other for every
// kind that compares by display text.
enum class KeyClass { None, String, Number, Bool, Other };

// The classes mirror the same-kind branches of compare_property_values. A kind given its own
// branch there needs its own class here, or it keeps taking the full sort.
KeyClass key_class(const GraphValue& value) {
  if (value.is_string()) return KeyClass::String;
  if (value.is_number()) return KeyClass::Number;
  if (value.is_bool()) return KeyClass::Bool;
  return KeyClass::Other;
}

// True when every property item's present values share one kind class of their own
// (strings, numbers or booleans): the comparison is then a strict weak order, under
// which a partial selection gives exactly the head of the stable sort.
bool consistent_keys(const std::vector<RowKey>& keys, const std::vector<ResolvedItem>& items) {
  // Keys lie row after row, so item j of row r is at r * width + j. With two items, the second
  // column is read at 1, 3, 5 and so on.
  const std::size_t width = items.size();
  for (std::size_t j = 0; j < width; ++j) {
    if (items[j].key != SortKey::Property) continue;
    KeyClass seen = KeyClass::None;
    for (std::size_t at = j; at < keys.size(); at += width) {
      // An absent property ranks after every present value whatever its kind, so it cannot upset
      // the order.
      if (keys[at].value == nullptr) continue;
      const KeyClass kind = key_class(*keys[at].value);
      // Mixed kinds can form a cycle: 9 is below 10 as a number, 10 is below the string "5" as
      // text, and "5" is below 9 as text. Other also answers false, even when it is the only class
      // in the column.
      if (kind == KeyClass::Other || (seen != KeyClass::None && kind != seen)) return false;
      seen = kind;
    }
  }
  return true;
}

// Orders `rows` (pointers, in their find order) by the items and keeps the window
// [offset, offset + limit). Keys are looked up once per row. Without a limit, or when
// the kinds of the keys are mixed, every row is sorted by the stable merge sort; else
// only the first offset + limit rows are selected, ties broken by position, which is
// the same head the stable sort gives.
template <class Row, class KeyOf>
std::vector<const Row*> order_window(std::vector<const Row*> rows, const std::vector<ResolvedItem>& items,
                                     KeyOf key_of, std::optional<std::uint64_t> offset,
                                     std::optional<std::uint64_t> limit) {
  const std::uint64_t size = rows.size();
  const std::uint64_t start = offset.value_or(0);
  // An offset at or past the end leaves an empty window, and returning here keeps end - start from
  // wrapping below.
  if (start >= size) return {};
  std::uint64_t end = size;
  if (limit) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The sum is capped before it can wrap, then cut to the row count. Five rows with offset 1 and
    // limit 2 give an end of 3; a huge limit gives 5.
    end = std::min(size, *limit > max - start ? max : start + *limit);
  }
  if (!items.empty() && size > 1) {
    const std::size_t width = items.size();
    std::vector<RowKey> keys;
    keys.reserve(rows.size() * width);
    // This loop order produces the row-by-row layout that consistent_keys and the comparator index
    // into.
    for (const Row* row : rows)
      for (const ResolvedItem& item : items) keys.push_back(key_of(*row, item));
    const auto compare = [&](std::size_t x, std::size_t y) {
      const RowKey* a = &keys[x * width];
      const RowKey* b = &keys[y * width];
      for (std::size_t j = 0; j < width; ++j) {
        std::weak_ordering ord = items[j].key == SortKey::Property ? compare_property_values(a[j].value, b[j].value)
                                                                   : std::weak_ordering(a[j].id <=> b[j].id);
        ord = apply_direction(ord, items[j].descending);
        if (ord != 0) return ord;
      }
      return std::weak_ordering::equivalent;
    };
    std::vector<std::size_t> positions(rows.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
    // When the window reaches the last row, everything has to be ordered anyway, so partial
    // selection is tried only for a shorter head.
    if (end < size && consistent_keys(keys, items)) {
      const auto before = [&](std::size_t x, std::size_t y) {
        const std::weak_ordering ord = compare(x, y);
        // std::partial_sort is not stable. Comparing positions on a tie makes the order total and
        // restores the find order among equal rows.
        return ord < 0 || (ord == 0 && x < y);
      };
      // The rows before the offset must be selected as well, since they determine which rows fall
      // inside the window; they are dropped when the window is copied.
      std::partial_sort(positions.begin(), positions.begin() + static_cast<std::ptrdiff_t>(end), positions.end(),
                        before);
    } else {
      stable_merge_sort(positions, [&](std::size_t x, std::size_t y) { return compare(x, y) < 0; });
    }
    std::vector<const Row*> window;
    window.reserve(end - start);
    for (std::uint64_t i = start; i < end; ++i) window.push_back(rows[positions[i]]);
    return window;
  }
  // Without order items, or with a single row, only the cut remains. The tail goes first because
  // erasing the front would shift the index that end refers to.
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(end), rows.end());
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(start));
  return rows;
}

// The largest window kept while the rows are read; a larger one is cut from the sorted
// rows.
constexpr std::uint64_t kMaxBoundedWindow = 4096;

// `order_window` of the rows that pass every filter, in one pass over them (see
// filter_order_and_window_node_refs).
template <class Row, class KeyOf>
std::vector<const Row*> filter_order_window(const std::vector<const Row*>& rows,
                                            const std::vector<CompiledFilter>& filters,
                                            const std::vector<ResolvedItem>& items, KeyOf key_of,
                                            std::optional<std::uint64_t> offset, std::optional<std::uint64_t> limit) {
  std::vector<const Row*> kept;
  const auto passes = [&](const Row* row) { return filters.empty() || row_matches_filters(row->props, filters); };
  const std::uint64_t start = offset.value_or(0);
  std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
  // At this point end still holds the largest value, so it serves as the cap. Offset 20 and limit
  // 10 give 30, the number of leading rows needed.
  if (limit) end = *limit > end - start ? end : start + *limit;
  // Without a limit end stays at the maximum, so that case also takes this route. Offset 4090 with
  // limit 10 needs 4100 rows and exceeds the bound too.
  if (items.empty() || end > kMaxBoundedWindow) {
    for (const Row* row : rows)
      if (passes(row)) kept.push_back(row);
    return order_window(std::move(kept), items, key_of, offset, limit);
  }
  // Offset and limit both zero would leave a heap of no entries, and the replacement step below
  // reads heap.front().
  if (end == 0) return {};

  const std::size_t width = items.size();
  const auto window_size = static_cast<std::size_t>(end);
  // The best rows so far, the worst of them on top of the heap; each entry's keys sit in
  // its slot of `pool`.
  struct Entry {
    // Index into `kept`, which doubles as the tie-breaker because rows are appended there in find
    // order.
    std::size_t position;
    std::size_t slot;
  };
  std::vector<Entry> heap;
  heap.reserve(window_size);
  // Sized once for the whole window; slots are reused and never grow beyond window_size.
  std::vector<RowKey> pool(window_size * width);
  // Holds the keys of the row being read, so that it can be compared with the worst kept row
  // before anything is overwritten.
  std::vector<RowKey> current(width);
  std::vector<KeyClass> seen(width, KeyClass::None);
  bool mixed = false;

  // Gives the same order as the comparator in order_window, but takes key pointers because one
  // side may still be in `current` rather than in the pool.
  const auto compare_keys = [&](const RowKey* a, const RowKey* b) {
    for (std::size_t j = 0; j < width; ++j) {
      std::weak_ordering ord = items[j].key == SortKey::Property ? compare_property_values(a[j].value, b[j].value)
                                                                 : std::weak_ordering(a[j].id <=> b[j].id);
      ord = apply_direction(ord, items[j].descending);
      if (ord != 0) return ord;
    }
    return std::weak_ordering::equivalent;
  };
  // Strict order of the rows: by their keys, then by position.
  const auto before = [&](const RowKey* a, std::size_t a_position, const RowKey* b, std::size_t b_position) {
    const std::weak_ordering ord = compare_keys(a, b);
    return ord < 0 || (ord == 0 && a_position < b_position);
  };
  // The standard heap functions put the greatest element in front; under this order that is the
  // row that sorts last.
  const auto heap_less = [&](const Entry& a, const Entry& b) {
    return before(&pool[a.slot * width], a.position, &pool[b.slot * width], b.position);
  };

  for (const Row* row : rows) {
    if (!passes(row)) continue;
    const std::size_t position = kept.size();
    // Rows that never enter the heap are recorded as well, because the fallback for mixed kinds
    // needs every passing row.
    kept.push_back(row);
    // Once the kinds are mixed the heap is of no use, but the loop goes on to filter and collect
    // the remaining rows.
    if (mixed) continue;
    for (std::size_t j = 0; j < width; ++j) {
      current[j] = key_of(*row, items[j]);
      if (items[j].key != SortKey::Property || current[j].value == nullptr) continue;
      const KeyClass kind = key_class(*current[j].value);
      // Kinds are checked for each passing row, not just those in the heap, because a row outside
      // the window can still break the strict order.
      if (kind == KeyClass::Other || (seen[j] != KeyClass::None && kind != seen[j])) mixed = true;
      seen[j] = kind;
    }
    if (mixed) continue;
    // While there is room, the entries take the slots 0, 1, 2 and so on in turn.
    if (heap.size() < window_size) {
      const std::size_t slot = heap.size();
      std::copy(current.begin(), current.end(), pool.begin() + static_cast<std::ptrdiff_t>(slot * width));
      heap.push_back({position, slot});
      std::push_heap(heap.begin(), heap.end(), heap_less);
    } else if (before(current.data(), position, &pool[heap.front().slot * width], heap.front().position)) {
      // Moves the worst entry to the back so its slot can be reused. For an ascending window of 2
      // over 5, 9, 3, the heap holds 5 and 9; 3 sorts before 9, takes its slot, and the result is
      // 3, 5.
      std::pop_heap(heap.begin(), heap.end(), heap_less);
      const std::size_t slot = heap.back().slot;
      // The slot may be overwritten only after pop_heap, which still compares the old keys through
      // heap_less.
      std::copy(current.begin(), current.end(), pool.begin() + static_cast<std::ptrdiff_t>(slot * width));
      heap.back() = {position, slot};
      std::push_heap(heap.begin(), heap.end(), heap_less);
    }
  }
  // Mixed kinds do not order strictly: every passing row is sorted as before.
  if (mixed) return order_window(std::move(kept), items, key_of, offset, limit);
  // Leaves the entries ascending, from the first row of the order to the last.
  std::sort_heap(heap.begin(), heap.end(), heap_less);
  std::vector<const Row*> window;
  // If no more than `start` rows passed the filters, the loop never runs and the window is empty.
  for (std::size_t i = static_cast<std::size_t>(start); i < heap.size(); ++i) window.push_back(kept[heap[i].position]);
  return window;
}

}  // namespace

Result<std::vector<const StoredNode*>> filter_order_and_window_node_refs(const std::vector<const StoredNode*>& rows,
                                                                         const std::vector<CompiledFilter>& filters,
                                                                         const RuntimeNodeModel& model,
                                                                         const std::vector<OrderItem>& order,
                                                                         std::optional<std::uint64_t> offset,
                                                                         std::optional<std::uint64_t> limit) {
  // An unknown order field fails the call before a row is filtered, even when `rows` is empty.
  if (auto status = check_node_order_fields(model, order); !status) return fail(std::move(status.error()));
  return filter_order_window(rows, filters, resolve_node_order(model, order), node_key, offset, limit);
}

Result<std::vector<const StoredRel*>> filter_order_and_window_edge_refs(const std::vector<const StoredRel*>& rows,
                                                                        const std::vector<CompiledFilter>& filters,
                                                                        const RuntimeRelModel& link,
                                                                        const std::vector<OrderItem>& order,
                                                                        std::optional<std::uint64_t> offset,
                                                                        std::optional<std::uint64_t> limit) {
  if (auto status = check_link_order_fields(link, order); !status) return fail(std::move(status.error()));
  return filter_order_window(rows, filters, resolve_edge_order(link, order), edge_key, offset, limit);
}

Result<std::vector<const StoredNode*>> order_and_window_node_refs(std::vector<const StoredNode*> rows,
                                                                  const RuntimeNodeModel& model,
                                                                  const std::vector<OrderItem>& order,
                                                                  std::optional<std::uint64_t> offset,
                                                                  std::optional<std::uint64_t> limit) {
  if (auto status = check_node_order_fields(model, order); !status) return fail(std::move(status.error()));
  // The resolved items point into `order`, which the caller keeps alive for the whole call, and
  // the returned pointers refer to the caller's rows.
  return order_window(std::move(rows), resolve_node_order(model, order), node_key, offset, limit);
}

Result<std::vector<const StoredRel*>> order_and_window_edge_refs(std::vector<const StoredRel*> rows,
                                                                 const RuntimeRelModel& link,
                                                                 const std::vector<OrderItem>& order,
                                                                 std::optional<std::uint64_t> offset,
                                                                 std::optional<std::uint64_t> limit) {
  if (auto status = check_link_order_fields(link, order); !status) return fail(std::move(status.error()));
  return order_window(std::move(rows), resolve_edge_order(link, order), edge_key, offset, limit);
}

// Reports the first unknown field in item order; an empty order passes.
Status check_node_order_fields(const RuntimeNodeModel& model, const std::vector<OrderItem>& order) {
  for (const OrderItem& item : order) {
    if (item.field == "id" || item.field == model.id_field_name || declares_field(model.fields, item.field)) continue;
    return fail(BackendError::constraint("unknown order field '" + item.field + "' for model '" + model.name + "'"));
  }
  return {};
}

Status check_link_order_fields(const RuntimeRelModel& link, const std::vector<OrderItem>& order) {
  for (const OrderItem& item : order) {
    // Accepts the names that resolve_edge_order maps to ids as well as declared fields; a name
    // added there has to be accepted here too.
    if (item.field == "id" || item.field == "from" || item.field == "to" || item.field == link.id_field_name ||
        declares_field(link.fields, item.field))
      continue;
    return fail(BackendError::constraint("unknown order field '" + item.field + "' for link '" + link.name + "'"));
  }
  return {};
}

std::weak_ordering compare_property_values(const GraphValue* a, const GraphValue* b) {
  // Settles absent properties first, so the branches below can dereference both pointers. Two
  // absent values tie and leave the decision to the next item.
  if (a == nullptr || b == nullptr) {
    if (a == nullptr && b == nullptr) return std::weak_ordering::equivalent;
    return a == nullptr ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  if (a->is_string() && b->is_string()) return a->as_string().compare(b->as_string()) <=> 0;
  if (a->is_number() && b->is_number()) {
    // Stored floats are finite, so numbers are never unordered.
    const std::partial_ordering order = compare_numbers(*a, *b);
    if (order < 0) return std::weak_ordering::less;
    if (order > 0) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
  }
  if (a->is_bool() && b->is_bool()) return a->as_bool() <=> b->as_bool();
  // Reached for two different kinds, or for two values that are neither strings, numbers nor
  // booleans. The number 10 against the string "9" compares "10" with "9" and comes first,
  // although 10 is the larger number.
  return value_display_text(*a).compare(value_display_text(*b)) <=> 0;
}

std::string value_display_text(const GraphValue& value) {
  if (value.is_string()) {
    const std::string& text = value.as_string();
    // The opening quote takes part in the comparison, so a string with a space sorts before text
    // that starts with a letter or digit.
    if (contains_white_space(text)) return "\"" + text + "\"";
    return text;
  }
  return write_json(value, JsonLayout::Compact);
}

std::weak_ordering compare_nodes_by_order(const StoredNode& a, const StoredNode& b, const RuntimeNodeModel& model,
                                          const std::vector<OrderItem>& order) {
  // Resolves the order on each call and does not check the fields; the sort_* functions resolve
  // once and reuse the items.
  return compare_nodes(a, b, resolve_node_order(model, order));
}

std::weak_ordering compare_edges_by_order(const StoredRel& a, const StoredRel& b, const RuntimeRelModel& link,
                                          const std::vector<OrderItem>& order) {
  return compare_edges(a, b, resolve_edge_order(link, order));
}

Status sort_node_rows(std::vector<StoredNode>& rows, const RuntimeNodeModel& model,
                      const std::vector<OrderItem>& order) {
  // The check comes before any row is moved, which is what leaves the rows untouched on error.
  if (auto status = check_node_order_fields(model, order); !status) return status;
  const std::vector<ResolvedItem> items = resolve_node_order(model, order);
  sort_rows(rows, [&](const StoredNode& a, const StoredNode& b) { return compare_nodes(a, b, items); });
  return {};
}

Status sort_edge_rows(std::vector<StoredRel>& rows, const RuntimeRelModel& link, const std::vector<OrderItem>& order) {
  if (auto status = check_link_order_fields(link, order); !status) return status;
  const std::vector<ResolvedItem> items = resolve_edge_order(link, order);
  // The comparator borrows `items`, which lives until the sort has returned.
  sort_rows(rows, [&](const StoredRel& a, const StoredRel& b) { return compare_edges(a, b, items); });
  return {};
}

std::vector<std::string> order_items_text(const std::vector<OrderItem>& order) {
  std::vector<std::string> texts;
  texts.reserve(order.size());
  // The direction is written out for ascending items too, so each text stands on its own.
  for (const OrderItem& item : order) texts.push_back(item.field + (item.descending ? ":desc" : ":asc"));
  return texts;
}

}  // namespace kiv
