/*
 * Checks the filters and order items of a find against a model's fields and turns them into pieces
 * of Cypher. split_backend_id_filters goes first, moving filters on the id field into the backend
 * id; collect_cypher_conditions then types what is left. The order checks must pass before
 * append_order_skip_limit is called, because the expression functions treat a name they do not
 * know as a property. The functions share no state and work only on their arguments.
 */
#include "runtime/neo4j/neo4j_find_conditions.hpp"

#include <limits>

#include "backend/neo4j/cypher_templates.hpp"
#include "base/value/text_grammar.hpp"
#include "runtime/catalog/value_coercion.hpp"
#include "runtime/neo4j/neo4j_node_writes.hpp"

namespace kiv {
namespace {

// An integer backend id: a number that is an integer within the signed 64-bit range, or
// a string of an optional sign and digits within that range (nothing trimmed).
std::optional<std::int64_t> integer_backend_id(const GraphValue& value) {
  if (value.is_i64()) return value.as_i64();
  if (value.is_u64()) {
    // The comparison is made unsigned, before the cast, so a large id cannot wrap to a negative
    // one: 9223372036854775807 is accepted and 9223372036854775808 is not.
    if (value.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value.as_u64());
  }
  if (value.is_string()) return parse_i64_text(value.as_string());
  return std::nullopt;
}

// The pointer refers into the given vector and is good only while that vector is unchanged; null
// means no such field.
const RuntimeField* field_named(const std::vector<RuntimeField>& fields, std::string_view name) {
  for (const RuntimeField& field : fields)
    if (field.name == name) return &field;
  return nullptr;
}

// The leading blank lets the term functions append this directly to an expression.
std::string direction(const OrderItem& item) { return item.descending ? " DESC" : " ASC"; }

}  // namespace

const char* cypher_operator(FilterOp op) {
  switch (op) {
    case FilterOp::Eq: return "=";
    case FilterOp::Ne: return "<>";
    case FilterOp::Gt: return ">";
    case FilterOp::Ge: return ">=";
    case FilterOp::Lt: return "<";
    case FilterOp::Le: return "<=";
    case FilterOp::Contains: return "CONTAINS";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new operator lacks a case.
  return "=";
}

// On an error the filters may already be partly moved out, so the caller must give up the request,
// as both find builders do.
Status split_backend_id_filters(std::optional<std::int64_t>& id, std::vector<FindFilter>& filters,
                                std::string_view id_field_name, std::string_view kind) {
  // With an id field called "id" nothing is folded, and a filter on it is checked like any other
  // property.
  if (id_field_name == "id") return {};
  const std::string f(id_field_name), k(kind);
  std::optional<std::int64_t> candidate;
  std::vector<FindFilter> kept;
  kept.reserve(filters.size());
  for (FindFilter& filter : filters) {
    if (filter.field != id_field_name) {
      kept.push_back(std::move(filter));
      continue;
    }
    if (filter.op != FilterOp::Eq)
      return fail(BackendError::constraint(k + " id filter '" + f + "' only supports equality"));
    auto value = integer_backend_id(filter.value);
    if (!value) return fail(BackendError::constraint(f + " filter must be an integer backend id"));
    // A second filter on the id field is refused even when both carry the same value.
    if (candidate) return fail(BackendError::constraint("duplicate " + k + " id filter '" + f + "'"));
    candidate = *value;
  }
  // The other filters keep their relative order, which later decides their parameter numbers.
  filters = std::move(kept);
  // An explicit id and an id filter may both be present if they agree: 5 with 5 passes, 5 with 6
  // is a conflict. With the filter alone, its value becomes the id.
  if (candidate) {
    if (!id)
      id = candidate;
    else if (*id != *candidate)
      return fail(BackendError::constraint("conflicting " + k + " id filters 'id' and '" + f + "'"));
  }
  return {};
}

// The value is turned into text and then converted by the field's type, the same conversion that
// updates apply to properties. The model name serves only the error message.
Result<CypherCondition> typed_filter_for_model(const FindFilter& filter, const std::vector<RuntimeField>& fields,
                                               std::string_view model_name) {
  const RuntimeField* field = field_named(fields, filter.field);
  if (!field)
    return fail(BackendError::constraint("unknown field '" + filter.field + "' for model '" + std::string(model_name) +
                                         "'"));
  // CONTAINS in Cypher tests strings, so on another type it would quietly match nothing; the
  // request is refused instead.
  if (filter.op == FilterOp::Contains && field->value_type != ValueType::String)
    return fail(BackendError::constraint("contains filter '" + filter.field + "' requires a string field"));
  auto text = scalar_value_text(filter.value);
  if (!text)  // the option parsers let only scalars through; word it as a property error
    return fail(BackendError::constraint("property '" + filter.field + "' must be a string, number, or boolean"));
  auto value = coerce_field_value(field->value_type, *text);
  if (!value) return fail(std::move(value.error()));
  return CypherCondition{filter.field, filter.op, std::move(*value)};
}

// Stops at the first bad filter. The result matches the input position by position, so filter 0
// becomes $p0.
Result<std::vector<CypherCondition>> collect_cypher_conditions(const std::vector<FindFilter>& filters,
                                                               const std::vector<RuntimeField>& fields,
                                                               std::string_view model_name) {
  std::vector<CypherCondition> out;
  out.reserve(filters.size());
  for (const FindFilter& filter : filters) {
    auto condition = typed_filter_for_model(filter, fields, model_name);
    if (!condition) return fail(std::move(condition.error()));
    out.push_back(std::move(*condition));
  }
  return out;
}

// An empty order passes. The id names are tested apart from the fields, since both stand for the
// backend id and need not be declared as fields.
Status neo4j_check_node_order(const std::vector<OrderItem>& order, const RuntimeNodeModel& model) {
  for (const OrderItem& item : order) {
    if (item.field == "id" || item.field == model.id_field_name || field_named(model.fields, item.field)) continue;
    return fail(BackendError::constraint("unknown order field '" + item.field + "' for model '" + model.name + "'"));
  }
  return {};
}

Status neo4j_check_edge_order(const std::vector<OrderItem>& order, const RuntimeRelModel& link) {
  for (const OrderItem& item : order) {
    if (item.field == "id" || item.field == "from" || item.field == "to" || item.field == link.id_field_name ||
        field_named(link.fields, item.field))
      continue;
    return fail(BackendError::constraint("unknown order field '" + item.field + "' for link '" + link.name + "'"));
  }
  return {};
}

// "id" means the backend id here even if the model has a property of that name.
std::string node_order_expression(const OrderItem& item, std::string_view id_field_name) {
  if (item.field == "id" || item.field == id_field_name) return "id(n)";
  return "n." + quote_cypher_identifier(item.field);
}

// The fixed names are tested before the link's id field, so "from" sorts by the start node's id
// even for a link whose id field is called "from".
std::string edge_order_expression(const OrderItem& item, std::string_view id_field_name) {
  if (item.field == "from") return "id(startNode(r))";
  if (item.field == "id") return "id(r)";
  if (item.field == "to") return "id(endNode(r))";
  if (item.field == id_field_name) return "id(r)";
  return "r." + quote_cypher_identifier(item.field);
}

std::string node_order_term(const OrderItem& item, std::string_view id_field_name) {
  return node_order_expression(item, id_field_name) + direction(item);
}

std::string edge_order_term(const OrderItem& item, std::string_view id_field_name) {
  return edge_order_expression(item, id_field_name) + direction(item);
}

// Cypher wants these clauses after RETURN and in this order. An offset of 20 with a limit of 10
// gives the 21st to the 30th row of the ordered result.
void append_order_skip_limit(std::vector<std::string>& clauses, GraphObject& params,
                             const std::vector<OrderItem>& order, std::optional<std::uint64_t> offset,
                             std::optional<std::uint64_t> limit, std::string_view id_field_name, OrderTerms terms) {
  if (!order.empty()) {
    std::string clause = "ORDER BY ";
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0) clause += ", ";
      clause += terms == OrderTerms::Node ? node_order_term(order[i], id_field_name)
                                          : edge_order_term(order[i], id_field_name);
    }
    clauses.push_back(std::move(clause));
  }
  if (offset) {
    clauses.emplace_back("SKIP $kiv_offset");
    params.insert_or_assign("kiv_offset", GraphValue::integer(static_cast<std::int64_t>(*offset)));
  }
  // Tests whether a limit was given, not its value: a limit of 0 is still sent and yields no rows.
  if (limit) {
    clauses.emplace_back("LIMIT $kiv_limit");
    params.insert_or_assign("kiv_limit", GraphValue::integer(static_cast<std::int64_t>(*limit)));
  }
}

}  // namespace kiv
