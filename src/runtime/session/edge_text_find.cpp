#include "runtime/session/edge_text_find.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "backend/persisted/json_writer.hpp"
#include "runtime/catalog/value_coercion.hpp"
#include "runtime/ops/text_grammar.hpp"

namespace kiv {
namespace {

enum class FilterOp { Eq, Ne, Gt, Ge, Lt, Le, Contains };

// A property filter as given, its value still text.
struct TextFilter {
  std::string field;
  FilterOp op = FilterOp::Eq;
  std::string text;
};

// A property filter with its value coerced to the field's type.
struct PropertyFilter {
  std::string field;
  FilterOp op = FilterOp::Eq;
  GraphValue value;
};

struct OrderKey {
  std::string field;
  bool descending = false;
};

// The options of one lookup after parsing, with the property filters still as text.
struct EdgeLookup {
  std::optional<RelId> id;
  std::optional<NodeId> from;
  std::optional<NodeId> to;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::vector<OrderKey> order;
  std::vector<TextFilter> filters;
};

BackendError constraint(std::string text) { return BackendError::constraint(std::move(text)); }

Result<std::int64_t> parse_id_option(std::string_view text, std::string_view key) {
  if (auto id = parse_i64_text(trim_white_space(text))) return *id;
  return fail(constraint(std::string(key) + " must be an int id"));
}

// Untrimmed: an optional "+" and digits within 64 unsigned bits.
Result<std::uint64_t> parse_count_option(std::string_view text, std::string_view key) {
  if (auto n = parse_u64_text(text)) return *n;
  return fail(constraint(std::string(key) + " must be a non-negative integer"));
}

Result<std::vector<OrderKey>> parse_order_option(std::string_view text) {
  std::vector<OrderKey> order;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos)
      return fail(constraint("order must use order=<field>:asc|desc[,<field>:asc|desc ...]"));
    const std::string_view field = piece.substr(0, colon);
    const std::string_view direction = piece.substr(colon + 1);
    if (direction != "asc" && direction != "desc") return fail(constraint("order direction must be asc or desc"));
    if (std::any_of(order.begin(), order.end(), [&](const OrderKey& k) { return k.field == field; }))
      return fail(constraint("duplicate order field '" + std::string(field) + "'"));
    order.push_back(OrderKey{std::string(field), direction == "desc"});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return order;
}

Status check_format_option(std::string_view text) {
  if (text == "default" || text == "jsonl" || text == "table" || text == "graph") return {};
  return fail(constraint("format must be one of: default, jsonl, table, graph"));
}

// The first suffix the key ends with decides; a key that is only the suffix is a field
// name compared with Eq.
std::pair<std::string, FilterOp> split_operator_suffix(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, FilterOp>, 6> suffixes{{
      {"!", FilterOp::Ne},
      {">=", FilterOp::Ge},
      {"<=", FilterOp::Le},
      {">", FilterOp::Gt},
      {"<", FilterOp::Lt},
      {"~", FilterOp::Contains},
  }};
  for (const auto& [suffix, op] : suffixes) {
    if (!key.ends_with(suffix)) continue;
    if (key.size() == suffix.size()) break;
    return {std::string(key.substr(0, key.size() - suffix.size())), op};
  }
  return {std::string(key), FilterOp::Eq};
}

Result<EdgeLookup> parse_lookup_options(const RuntimeRelModel& link, TextProps& options) {
  EdgeLookup lookup;
  for (auto& [key, value] : options) {
    if (key == "to") {
      auto id = parse_id_option(value, key);
      if (!id) return fail(std::move(id.error()));
      lookup.to = *id;
    } else if (key == "id") {
      auto id = parse_id_option(value, key);
      if (!id) return fail(std::move(id.error()));
      lookup.id = *id;
    } else if (key == "from") {
      auto id = parse_id_option(value, key);
      if (!id) return fail(std::move(id.error()));
      lookup.from = *id;
    } else if (key == "limit") {
      auto n = parse_count_option(value, key);
      if (!n) return fail(std::move(n.error()));
      lookup.limit = *n;
    } else if (key == "order") {
      auto order = parse_order_option(value);
      if (!order) return fail(std::move(order.error()));
      lookup.order = std::move(*order);
    } else if (key == "format") {
      if (auto ok = check_format_option(value); !ok) return fail(std::move(ok.error()));
    } else if (key == "offset") {
      auto n = parse_count_option(value, key);
      if (!n) return fail(std::move(n.error()));
      lookup.offset = *n;
    } else if (key == link.id_field_name) {
      auto id = parse_id_option(value, key);
      if (!id) return fail(std::move(id.error()));
      lookup.id = *id;
    } else {
      auto [field, op] = split_operator_suffix(key);
      if (field == "id" || field == link.id_field_name || field == "from" || field == "to")
        return fail(constraint("special filter '" + field + "' only supports '='"));
      lookup.filters.push_back(TextFilter{std::move(field), op, std::move(value)});
    }
  }
  return lookup;
}

Result<std::vector<PropertyFilter>> compile_filters(const RuntimeRelModel& link, const EdgeLookup& lookup) {
  std::vector<PropertyFilter> filters;
  filters.reserve(lookup.filters.size());
  for (const TextFilter& filter : lookup.filters) {
    const auto declared = std::find_if(link.fields.begin(), link.fields.end(),
                                       [&](const RuntimeField& f) { return f.name == filter.field; });
    if (declared == link.fields.end())
      return fail(constraint("unknown field '" + filter.field + "' for link '" + link.name + "'"));
    auto value = coerce_field_value(declared->value_type, filter.text);
    if (!value) return fail(std::move(value.error()));
    filters.push_back(PropertyFilter{filter.field, filter.op, std::move(*value)});
  }
  return filters;
}

bool filter_holds(const Props& props, const PropertyFilter& filter) {
  const auto it = props.find(filter.field);
  if (it == props.end()) return false;
  const GraphValue& p = it->second;
  const GraphValue& v = filter.value;
  switch (filter.op) {
    case FilterOp::Eq:
      return p == v;
    case FilterOp::Ne:
      return !(p == v);
    case FilterOp::Contains:
      return p.is_string() && v.is_string() && p.as_string().find(v.as_string()) != std::string::npos;
    default:
      break;
  }
  if (!p.is_number() || !v.is_number()) return false;
  const double a = p.number_as_f64();
  const double b = v.number_as_f64();
  switch (filter.op) {
    case FilterOp::Gt:
      return a > b;
    case FilterOp::Ge:
      return a >= b;
    case FilterOp::Lt:
      return a < b;
    case FilterOp::Le:
      return a <= b;
    default:
      return false;
  }
}

bool row_passes(const Props& props, const std::vector<PropertyFilter>& filters) {
  return std::all_of(filters.begin(), filters.end(), [&](const PropertyFilter& f) { return filter_holds(props, f); });
}

Status check_order_fields(const RuntimeRelModel& link, const std::vector<OrderKey>& order) {
  for (const OrderKey& key : order) {
    const std::string& f = key.field;
    if (f == "id" || f == link.id_field_name || f == "from" || f == "to") continue;
    if (std::any_of(link.fields.begin(), link.fields.end(), [&](const RuntimeField& d) { return d.name == f; }))
      continue;
    return fail(constraint("unknown order field '" + f + "' for link '" + link.name + "'"));
  }
  return {};
}

// True when the text holds a character with the Unicode White_Space property: the rest
// of the text from a character start shrinks under trimming when that character, or
// the end of the text, is white space.
bool contains_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only character starts are tried; continuation bytes are skipped.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (trim_white_space(text.substr(i)).size() != text.size() - i) return true;
  }
  return false;
}

// The text by which values of different kinds order: a string with white space in
// quotes, any other string as it is, everything else as compact JSON.
std::string display_text(const GraphValue& value) {
  if (value.is_string()) {
    const std::string& s = value.as_string();
    return contains_white_space(s) ? "\"" + s + "\"" : s;
  }
  return write_json(value, JsonLayout::Compact);
}

// A row with the property comes before a row without it.
int compare_property(const GraphValue* a, const GraphValue* b) {
  if (!a || !b) return a ? -1 : b ? 1 : 0;
  if (a->is_string() && b->is_string()) {
    const int c = a->as_string().compare(b->as_string());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (a->is_number() && b->is_number()) {
    const double x = a->number_as_f64();
    const double y = b->number_as_f64();
    return x < y ? -1 : y < x ? 1 : 0;
  }
  if (a->is_bool() && b->is_bool()) return static_cast<int>(a->as_bool()) - static_cast<int>(b->as_bool());
  const std::string x = display_text(*a);
  const std::string y = display_text(*b);
  return x < y ? -1 : y < x ? 1 : 0;
}

int compare_ids(std::int64_t a, std::int64_t b) { return a < b ? -1 : b < a ? 1 : 0; }

int compare_edges(const StoredRel& a, const StoredRel& b, const RuntimeRelModel& link,
                  const std::vector<OrderKey>& order) {
  for (const OrderKey& key : order) {
    int c;
    if (key.field == "from") {
      c = compare_ids(a.from, b.from);
    } else if (key.field == "id") {
      c = compare_ids(a.id, b.id);
    } else if (key.field == "to") {
      c = compare_ids(a.to, b.to);
    } else if (key.field == link.id_field_name) {
      c = compare_ids(a.id, b.id);
    } else {
      const auto ia = a.props.find(key.field);
      const auto ib = b.props.find(key.field);
      c = compare_property(ia == a.props.end() ? nullptr : &ia->second, ib == b.props.end() ? nullptr : &ib->second);
    }
    if (key.descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

// A stable bottom-up merge sort. Values of mixed kinds can make the comparison
// inconsistent; the merge only ever reads inside both runs, so the result is then some
// permutation of the rows, never a fault.
template <class Compare>
void stable_merge_sort(std::vector<StoredRel>& rows, Compare compare) {
  const std::size_t n = rows.size();
  if (n < 2) return;
  std::vector<StoredRel> buffer(n);
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, n);
      const std::size_t hi = std::min(lo + 2 * width, n);
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = compare(rows[j], rows[i]) < 0 ? std::move(rows[j++]) : std::move(rows[i++]);
      while (i < mid) buffer[k++] = std::move(rows[i++]);
      while (j < hi) buffer[k++] = std::move(rows[j++]);
    }
    rows.swap(buffer);
  }
}

std::vector<StoredRel> apply_window(std::vector<StoredRel> rows, std::optional<std::uint64_t> offset,
                                    std::optional<std::uint64_t> limit) {
  const std::uint64_t start = offset.value_or(0);
  if (start >= rows.size()) return {};
  std::uint64_t end = rows.size();
  if (limit) {
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t stop = *limit > max - start ? max : start + *limit;
    end = std::min(end, stop);
  }
  if (start == 0 && end == rows.size()) return rows;
  return std::vector<StoredRel>(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(start)),
                                std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
}

}  // namespace

Result<std::vector<StoredRel>> find_edges_by_text_filters(const RuntimeSession& session, std::string_view link_name,
                                                          TextProps filters) {
  const RuntimeRelModel* link = find_rel_model(session.catalog, link_name);
  if (!link) return fail(BackendError::not_found());
  auto lookup = parse_lookup_options(*link, filters);
  if (!lookup) return fail(std::move(lookup.error()));
  auto compiled = compile_filters(*link, *lookup);
  if (!compiled) return fail(std::move(compiled.error()));

  // The store's lock is held only inside the fetch; the rows are copies.
  std::vector<StoredRel> rows = fetch_rels_direct(session.backend, link->rel_type, lookup->id, lookup->from, lookup->to);
  if (!compiled->empty())
    std::erase_if(rows, [&](const StoredRel& rel) { return !row_passes(rel.props, *compiled); });

  if (!lookup->order.empty()) {
    if (auto ok = check_order_fields(*link, lookup->order); !ok) return fail(std::move(ok.error()));
    stable_merge_sort(rows, [&](const StoredRel& a, const StoredRel& b) { return compare_edges(a, b, *link, lookup->order); });
  }
  return apply_window(std::move(rows), lookup->offset, lookup->limit);
}

}  // namespace kiv
