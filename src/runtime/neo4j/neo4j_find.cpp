/*
 * Turns a node or edge find request into one parameterized Cypher statement, runs it and maps the
 * rows to stored elements. The build functions check the request against the catalog first,
 * folding id filters into the request's id before the other filters are typed, and then fill a
 * FindStatement clause by clause. The session functions chain the three stages, so a request that
 * fails its checks never reaches the backend. Names enter the text quoted, while values travel
 * only as parameters.
 */
#include "runtime/neo4j/neo4j_find.hpp"

#include "backend/graph_client.hpp"
#include "backend/neo4j/cypher_templates.hpp"
#include "runtime/neo4j/neo4j_edge_writes.hpp"
#include "runtime/neo4j/neo4j_find_conditions.hpp"
#include "runtime/neo4j/neo4j_node_writes.hpp"

namespace kiv {
namespace {

// The statement under construction: clauses joined by a blank, conditions by " AND ".
struct FindStatement {
  // Joined in the order they were pushed, so the builders must add MATCH, WHERE, RETURN and the
  // ordering clauses in that sequence.
  std::vector<std::string> clauses;
  // Held back until close_where; a condition added after that call would not reach the text.
  std::vector<std::string> conditions;
  // Keyed by parameter name. A repeated name overwrites the earlier value, so each condition needs
  // its own.
  GraphObject params;

  // Parameters are named by position, so two filters on one field stay apart: age >= 18 and age <
  // 65 compare with $p0 and $p1. Numbering restarts at p0 on each call, so a statement can take
  // only one such list.
  void add_property_conditions(std::string_view variable, const std::vector<CypherCondition>& records) {
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string name = "p" + std::to_string(i);
      conditions.push_back(std::string(variable) + "." + quote_cypher_identifier(records[i].field) + " " +
                           cypher_operator(records[i].op) + " $" + name);
      params.insert_or_assign(name, records[i].value);
    }
  }

  void close_where() {
    // Cypher does not accept an empty WHERE, so the clause is left out when there are no
    // conditions.
    if (conditions.empty()) return;
    std::string where = "WHERE ";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      if (i > 0) where += " AND ";
      where += conditions[i];
    }
    clauses.push_back(std::move(where));
  }

  // Moves the parameters into the query, so the statement is used up afterwards.
  Neo4jQuery finish() {
    std::string text;
    for (std::size_t i = 0; i < clauses.size(); ++i) {
      if (i > 0) text.push_back(' ');
      text += clauses[i];
    }
    return Neo4jQuery{std::move(text), GraphValue::object(std::move(params))};
  }
};

// Begin, the statement, commit, sent together (a find only reads); a failed statement
// drops the transaction.
Result<std::vector<BindingRow>> run_find(const Neo4jBackend& backend, const Neo4jQuery& query) {
  return neo4j_execute_read(backend, query);
}

// Reads only the first column of each row, which is enough because the statements return a single
// n or r. One value of another type fails the whole result with the given message.
template <class Element>
Result<std::vector<Element>> elements_of(std::vector<BindingRow> rows, const char* message) {
  std::vector<Element> out;
  out.reserve(rows.size());
  for (BindingRow& row : rows) {
    if (row.empty()) continue;
    auto* element = std::get_if<Element>(&row.begin()->second);
    if (!element) return fail(BackendError::mapping(message));
    out.push_back(std::move(*element));
  }
  return out;
}

// A scan of the relationship type yields the relationships in ascending id order, while an
// expansion from an end node yields that node's newest first. An anchored find therefore
// orders by the relationship id last, so rows that the order items leave tied (or all rows,
// without order items) come in the same order as from the scan.
void append_id_tie_break(std::vector<OrderItem>& order, std::string_view id_field_name) {
  // Comparing expressions rather than field names catches both "id" and the link's own id field.
  // Either direction will do, since ids are unique and leave no ties.
  for (const OrderItem& item : order)
    if (edge_order_expression(item, id_field_name) == "id(r)") return;
  // Sorting by a field since, descending, becomes since DESC and then id(r) ASC.
  order.push_back(OrderItem{"id", false});
}

}  // namespace

// With a filter age >= 18 and a limit of 10, the text is, quoting aside, MATCH (n:Label) WHERE
// n.age >= $p0 RETURN n LIMIT $kiv_limit. The label comes from the registered model, not from the
// requested model name.
Result<Neo4jQuery> build_node_find_query(const SessionModelCatalog& catalog, NodeFindRequest request) {
  if (!request.via.empty() || !request.end_filters.empty() || !request.edge_filters.empty() || request.return_)
    return fail(
        BackendError::unsupported("Neo4j graph sessions support simple node_find only; traversal is not portable"));
  auto model = require_node_model(catalog, request.model_name);
  if (!model) return fail(std::move(model.error()));
  // Must run before the filters are typed: it takes the id field's filters out of the list, where
  // they would otherwise be looked up as ordinary properties, and leaves their value in
  // request.id.
  if (auto split = split_backend_id_filters(request.id, request.filters, model->id_field_name, "node"); !split)
    return fail(std::move(split.error()));
  auto records = collect_cypher_conditions(request.filters, model->fields, model->name);
  if (!records) return fail(std::move(records.error()));
  // The order terms are later built without any check of their own, so unknown names have to be
  // stopped here.
  if (auto ordered = neo4j_check_node_order(request.order, *model); !ordered) return fail(std::move(ordered.error()));

  FindStatement statement;
  statement.clauses.push_back("MATCH (n:" + quote_cypher_identifier(model->label) + ")");
  if (request.id) {
    statement.conditions.emplace_back("id(n) = $kiv_id");
    statement.params.insert_or_assign("kiv_id", GraphValue::integer(*request.id));
  }
  statement.add_property_conditions("n", *records);
  statement.close_where();
  statement.clauses.emplace_back("RETURN n");
  append_order_skip_limit(statement.clauses, statement.params, request.order, request.offset, request.limit,
                          model->id_field_name, OrderTerms::Node);
  return statement.finish();
}

// Follows the steps of the node find, with the link's fields and the ids of the two end nodes
// added.
Result<Neo4jQuery> build_edge_find_query(const SessionModelCatalog& catalog, EdgeFindRequest request) {
  auto link = require_rel_model(catalog, request.model_name);
  if (!link) return fail(std::move(link.error()));
  if (auto split = split_backend_id_filters(request.id, request.filters, link->id_field_name, "edge"); !split)
    return fail(std::move(split.error()));
  auto records = collect_cypher_conditions(request.filters, link->fields, link->name);
  if (!records) return fail(std::move(records.error()));
  if (auto ordered = neo4j_check_edge_order(request.order, *link); !ordered) return fail(std::move(ordered.error()));

  // With an end node given, the pattern starts from that node (a seek by id, then its own
  // relationships of the type) instead of reading every relationship of the type.
  const bool anchored = request.from || request.to;
  FindStatement statement;
  const std::string rel_type = quote_cypher_identifier(link->rel_type);
  // The end nodes get names only when an end is given, because only the id conditions on a and b
  // use them.
  statement.clauses.push_back(anchored ? "MATCH (a)-[r:" + rel_type + "]->(b)" : "MATCH ()-[r:" + rel_type + "]->()");
  if (request.id) {
    statement.conditions.emplace_back("id(r) = $kiv_id");
    statement.params.insert_or_assign("kiv_id", GraphValue::integer(*request.id));
  }
  // Both ends may be given. With from 7 and to 9, the conditions id(a) = $from_id and id(b) =
  // $to_id are joined by AND, so only relationships running from 7 to 9 match.
  if (request.from) {
    statement.conditions.emplace_back("id(a) = $from_id");
    statement.params.insert_or_assign("from_id", GraphValue::integer(*request.from));
  }
  if (request.to) {
    statement.conditions.emplace_back("id(b) = $to_id");
    statement.params.insert_or_assign("to_id", GraphValue::integer(*request.to));
  }
  statement.add_property_conditions("r", *records);
  statement.close_where();
  statement.clauses.emplace_back("RETURN r");
  // With an id given, at most one relationship matches and there is nothing to order. Otherwise
  // the item has to be added before the clauses are written, so that SKIP and LIMIT cut a fixed
  // sequence.
  if (anchored && !request.id) append_id_tie_break(request.order, link->id_field_name);
  append_order_skip_limit(statement.clauses, statement.params, request.order, request.offset, request.limit,
                          link->id_field_name, OrderTerms::Edge);
  return statement.finish();
}

Result<std::vector<StoredNode>> row_to_stored_node(std::vector<BindingRow> rows) {
  return elements_of<StoredNode>(std::move(rows), "Neo4j node find returned a non-node value");
}

Result<std::vector<StoredRel>> row_to_stored_rel(std::vector<BindingRow> rows) {
  return elements_of<StoredRel>(std::move(rows), "Neo4j edge find returned a non-edge value");
}

// The request is consumed by the builder. An error from building, running or mapping is passed on
// as it is, and a find without matches gives an empty list.
Result<std::vector<StoredNode>> neo4j_session_node_find(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                                        NodeFindRequest request) {
  auto query = build_node_find_query(catalog, std::move(request));
  if (!query) return fail(std::move(query.error()));
  auto rows = run_find(backend, *query);
  if (!rows) return fail(std::move(rows.error()));
  return row_to_stored_node(std::move(*rows));
}

// The same stages as the node find, with the edge builder and the relationship mapping.
Result<std::vector<StoredRel>> neo4j_session_edge_find(const Neo4jBackend& backend, const SessionModelCatalog& catalog,
                                                       EdgeFindRequest request) {
  auto query = build_edge_find_query(catalog, std::move(request));
  if (!query) return fail(std::move(query.error()));
  auto rows = run_find(backend, *query);
  if (!rows) return fail(std::move(rows.error()));
  return row_to_stored_rel(std::move(*rows));
}

}  // namespace kiv
