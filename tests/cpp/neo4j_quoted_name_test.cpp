// Quoted names against the real Neo4j server that scripts/test.sh starts; skipped without it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "backend/neo4j/cypher_templates.hpp"
#include "backend/neo4j/neo4j_backend.hpp"

namespace kiv {
namespace {

// Each name, quoted, labels one node; the server reads back exactly that name as its only
// label, and nothing of the name acts as Cypher.
TEST(Neo4jQuotedNames, TheServerReadsEachQuotedNameAsThatOneName) {
  const char* uri = std::getenv("KIV_NEO4J_URI");
  const char* password = std::getenv("KIV_NEO4J_PASSWORD");
  if (!uri || !password) GTEST_SKIP() << "KIV_NEO4J_URI is not set (scripts/test.sh sets it)";
  const char* user = std::getenv("KIV_NEO4J_USER");
  auto backend = neo4j_connect(uri, user ? user : "neo4j", password);
  ASSERT_TRUE(backend) << backend.error().display();
  const std::string names[] = {
      "CppQuoted a`b",        "CppQuoted \\u0060) DETACH DELETE n //", "CppQuoted \\",
      "CppQuoted \\\\u0060",  "CppQuoted \\uuu0060",                   "CppQuoted \\u005C\\u0060",
      "CppQuoted `\\`",       "CppQuoted \\u0027 ' \"",                "CppQuoted \xC3\xBC\\u00FC",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string label = quote_cypher_identifier(name);
    auto created = neo4j_execute_query(*backend, "CREATE (n:" + label + ") RETURN n", GraphValue::object({}));
    ASSERT_TRUE(created) << created.error().display();
    ASSERT_EQ(created->size(), 1u);
    const StoredNode* node = bound_node((*created)[0], VarId{0});
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->labels, std::vector<std::string>{name});
    auto found = neo4j_execute_query(*backend, "MATCH (n:" + label + ") RETURN n", GraphValue::object({}));
    ASSERT_TRUE(found) << found.error().display();
    EXPECT_EQ(found->size(), 1u);
    ASSERT_TRUE(neo4j_execute_query(*backend, "MATCH (n:" + label + ") DELETE n", GraphValue::object({})));
  }
}

}  // namespace
}  // namespace kiv
