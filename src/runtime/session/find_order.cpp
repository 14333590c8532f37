#include "runtime/session/find_order.hpp"

#include "backend/persisted/json_writer.hpp"
#include "runtime/ops/number_compare.hpp"
#include "runtime/ops/text_grammar.hpp"
#include "runtime/session/stable_merge_sort.hpp"

namespace kiv {
namespace {

// What an order item compares, resolved once per sort instead of once per comparison.
enum class SortKey { Id, From, To, Property };

struct ResolvedItem {
  SortKey key;
  const std::string* field;  // the property name for SortKey::Property
  bool descending;
};

bool declares_field(const std::vector<RuntimeField>& fields, const std::string& name) {
  return std::any_of(fields.begin(), fields.end(), [&](const RuntimeField& f) { return f.name == name; });
}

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

const GraphValue* lookup(const Props& props, const std::string& field) {
  auto it = props.find(field);
  return it == props.end() ? nullptr : &it->second;
}

std::weak_ordering apply_direction(std::weak_ordering ord, bool descending) {
  if (!descending) return ord;
  if (ord < 0) return std::weak_ordering::greater;
  if (ord > 0) return std::weak_ordering::less;
  return ord;
}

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
  stable_merge_sort(positions, [&](std::size_t x, std::size_t y) { return compare(rows[x], rows[y]) < 0; });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (std::size_t position : positions) sorted.push_back(std::move(rows[position]));
  rows = std::move(sorted);
}

}  // namespace

Status check_node_order_fields(const RuntimeNodeModel& model, const std::vector<OrderItem>& order) {
  for (const OrderItem& item : order) {
    if (item.field == "id" || item.field == model.id_field_name || declares_field(model.fields, item.field)) continue;
    return fail(BackendError::constraint("unknown order field '" + item.field + "' for model '" + model.name + "'"));
  }
  return {};
}

Status check_link_order_fields(const RuntimeRelModel& link, const std::vector<OrderItem>& order) {
  for (const OrderItem& item : order) {
    if (item.field == "id" || item.field == "from" || item.field == "to" || item.field == link.id_field_name ||
        declares_field(link.fields, item.field))
      continue;
    return fail(BackendError::constraint("unknown order field '" + item.field + "' for link '" + link.name + "'"));
  }
  return {};
}

std::weak_ordering compare_property_values(const GraphValue* a, const GraphValue* b) {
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
  return value_display_text(*a).compare(value_display_text(*b)) <=> 0;
}

std::string value_display_text(const GraphValue& value) {
  if (value.is_string()) {
    const std::string& text = value.as_string();
    if (contains_white_space(text)) return "\"" + text + "\"";
    return text;
  }
  return write_json(value, JsonLayout::Compact);
}

std::weak_ordering compare_nodes_by_order(const StoredNode& a, const StoredNode& b, const RuntimeNodeModel& model,
                                          const std::vector<OrderItem>& order) {
  return compare_nodes(a, b, resolve_node_order(model, order));
}

std::weak_ordering compare_edges_by_order(const StoredRel& a, const StoredRel& b, const RuntimeRelModel& link,
                                          const std::vector<OrderItem>& order) {
  return compare_edges(a, b, resolve_edge_order(link, order));
}

Status sort_node_rows(std::vector<StoredNode>& rows, const RuntimeNodeModel& model,
                      const std::vector<OrderItem>& order) {
  if (auto status = check_node_order_fields(model, order); !status) return status;
  const std::vector<ResolvedItem> items = resolve_node_order(model, order);
  sort_rows(rows, [&](const StoredNode& a, const StoredNode& b) { return compare_nodes(a, b, items); });
  return {};
}

Status sort_edge_rows(std::vector<StoredRel>& rows, const RuntimeRelModel& link, const std::vector<OrderItem>& order) {
  if (auto status = check_link_order_fields(link, order); !status) return status;
  const std::vector<ResolvedItem> items = resolve_edge_order(link, order);
  sort_rows(rows, [&](const StoredRel& a, const StoredRel& b) { return compare_edges(a, b, items); });
  return {};
}

std::vector<std::string> order_items_text(const std::vector<OrderItem>& order) {
  std::vector<std::string> texts;
  texts.reserve(order.size());
  for (const OrderItem& item : order) texts.push_back(item.field + (item.descending ? ":desc" : ":asc"));
  return texts;
}

}  // namespace kiv
