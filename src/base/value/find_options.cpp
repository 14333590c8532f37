/*
 * Turns the key and value pairs of a find's options into a typed request. Each key is matched
 * against the option names first, and one that matches none becomes a property filter, with its
 * operator cut from the end of the key. Option values are parsed from their text, while filters
 * keep the original value, so its kind still counts when they are compared. Node and edge finds
 * share the small parsers but reserve different keys.
 */
#include "base/value/find_options.hpp"

#include <limits>
#include <unordered_set>

#include "base/value/graph_value_text.hpp"
#include "base/value/text_grammar.hpp"

namespace kiv {
namespace {

// An unsigned value fits up to 9223372036854775807; a larger one is left to the text path, where
// parse_int_id() refuses it.
bool integer_within_i64(const GraphValue& value) {
  return value.is_i64() ||
         (value.is_u64() && value.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

constexpr std::string_view kOrderSyntax = "order must use order=<field>:asc|desc[,<field>:asc|desc ...]";

Status fail_constraint(std::string text) { return fail(BackendError::constraint(std::move(text))); }

// The field is copied because split_filter_key() returns a view into the key, which the filter may
// outlive.
FindFilter make_filter(std::string_view key, const GraphValue& value) {
  FilterKey split = split_filter_key(key);
  return FindFilter{std::string(split.field), value, split.op};
}

}  // namespace

FilterKey split_filter_key(std::string_view key) {
  struct Suffix {
    std::string_view text;
    FilterOp op;
  };
  static constexpr Suffix kSuffixes[] = {
      {"!", FilterOp::Ne}, {">=", FilterOp::Ge}, {"<=", FilterOp::Le},
      {">", FilterOp::Gt}, {"<", FilterOp::Lt},  {"~", FilterOp::Contains},
  };
  // At most one suffix is removed: "age>=" gives "age" with Ge, and "a!>" gives "a!" with Gt. The
  // length test keeps the field from becoming empty, so the key "!" alone is an Eq filter on "!".
  for (const Suffix& suffix : kSuffixes) {
    if (key.size() > suffix.text.size() && key.ends_with(suffix.text))
      return {key.substr(0, key.size() - suffix.text.size()), suffix.op};
  }
  return {key, FilterOp::Eq};
}

Result<std::uint64_t> parse_non_negative(std::string_view text, std::string_view key) {
  if (auto value = parse_u64_text(trim_white_space(text))) return *value;
  // Malformed and out-of-range numbers share this message; the key serves only to name the option
  // in it.
  return fail(BackendError::constraint(std::string(key) + " must be a non-negative integer"));
}

Result<std::int64_t> parse_int_id(std::string_view text, std::string_view key) {
  if (auto value = parse_i64_text(trim_white_space(text))) return *value;
  return fail(BackendError::constraint(std::string(key) + " must be an int id"));
}

Result<std::vector<OrderItem>> parse_order_option(std::string_view text) {
  std::vector<OrderItem> items;
  // The fields read so far: a repeat is found in constant time, so reading stays linear.
  std::unordered_set<std::string_view> seen;
  // Every piece between commas counts, the empty ones included.
  std::size_t start = 0;
  // The piece with no comma after it is the last. For "a:asc," the second round starts at the end
  // of the text, where substr() still gives an empty piece, and that fails for lack of a colon.
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    // Only the first colon splits, so "a:b:asc" has the field "a" and the direction "b:asc", which
    // is refused below.
    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) return fail(BackendError::constraint(std::string(kOrderSyntax)));
    const std::string_view field = piece.substr(0, colon);
    const std::string_view direction = piece.substr(colon + 1);
    // The set holds views into the text, which stay valid for the whole call. A repeat counts
    // whatever its direction: "a:asc,a:desc" fails here.
    if (!seen.insert(field).second)
      return fail(BackendError::constraint("duplicate order field '" + std::string(field) + "'"));
    if (direction != "asc" && direction != "desc")
      return fail(BackendError::constraint("order direction must be asc or desc"));
    items.push_back(OrderItem{std::string(field), direction == "desc"});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

Result<ViaStep> parse_via_option(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = text.find(':', start);
    // What follows the last colon is a piece even when empty, so "out:Knows:" has three pieces and
    // gets the end model error, not the syntax one.
    if (colon == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      break;
    }
    pieces.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
  if (pieces.size() != 3)
    return fail(BackendError::constraint("via must use via=<out|in|both>:<LinkName|*>:<EndModel>"));

  ViaStep step;
  const std::string_view dir = pieces[0];
  if (dir == "out" || dir == "outgoing")
    step.dir = TraversalDirection::Out;
  else if (dir == "in" || dir == "incoming")
    step.dir = TraversalDirection::In;
  else if (dir == "both")
    step.dir = TraversalDirection::Both;
  else
    return fail(BackendError::constraint("via direction must be one of: out, in, both"));

  if (pieces[1].empty()) return fail(BackendError::constraint("via link model cannot be empty"));
  // For "*" the link stays absent, so a later reader must test it before use.
  if (pieces[1] != "*") step.link = std::string(pieces[1]);

  if (pieces[2].empty()) return fail(BackendError::constraint("via end model cannot be empty"));
  step.model = std::string(pieces[2]);
  return step;
}

Result<ReturnMode> parse_return_option(std::string_view text) {
  if (text == "end") return ReturnMode::End;
  if (text == "root") return ReturnMode::Root;
  if (text == "edge" || text == "rel") return ReturnMode::Edge;
  return fail(BackendError::constraint("return must be one of: root, end, edge"));
}

// Each branch parses before it writes, so a failing entry leaves the request unchanged. Single
// options replace an earlier value, while via steps and filters add up in call order.
Status parse_node_find_option(NodeFindRequest& request, std::string_view key, const GraphValue& value) {
  // An integer id, limit or offset is taken as it is: its text would read back as the
  // same number. Anything else goes through its text, which gives the errors.
  if (key == "id" && integer_within_i64(value)) {
    request.id = value.is_i64() ? value.as_i64() : static_cast<std::int64_t>(value.as_u64());
    return {};
  }
  // Only an unsigned value takes this way; a negative number goes on to parse_non_negative(),
  // which refuses it.
  if ((key == "limit" || key == "offset") && value.is_u64()) {
    (key == "limit" ? request.limit : request.offset) = value.as_u64();
    return {};
  }

  // The value must have a text whatever the key, "format" included.
  auto text = value_to_graph_text(value);
  if (!text) return fail(std::move(text.error()));

  if (key == "id") {
    auto id = parse_int_id(*text, "id");
    if (!id) return fail(std::move(id.error()));
    request.id = *id;
    return {};
  }
  if (key == "via") {
    auto step = parse_via_option(*text);
    if (!step) return fail(std::move(step.error()));
    request.via.push_back(std::move(*step));
    return {};
  }
  if (key == "limit" || key == "offset") {
    auto number = parse_non_negative(*text, key);
    if (!number) return fail(std::move(number.error()));
    (key == "limit" ? request.limit : request.offset) = *number;
    return {};
  }
  if (key == "order") {
    auto order = parse_order_option(*text);
    if (!order) return fail(std::move(order.error()));
    request.order = std::move(*order);
    return {};
  }
  if (key == "return") {
    auto mode = parse_return_option(*text);
    if (!mode) return fail(std::move(mode.error()));
    request.return_ = *mode;
    return {};
  }
  // Accepted, but nothing is stored in the request.
  if (key == "format") return {};

  // Filters on the traversal's end node and relationship keep the value itself; "id"
  // is an ordinary field there.
  if (key.starts_with("end.")) {
    // The prefix goes first and the operator after it: "end.age>=" leaves "age>=", which becomes
    // the field "age" with Ge.
    request.end_filters.push_back(make_filter(key.substr(4), value));
    return {};
  }
  if (key.starts_with("edge.")) {
    request.edge_filters.push_back(make_filter(key.substr(5), value));
    return {};
  }
  if (key.starts_with("rel.")) {
    request.edge_filters.push_back(make_filter(key.substr(4), value));
    return {};
  }

  // Option names match only as whole keys, so "limit>" arrives here and becomes a Gt filter on a
  // property named "limit".
  FindFilter filter = make_filter(key, value);
  // The plain key "id" was taken above, so this one carries an operator.
  if (filter.field == "id") return fail_constraint("backend id filter 'id' only supports '='");
  request.filters.push_back(std::move(filter));
  return {};
}

Result<NodeFindRequest> parse_node_find_options(std::string model_name, const GraphObject& options) {
  NodeFindRequest request;
  request.model_name = std::move(model_name);
  for (const auto& [key, value] : options) {
    // The error is wrapped anew because a Status cannot be returned as a Result<NodeFindRequest>.
    if (auto status = parse_node_find_option(request, key, value); !status) return fail(std::move(status.error()));
  }
  return request;
}

Result<EdgeFindRequest> parse_edge_find_options(std::string model_name, const GraphObject& options) {
  EdgeFindRequest request;
  request.model_name = std::move(model_name);
  for (const auto& [key, value] : options) {
    // Read before the key is looked at, so a value without a text fails even for a key that would
    // become a filter.
    auto text = value_to_graph_text(value);
    if (!text) return fail(std::move(text.error()));

    if (key == "id" || key == "from" || key == "to") {
      auto id = parse_int_id(*text, key);
      if (!id) return fail(std::move(id.error()));
      (key == "id" ? request.id : key == "from" ? request.from : request.to) = *id;
    } else if (key == "limit" || key == "offset") {
      auto number = parse_non_negative(*text, key);
      if (!number) return fail(std::move(number.error()));
      (key == "limit" ? request.limit : request.offset) = *number;
    } else if (key == "order") {
      auto order = parse_order_option(*text);
      if (!order) return fail(std::move(order.error()));
      request.order = std::move(*order);
    } else if (key != "format") {
      // Node find options ("via", "return", "end.", "edge.", "rel.") are plain
      // property filters here.
      FindFilter filter = make_filter(key, value);
      // The plain keys were taken above, so a match here carries an operator, as "from!" does. The
      // request holds these three as single ids, with no place for an operator.
      if (filter.field == "id" || filter.field == "from" || filter.field == "to")
        return fail(BackendError::constraint("special filter '" + filter.field + "' only supports '='"));
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

}  // namespace kiv
