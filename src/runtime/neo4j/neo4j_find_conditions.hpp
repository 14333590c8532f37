#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/value/backend_error.hpp"
#include "base/value/find_request.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/catalog/model.hpp"

namespace kiv {

// One property filter checked against the model, its value converted to the field's type.
struct CypherCondition {
  std::string field;
  FilterOp op = FilterOp::Eq;
  GraphValue value;

  friend bool operator==(const CypherCondition&, const CypherCondition&) = default;
};

// The Cypher operator of a filter: "=", "<>", ">", ">=", "<", "<=", "CONTAINS".
const char* cypher_operator(FilterOp op);

// Folds the filters on the model's id field into the request's backend id (the id field
// is an alias of the database's internal id). `kind` is "node" or "edge", for messages.
Status split_backend_id_filters(std::optional<std::int64_t>& id, std::vector<FindFilter>& filters,
                                std::string_view id_field_name, std::string_view kind);

// Each remaining filter checked and converted, in filter order.
Result<CypherCondition> typed_filter_for_model(const FindFilter& filter, const std::vector<RuntimeField>& fields,
                                               std::string_view model_name);
Result<std::vector<CypherCondition>> collect_cypher_conditions(const std::vector<FindFilter>& filters,
                                                               const std::vector<RuntimeField>& fields,
                                                               std::string_view model_name);

// Order items must name "id", the id field or a field ("from" and "to" too for a link).
Status neo4j_check_node_order(const std::vector<OrderItem>& order, const RuntimeNodeModel& model);
Status neo4j_check_edge_order(const std::vector<OrderItem>& order, const RuntimeRelModel& link);

std::string node_order_expression(const OrderItem& item, std::string_view id_field_name);
std::string edge_order_expression(const OrderItem& item, std::string_view id_field_name);
std::string node_order_term(const OrderItem& item, std::string_view id_field_name);
std::string edge_order_term(const OrderItem& item, std::string_view id_field_name);

// Appends "ORDER BY ...", "SKIP $kiv_offset" and "LIMIT $kiv_limit" as present; offset
// and limit travel as the signed integers of the same 64 bits.
enum class OrderTerms { Node, Edge };
void append_order_skip_limit(std::vector<std::string>& clauses, GraphObject& params,
                             const std::vector<OrderItem>& order, std::optional<std::uint64_t> offset,
                             std::optional<std::uint64_t> limit, std::string_view id_field_name, OrderTerms terms);

}  // namespace kiv
