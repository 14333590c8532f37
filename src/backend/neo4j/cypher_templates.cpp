/*
 * Builds the Cypher statements for nodes and relationships and carries out the element operations
 * of a transaction with them. Labels and relationship types are written into the text as quoted
 * identifiers, while ids and property values travel as parameters. An operation builds its
 * statement, runs it, takes the first row, pulls the structure out of column n or r, and hands it
 * to the Bolt mapping. The builders and the row readers must agree on those column names. Deletes
 * return no element and discard the result, and node creation can also be split into a send and a
 * receive.
 */
#include "backend/neo4j/cypher_templates.hpp"

#include "backend/neo4j/bolt_value_mapping.hpp"

namespace kiv {
namespace {

bolt::Map id_param(const char* name, std::int64_t id) {
  bolt::Map params;
  params.emplace_back(name, id);
  return params;
}

// Adds "props" after the id parameters; a value that cannot be sent fails the statement.
Result<CypherStatement> with_props(std::string text, bolt::Map params, const Props& props) {
  // The properties stay together in one map under a single parameter, so a property called id,
  // from or to cannot clash with the parameters of those names. Conversion happens while the
  // statement is built, before anything is sent.
  auto map = props_to_bolt_map(props);
  if (!map) return fail(std::move(map.error()));
  params.emplace_back("props", std::move(*map));
  return CypherStatement{std::move(text), std::move(params)};
}

BackendError column_error(const char* column, const char* kind) {
  return BackendError::mapping(std::string("Neo4j value mapping error: column '") + column + "' does not hold a " +
                               kind);
}

// The structure of the given kind under the column, taken out of the row.
Result<bolt::Structure> element_at(const Neo4jRowStream& stream, bolt::List& row, const char* column,
                                   std::uint8_t tag, const char* kind) {
  // A missing column, a row that is too short and a value of the wrong kind all give the same
  // column error.
  const auto index = stream.column(column);
  if (!index || *index >= row.size()) return fail(column_error(column, kind));
  auto* structure = std::get_if<bolt::Structure>(&row[*index].v);
  if (!structure || structure->tag != tag) return fail(column_error(column, kind));
  // Moves the structure out of the row, so a column can be taken only once.
  return std::move(*structure);
}

// Runs a statement that returns one element and reads its first row.
template <bool Required>
auto first_row(Neo4jTx& tx, CypherStatement statement, Neo4jRowStream& stream)
    -> Result<std::conditional_t<Required, bolt::List, std::optional<bolt::List>>> {
  auto started = tx.run(statement.text, std::move(statement.params));
  if (!started) return fail(std::move(started.error()));
  // The stream is handed to the caller because the column names needed to read the row are looked
  // up in it.
  stream = std::move(*started);
  // Decides what an empty result means: an error for a creation, or an empty optional for a lookup
  // or an update.
  if constexpr (Required)
    return fetch_required_row(tx, stream);
  else
    return fetch_optional_row(tx, stream);
}

Result<StoredNode> node_of(const Neo4jRowStream& stream, bolt::List& row) {
  auto node = element_at(stream, row, "n", bolt_tag::kNode, "node");
  if (!node) return fail(std::move(node.error()));
  return neo4j_node_to_stored_node(std::move(*node));
}

Result<StoredRel> rel_of(const Neo4jRowStream& stream, bolt::List& row) {
  auto rel = element_at(stream, row, "r", bolt_tag::kRelationship, "relationship");
  if (!rel) return fail(std::move(rel.error()));
  return neo4j_relation_to_stored_rel(std::move(*rel));
}

// The element of an optional first row, or none.
template <class Element, class Read>
Result<std::optional<Element>> optional_element(Neo4jTx& tx, Result<CypherStatement> statement, Read read) {
  // A statement that could not be built ends here, before anything is run.
  if (!statement) return fail(std::move(statement.error()));
  Neo4jRowStream stream;
  auto row = first_row<false>(tx, std::move(*statement), stream);
  if (!row) return fail(std::move(row.error()));
  // The statement ran but matched nothing, which is a normal answer and not an error.
  if (!*row) return std::optional<Element>();
  auto element = read(stream, **row);
  if (!element) return fail(std::move(element.error()));
  return std::optional<Element>(std::move(*element));
}

// The counterpart for creations, which must give back the new element; no row is an error here.
template <class Element, class Read>
Result<Element> required_element(Neo4jTx& tx, Result<CypherStatement> statement, Read read) {
  if (!statement) return fail(std::move(statement.error()));
  Neo4jRowStream stream;
  auto row = first_row<true>(tx, std::move(*statement), stream);
  if (!row) return fail(std::move(row.error()));
  return read(stream, *row);
}

}  // namespace

// Wraps the name in backticks and doubles each backtick within it, so the name cannot end the
// quoting early. Other bytes are copied unchanged, including those of multi-byte UTF-8 characters,
// none of which can equal a backtick or a backslash.
std::string quote_cypher_identifier(std::string_view name) {
  // Neo4j reads a Unicode escape such as \u0060 anywhere in a statement, also inside a quoted
  // name, before it reads the name: a backslash is therefore written as the escape \u005C,
  // which gives back one plain backslash and never starts another escape.
  constexpr std::string_view kBackslash = "\\u005C";
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back('`');
  for (char c : name) {
    if (c == '\\') {
      out.append(kBackslash);
      continue;
    }
    if (c == '`') out.push_back('`');
    out.push_back(c);
  }
  out.push_back('`');
  return out;
}

// Each label gets its own colon and quotes. No labels give an empty string, which leaves the valid
// pattern (n) in the create statement.
std::string cypher_label_clause(const std::vector<std::string>& labels) {
  std::string out;
  for (const std::string& label : labels) {
    out.push_back(':');
    out += quote_cypher_identifier(label);
  }
  return out;
}

Result<CypherStatement> create_node_statement(const std::vector<std::string>& labels, const Props& props) {
  return with_props("CREATE (n" + cypher_label_clause(labels) + ") SET n += $props RETURN n", {}, props);
}

// The += operator merges: properties not named in the map keep their values. An unknown id matches
// nothing and gives no row, which update_node reports as an empty optional.
Result<CypherStatement> update_node_statement(NodeId id, const Props& props) {
  return with_props("MATCH (n) WHERE id(n) = $id SET n += $props RETURN n", id_param("id", id), props);
}

// DETACH removes the node's relationships along with it; a plain DELETE fails while any remain.
CypherStatement delete_node_statement(NodeId id) {
  return {"MATCH (n) WHERE id(n) = $id DETACH DELETE n", id_param("id", id)};
}

CypherStatement get_node_statement(NodeId id) { return {"MATCH (n) WHERE id(n) = $id RETURN n", id_param("id", id)}; }

// If either end does not exist, MATCH yields nothing, CREATE does not run and no row comes back,
// so create_rel fails with the constraint error of fetch_required_row.
Result<CypherStatement> create_rel_statement(std::string_view rel_type, NodeId from, NodeId to, const Props& props) {
  bolt::Map params = id_param("from", from);
  params.emplace_back("to", to);
  return with_props("MATCH (a), (b) WHERE id(a) = $from AND id(b) = $to CREATE (a)-[r:" +
                        quote_cypher_identifier(rel_type) + "]->(b) SET r += $props RETURN r",
                    std::move(params), props);
}

// The pattern has no direction, so a relationship between two different nodes matches once from
// each end. Setting the same properties twice changes nothing more, and the operation reads only
// the first row.
Result<CypherStatement> update_rel_statement(RelId id, const Props& props) {
  return with_props("MATCH ()-[r]-() WHERE id(r) = $id SET r += $props RETURN r", id_param("id", id), props);
}

CypherStatement delete_rel_statement(RelId id) {
  return {"MATCH ()-[r]-() WHERE id(r) = $id DELETE r", id_param("id", id)};
}

Result<bolt::List> fetch_required_row(Neo4jTx& tx, Neo4jRowStream& stream) {
  auto row = tx.next_row(stream);
  if (!row) return fail(std::move(row.error()));
  // Kept apart from a failed fetch above: the query succeeded but had no effect to report.
  if (!*row) return fail(BackendError::constraint("Neo4j query did not return a row"));
  return std::move(**row);
}

Result<std::optional<bolt::List>> fetch_optional_row(Neo4jTx& tx, Neo4jRowStream& stream) {
  return tx.next_row(stream);
}

// ----- the element operations of a Neo4j transaction -----

Result<StoredNode> Neo4jTx::create_node(std::vector<std::string> labels, Props props) {
  return required_element<StoredNode>(*this, create_node_statement(labels, props), node_of);
}

// First half of create_node, for callers that read the reply later with receive_created_node. A
// property that cannot be converted fails here, with nothing sent.
Status Neo4jTx::send_create_node(std::vector<std::string> labels, Props props) {
  auto statement = create_node_statement(labels, props);
  if (!statement) return fail(std::move(statement.error()));
  return send_statement(statement->text, std::move(statement->params));
}

Result<StoredNode> Neo4jTx::receive_created_node() {
  auto stream = receive_statement();
  if (!stream) return fail(std::move(stream.error()));
  // From here on the reply is treated as in create_node: a row is required, and the node is taken
  // from it.
  auto row = fetch_required_row(*this, *stream);
  if (!row) return fail(std::move(row.error()));
  return node_of(*stream, *row);
}

Result<std::optional<StoredNode>> Neo4jTx::update_node(NodeId id, Props props) {
  return optional_element<StoredNode>(*this, update_node_statement(id, props), node_of);
}

Status Neo4jTx::delete_node(NodeId id) {
  CypherStatement statement = delete_node_statement(id);
  return run_discard(statement.text, std::move(statement.params));
}

Result<std::optional<StoredNode>> Neo4jTx::get_node(NodeId id) {
  // Building this statement cannot fail; it is wrapped only because the shared helper takes a
  // Result.
  return optional_element<StoredNode>(*this, Result<CypherStatement>(get_node_statement(id)), node_of);
}

Result<StoredRel> Neo4jTx::create_rel(std::string rel_type, NodeId from, NodeId to, Props props) {
  return required_element<StoredRel>(*this, create_rel_statement(rel_type, from, to, props), rel_of);
}

Result<std::optional<StoredRel>> Neo4jTx::update_rel(RelId id, Props props) {
  return optional_element<StoredRel>(*this, update_rel_statement(id, props), rel_of);
}

// The statement has no RETURN, so no row tells whether a relationship with this id existed.
Status Neo4jTx::delete_rel(RelId id) {
  CypherStatement statement = delete_rel_statement(id);
  return run_discard(statement.text, std::move(statement.params));
}

}  // namespace kiv
