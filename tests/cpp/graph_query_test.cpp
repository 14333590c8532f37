/*
 * Checks the text forms of query variables and the rules validate_graph_query applies to a clause
 * list. A query must be non-empty, start with a NodeMatch and bind each hop's start variable in an
 * earlier clause. The helpers build clauses from variable numbers alone, so each case reads as a
 * binding pattern.
 */
#include <gtest/gtest.h>

#include "base/dsl/graph.hpp"

using namespace kiv;

namespace {

NodeMatch node(std::uint32_t var) { return NodeMatch{std::nullopt, {}, {"Person"}, VarId{var}}; }

// The arguments follow the path: start node, relationship, end node. The labels and type are the
// same for every hop, so only the numbers decide whether a case is valid.
HopMatch hop(std::uint32_t start, std::uint32_t rel, std::uint32_t end) {
  return HopMatch{{"City"}, "LIVES_IN", VarId{start}, VarId{rel}, VarId{end}, TraversalDirection::Out};
}

GraphQuery query(std::vector<MatchClause> clauses) {
  GraphQuery q;
  q.clauses = std::move(clauses);
  // Set to v0 for every case, including the one without clauses.
  q.return_var = {VarKind::Node, VarId{0}};
  return q;
}

}  // namespace

TEST(GraphQuery, Texts) {
  EXPECT_EQ(var_plan_text(VarId{3}), "v3");
  EXPECT_EQ(var_debug_text(VarId{7}), "VarId(7)");
  EXPECT_EQ(return_var_debug_text({VarKind::Node, VarId{2}}), "Node(VarId(2))");
  EXPECT_EQ(return_var_debug_text({VarKind::Rel, VarId{5}}), "Rel(VarId(5))");
  EXPECT_STREQ(fmt_traversal_direction(TraversalDirection::Both), "Both");
}

TEST(GraphQuery, Validate) {
  const std::pair<GraphQuery, const char*> cases[] = {
      {query({node(0)}), nullptr},
      {query({node(0), hop(0, 1, 2), node(2), hop(2, 3, 4), node(4)}), nullptr},
      // A hop's end variable binds even without a following NodeMatch.
      {query({node(0), hop(0, 1, 2), hop(2, 3, 4)}), nullptr},
      {query({}), "mapping error: GraphQuery has no match clauses"},
      {query({hop(0, 1, 2), node(0)}), "mapping error: GraphQuery must start with NodeMatch"},
      // The relationship variable is not a node binding.
      {query({node(0), hop(0, 1, 2), node(2), hop(1, 3, 4)}),
       "mapping error: HopMatch.start VarId(1) not bound before hop"},
      // Binding follows clause order.
      {query({node(0), hop(7, 1, 2), node(7)}), "mapping error: HopMatch.start VarId(7) not bound before hop"},
      // The first failing clause decides.
      {query({node(0), hop(5, 1, 2), hop(6, 3, 4)}), "mapping error: HopMatch.start VarId(5) not bound before hop"},
  };
  // A null message marks a query that must pass; otherwise the whole error text has to match.
  for (const auto& [q, message] : cases) {
    auto status = validate_graph_query(q);
    if (message == nullptr) {
      EXPECT_TRUE(status) << status.error().display();
    } else {
      // Stops the test on an unexpected success, since there would be no error to read below.
      ASSERT_FALSE(status) << message;
      EXPECT_EQ(status.error().kind, ErrorKind::Mapping);
      EXPECT_EQ(status.error().display(), message);
    }
  }
}
