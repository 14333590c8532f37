#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/value/backend_error.hpp"
#include "base/value/find_request.hpp"
#include "base/value/graph_value.hpp"

namespace kiv {

// Reading of a find's options object: a JSON object whose keys are option names or
// property names with an operator suffix. Every error is a Constraint error. Each
// option's value is first read as its value text (value_to_graph_text), so a null,
// array or object value fails whatever its key.

// A filter key split into its property name (a prefix of the key) and operator.
struct FilterKey {
  std::string_view field;
  FilterOp op = FilterOp::Eq;

  friend bool operator==(const FilterKey&, const FilterKey&) = default;
};

// Tries the suffixes "!", ">=", "<=", ">", "<", "~" in this order on the end of the key;
// a suffix counts only when the key is longer than it. "!=" and "=" are no suffixes.
FilterKey split_filter_key(std::string_view key);

// Trimmed; an optional "+" and decimal digits within 64 bits unsigned.
// Error: "<key> must be a non-negative integer".
Result<std::uint64_t> parse_non_negative(std::string_view text, std::string_view key);

// Trimmed; an optional sign and decimal digits within 64 bits signed.
// Error: "<key> must be an int id".
Result<std::int64_t> parse_int_id(std::string_view text, std::string_view key);

// "<field>:asc|desc[,<field>:asc|desc ...]"; a repeated field is reported before a bad
// direction in the same piece.
Result<std::vector<OrderItem>> parse_order_option(std::string_view text);

// "<out|outgoing|in|incoming|both>:<LinkName|*>:<EndModel>", nothing trimmed.
Result<ViaStep> parse_via_option(std::string_view text);

// "end", "root", "edge" or "rel".
Result<ReturnMode> parse_return_option(std::string_view text);

// Applies one entry of a node find's options object to the request being built.
Status parse_node_find_option(NodeFindRequest& request, std::string_view key, const GraphValue& value);

// Builds a node find request from an options object, entries in ascending key order;
// the first error ends the parse.
Result<NodeFindRequest> parse_node_find_options(std::string model_name, const GraphObject& options);

// Builds an edge find request from an options object, entries in ascending key order;
// the first error ends the parse.
Result<EdgeFindRequest> parse_edge_find_options(std::string model_name, const GraphObject& options);

}  // namespace kiv
