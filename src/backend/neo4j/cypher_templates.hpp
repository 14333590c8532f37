#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/neo4j/neo4j_backend.hpp"
#include "backend/neo4j/packstream.hpp"
#include "backend/storednode.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"

namespace kiv {

// The one rule for a name spliced into Cypher text: a backtick, the name with every
// backtick doubled and every backslash written as the escape \u005C, a backtick ("a`b"
// gives "`a``b`", "a\b" gives "`a\u005Cb`", "" gives "``"). Neo4j reads the result as
// exactly the one name given, whatever it holds.
std::string quote_cypher_identifier(std::string_view name);

// ":`L1`:`L2`..." for the labels in list order; empty for no labels.
std::string cypher_label_clause(const std::vector<std::string>& labels);

// One element statement as sent: its text and its parameters in the order they are set.
struct CypherStatement {
  std::string text;
  bolt::Map params;
};

// The element templates. Ids travel as Bolt integers under "id", "from" and "to"; a props
// map travels under "props" and fails with Mapping "unsupported Neo4j parameter value:
// <json>" when a value cannot be sent (nothing is sent then).
Result<CypherStatement> create_node_statement(const std::vector<std::string>& labels, const Props& props);
Result<CypherStatement> update_node_statement(NodeId id, const Props& props);
CypherStatement delete_node_statement(NodeId id);
CypherStatement get_node_statement(NodeId id);
Result<CypherStatement> create_rel_statement(std::string_view rel_type, NodeId from, NodeId to, const Props& props);
Result<CypherStatement> update_rel_statement(RelId id, const Props& props);
CypherStatement delete_rel_statement(RelId id);

// The next row of a started statement: a missing row is Constraint "Neo4j query did not
// return a row" (required) or none (optional).
Result<bolt::List> fetch_required_row(Neo4jTx& tx, Neo4jRowStream& stream);
Result<std::optional<bolt::List>> fetch_optional_row(Neo4jTx& tx, Neo4jRowStream& stream);

}  // namespace kiv
