#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value/backend_error.hpp"
#include "base/value/find_options.hpp"
#include "base/value/find_request.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/catalog/session_model_catalog.hpp"

namespace kiv {

// Preparation turns a find request into a find checked against the session's catalog:
// the model or link must exist, a filter on the model's id becomes the id anchor and
// every other filter value becomes text, to be typed later against the model's fields.
// It reads the catalog only. A missing model or link is NotFound; everything else is a
// Constraint error.

// One prepared property filter, its value still text.
struct TextFilter {
  std::string field;
  std::string value;
  FilterOp op = FilterOp::Eq;

  friend bool operator==(const TextFilter&, const TextFilter&) = default;
};

// The output form of a find; it changes no result.
enum class FindFormat : std::uint32_t { Default = 0, Jsonl = 1, Table = 2, Graph = 3 };

const char* find_format_name(FindFormat format);  // "default", "jsonl", "table", "graph"

struct PreparedNodeFind {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::optional<std::int64_t> id;   // the id the root node must have
  std::vector<TextFilter> filters;  // root filters, without the id filters
  std::vector<TextFilter> end_filters;
  std::vector<TextFilter> edge_filters;
  std::vector<ViaStep> via;
  std::vector<OrderItem> order;  // fields are checked when rows are sorted
  ReturnMode return_mode = ReturnMode::End;
  FindFormat format = FindFormat::Default;

  friend bool operator==(const PreparedNodeFind&, const PreparedNodeFind&) = default;
};

struct PreparedEdgeFind {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::optional<std::int64_t> id;    // the relationship's id
  std::optional<std::int64_t> from;  // the node id it starts at
  std::optional<std::int64_t> to;    // the node id it ends at
  std::vector<TextFilter> filters;
  std::vector<OrderItem> order;
  FindFormat format = FindFormat::Default;

  friend bool operator==(const PreparedEdgeFind&, const PreparedEdgeFind&) = default;
};

// Trimmed; an optional sign and decimal digits within 64 bits signed.
// Error: "<key> must be an int id".
Result<std::int64_t> parse_int_id_value(std::string_view text, std::string_view key);

// Not trimmed: an optional "+" and decimal digits within 64 bits unsigned.
// Error: "<key> must be a non-negative integer".
Result<std::uint64_t> parse_non_negative_option(std::string_view text, std::string_view key);

// "<field>:asc|desc[,...]" as the text options of an edge find read it: within one
// piece a bad direction is reported before a repeated field.
Result<std::vector<OrderItem>> parse_order_spec(std::string_view text);

// Exactly "default", "jsonl", "table" or "graph".
Result<FindFormat> parse_find_format(std::string_view text);

// The same suffix split as the option parser's filter keys.
FilterKey split_filter_operator(std::string_view key);

Result<PreparedNodeFind> prepare_node_find(const SessionModelCatalog& catalog, const NodeFindRequest& request);
// The same, taking the request's steps and order instead of copying them; its model
// name and filters stay in place.
Result<PreparedNodeFind> prepare_node_find(const SessionModelCatalog& catalog, NodeFindRequest&& request);

Result<PreparedEdgeFind> prepare_edge_find(const SessionModelCatalog& catalog, const EdgeFindRequest& request);

// An edge find from text options (key to value text), visited in ascending key order;
// the link is looked up before any option is read.
Result<PreparedEdgeFind> parse_edge_text_filters(const SessionModelCatalog& catalog, std::string_view link_name,
                                                 const TextProps& options);

}  // namespace kiv
