/*
 * Turns node and edge find requests into prepared finds, which hold the id anchor apart from the
 * remaining filters. The model or link is looked up before any filter is read, because its id
 * field name decides which filters set the anchor. Both node overloads fill in the steps and order
 * and then share one helper, while an edge find comes either from a typed request or from text
 * options parsed here key by key. The first failure ends the work, so a caller gets a complete
 * find or one error.
 */
#include "runtime/session/find_prepare.hpp"

#include <cstdint>
#include <limits>
#include <unordered_set>

#include "base/value/text_grammar.hpp"
#include "runtime/session/value_text.hpp"

namespace kiv {
namespace {

constexpr std::string_view kOrderSyntax = "order must use order=<field>:asc|desc[,<field>:asc|desc ...]";

// Appends the filters as text filters in order; the first value without a text ends it.
Status append_text_filters(std::vector<TextFilter>& out, const std::vector<FindFilter>& filters) {
  out.reserve(out.size() + filters.size());
  for (const FindFilter& filter : filters) {
    auto text = value_to_graph_text(filter.value);
    // The filters appended so far stay in `out`; callers return the error and drop the prepared
    // find that holds them.
    if (!text) return fail(std::move(text.error()));
    out.push_back(TextFilter{filter.field, std::move(*text), filter.op});
  }
  return {};
}

// A filter on "id" or on the model's id field becomes the id anchor; it must be an
// equality, which is checked before its value.
Result<std::int64_t> id_anchor_from_filter(const FindFilter& filter, std::string_view message_prefix) {
  if (filter.op != FilterOp::Eq)
    return fail(BackendError::constraint(std::string(message_prefix) + filter.field + "' only supports '='"));
  // An integer within the signed range reads back from its text as itself.
  constexpr auto kLargestId = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (filter.value.is_i64()) return filter.value.as_i64();
  // A larger unsigned value, such as 9223372036854775808, is left to the text path below, which
  // accepts only what reads as a signed 64-bit integer.
  if (filter.value.is_u64() && filter.value.as_u64() <= kLargestId)
    return static_cast<std::int64_t>(filter.value.as_u64());
  // Any other type of value is judged by its text alone, and the error names the field as the
  // filter spelled it.
  auto text = value_to_graph_text(filter.value);
  if (!text) return fail(std::move(text.error()));
  return parse_int_id_value(*text, filter.field);
}

// Filters on "id" or the model's id field become the id anchor (the last one wins over
// the request's own id and earlier id filters); the others become text filters.
Status split_id_filters(const std::vector<FindFilter>& filters, std::string_view id_field,
                        std::string_view anchor_message_prefix, std::optional<std::int64_t>& id,
                        std::vector<TextFilter>& out) {
  for (const FindFilter& filter : filters) {
    // The literal "id" counts even when the model's id field has another name, so a root filter on
    // "id" never reaches the property filters.
    if (filter.field == "id" || filter.field == id_field) {
      auto anchor = id_anchor_from_filter(filter, anchor_message_prefix);
      if (!anchor) return fail(std::move(anchor.error()));
      // Ids are overwritten, not compared: a request id of 3 with filters id = 5 and id = 7 ends
      // as 7, with no conflict reported.
      id = *anchor;
      continue;
    }
    auto text = value_to_graph_text(filter.value);
    if (!text) return fail(std::move(text.error()));
    out.push_back(TextFilter{filter.field, std::move(*text), filter.op});
  }
  return {};
}

}  // namespace

const char* find_format_name(FindFormat format) {
  switch (format) {
    case FindFormat::Default:
      return "default";
    case FindFormat::Jsonl:
      return "jsonl";
    case FindFormat::Table:
      return "table";
    case FindFormat::Graph:
      return "graph";
  }
  // Reached only by a value outside the enumerators, as from a cast. With no default case above,
  // compilers can warn when a new format is left out.
  return "default";
}

Result<std::int64_t> parse_int_id_value(std::string_view text, std::string_view key) {
  // The test is for a parsed value, not for a nonzero one, so the id 0 is accepted.
  if (auto value = parse_i64_text(trim_white_space(text))) return *value;
  return fail(BackendError::constraint(std::string(key) + " must be an int id"));
}

Result<std::uint64_t> parse_non_negative_option(std::string_view text, std::string_view key) {
  if (auto value = parse_u64_text(text)) return *value;
  return fail(BackendError::constraint(std::string(key) + " must be a non-negative integer"));
}

// Reads one comma-separated piece per round. For "name:asc,age:desc" the comma at 8 ends the first
// piece and `start` becomes 9; the second has no comma and ends the loop, giving name ascending,
// then age descending. Empty text is one piece without a colon and fails with the syntax message.
Result<std::vector<OrderItem>> parse_order_spec(std::string_view text) {
  std::vector<OrderItem> items;
  // The fields read so far: a repeat is found in constant time, so reading stays linear.
  std::unordered_set<std::string_view> seen;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    // The first colon splits the piece, so "a:b:asc" has the direction "b:asc" and is refused.
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) return fail(BackendError::constraint(std::string(kOrderSyntax)));
    const std::string_view field = piece.substr(0, colon);
    const std::string_view direction = piece.substr(colon + 1);
    if (direction != "asc" && direction != "desc")
      return fail(BackendError::constraint("order direction must be asc or desc"));
    // The set holds views into `text`, not into the strings in `items`, which may move when that
    // vector grows.
    if (!seen.insert(field).second)
      return fail(BackendError::constraint("duplicate order field '" + std::string(field) + "'"));
    items.push_back(OrderItem{std::string(field), direction == "desc"});
    if (comma == std::string_view::npos) break;
    // After a trailing comma `start` equals the length of the text, which substr still allows; the
    // empty piece then fails for want of a colon.
    start = comma + 1;
  }
  return items;
}

Result<FindFormat> parse_find_format(std::string_view text) {
  if (text == "default") return FindFormat::Default;
  if (text == "jsonl") return FindFormat::Jsonl;
  if (text == "table") return FindFormat::Table;
  if (text == "graph") return FindFormat::Graph;
  return fail(BackendError::constraint("format must be one of: default, jsonl, table, graph"));
}

FilterKey split_filter_operator(std::string_view key) { return split_filter_key(key); }

namespace {

// Prepares a find whose steps and order are already in `prepared`.
Result<PreparedNodeFind> prepare_node_find_with(const SessionModelCatalog& catalog, const NodeFindRequest& request,
                                                PreparedNodeFind prepared) {
  const RuntimeNodeModel* model = find_node_model(catalog, request.model_name);
  if (model == nullptr) return fail(BackendError::not_found());

  prepared.limit = request.limit;
  prepared.offset = request.offset;
  // Must come before the filters are split, since an id filter overwrites this value.
  prepared.id = request.id;
  prepared.return_mode = request.return_.value_or(ReturnMode::End);

  // The prefix ends with the opening quote and the helper adds the field and the closing one:
  // "backend id filter 'id' only supports '='".
  if (auto status =
          split_id_filters(request.filters, model->id_field_name, "backend id filter '", prepared.id, prepared.filters);
      !status)
    return fail(std::move(status.error()));
  // End and edge filters are not searched for ids: one on "id" stays a text filter here.
  if (auto status = append_text_filters(prepared.end_filters, request.end_filters); !status)
    return fail(std::move(status.error()));
  if (auto status = append_text_filters(prepared.edge_filters, request.edge_filters); !status)
    return fail(std::move(status.error()));

  // The checks below concern finds without steps only. They run after the filters are converted,
  // so a value without a text is reported before a missing step.
  if (!prepared.via.empty()) return prepared;
  if (!prepared.end_filters.empty() || !prepared.edge_filters.empty())
    return fail(BackendError::constraint("traversal filters require at least one traversal step"));
  // An explicit End looks the same as an unset mode by now, so it passes without steps.
  if (prepared.return_mode != ReturnMode::End)
    return fail(BackendError::constraint("return=root|end|edge is only supported with traversal steps"));
  return prepared;
}

}  // namespace

Result<PreparedNodeFind> prepare_node_find(const SessionModelCatalog& catalog, const NodeFindRequest& request) {
  PreparedNodeFind prepared;
  // The helper does not copy these two, and it reads `via` to decide whether traversal settings
  // are allowed.
  prepared.via = request.via;
  prepared.order = request.order;
  return prepare_node_find_with(catalog, request, std::move(prepared));
}

Result<PreparedNodeFind> prepare_node_find(const SessionModelCatalog& catalog, NodeFindRequest&& request) {
  PreparedNodeFind prepared;
  // Moved out before the helper sees the request, which reads neither field from it. The request
  // has lost both even when the find then fails.
  prepared.via = std::move(request.via);
  prepared.order = std::move(request.order);
  return prepare_node_find_with(catalog, request, std::move(prepared));
}

Result<PreparedEdgeFind> prepare_edge_find(const SessionModelCatalog& catalog, const EdgeFindRequest& request) {
  const RuntimeRelModel* link = find_rel_model(catalog, request.model_name);
  if (link == nullptr) return fail(BackendError::not_found());

  PreparedEdgeFind prepared;
  prepared.limit = request.limit;
  prepared.offset = request.offset;
  // An id and endpoints may be set together; nothing here refuses the mix.
  prepared.id = request.id;
  prepared.from = request.from;
  prepared.to = request.to;
  prepared.order = request.order;

  // "from" and "to" are ordinary property filters here: the request carries its
  // endpoint anchors in its own fields.
  if (auto status =
          split_id_filters(request.filters, link->id_field_name, "special filter '", prepared.id, prepared.filters);
      !status)
    return fail(std::move(status.error()));
  return prepared;
}

Result<PreparedEdgeFind> parse_edge_text_filters(const SessionModelCatalog& catalog, std::string_view link_name,
                                                 const TextProps& options) {
  const RuntimeRelModel* link = find_rel_model(catalog, link_name);
  if (link == nullptr) return fail(BackendError::not_found());

  PreparedEdgeFind prepared;
  for (const auto& [key, value] : options) {
    // These whole-key matches come before the link's id field and properties, so a bare "limit" is
    // the option even if the link has a property of that name.
    if (key == "id" || key == "from" || key == "to") {
      auto id = parse_int_id_value(value, key);
      if (!id) return fail(std::move(id.error()));
      (key == "id" ? prepared.id : key == "from" ? prepared.from : prepared.to) = *id;
    } else if (key == "limit" || key == "offset") {
      auto number = parse_non_negative_option(value, key);
      if (!number) return fail(std::move(number.error()));
      (key == "limit" ? prepared.limit : prepared.offset) = *number;
    } else if (key == "order") {
      auto order = parse_order_spec(value);
      if (!order) return fail(std::move(order.error()));
      prepared.order = std::move(*order);
    } else if (key == "format") {
      auto format = parse_find_format(value);
      if (!format) return fail(std::move(format.error()));
      prepared.format = *format;
    } else if (key == link->id_field_name) {
      // Together with "id", the key later in byte order sets the anchor.
      auto id = parse_int_id_value(value, key);
      if (!id) return fail(std::move(id.error()));
      prepared.id = *id;
    } else {
      // Plain id and endpoint keys were taken above, so one of those names here was split from a
      // longer key and is refused. A name such as "limit" split the same way becomes a property
      // filter.
      const FilterKey split = split_filter_operator(key);
      if (split.field == "id" || split.field == link->id_field_name || split.field == "from" || split.field == "to")
        return fail(BackendError::constraint("special filter '" + std::string(split.field) + "' only supports '='"));
      prepared.filters.push_back(TextFilter{std::string(split.field), value, split.op});
    }
  }
  return prepared;
}

}  // namespace kiv
