#include "runtime/session/traversal_find.hpp"

#include <gtest/gtest.h>

#include "traversal_fixture.hpp"

using namespace kiv;
using kiv::test::traversal_backend;
using kiv::test::traversal_catalog;

namespace {

using Ids = std::vector<std::int64_t>;

ViaStep step(TraversalDirection dir, const char* link, const char* model) {
  std::optional<std::string> name;
  if (link != nullptr) name = link;
  return ViaStep{dir, name, model};
}

const ViaStep kLivesOut = step(TraversalDirection::Out, "Lives", "City");
const ViaStep kKnowsOut = step(TraversalDirection::Out, "Knows", "Person");
const ViaStep kKnowsBoth = step(TraversalDirection::Both, nullptr, "Person");

PreparedNodeFind find_of(ViaStep via, ReturnMode mode) {
  PreparedNodeFind find;
  find.via = {std::move(via)};
  find.return_mode = mode;
  return find;
}

class TraversalFind : public ::testing::Test {
 protected:
  Result<FindResult> run(const PreparedNodeFind& find, const char* model = "Person") {
    return execute_traversal_node_find(catalog_, backend_, model, find);
  }

  // The ids of the rows, nodes or relationships. The rows read in place must be the
  // copied ones, in the same order.
  Ids ids(const PreparedNodeFind& find) {
    auto rows = structured_traversal_node_find(catalog_, backend_, "Person", find);
    EXPECT_TRUE(rows) << rows.error().display();
    Ids out;
    if (!rows) return out;
    if (const auto* nodes = std::get_if<0>(&*rows)) {
      for (const StoredNode& n : *nodes) out.push_back(n.id);
    } else {
      for (const StoredRel& r : std::get<1>(*rows)) out.push_back(r.id);
    }
    EXPECT_EQ(visited_ids(find), out);
    return out;
  }

  Ids visited_ids(const PreparedNodeFind& find, const char* model = "Person") {
    Ids out;
    int visits = 0;
    auto visited = visit_traversal_node_find(
        catalog_, backend_, model, find,
        [&](std::span<const StoredNode* const> rows) {
          ++visits;
          for (const StoredNode* n : rows) out.push_back(n->id);
        },
        [&](std::span<const StoredRel* const> rows) {
          ++visits;
          for (const StoredRel* r : rows) out.push_back(r->id);
        });
    EXPECT_TRUE(visited) << visited.error().display();
    EXPECT_EQ(visits, 1);
    return out;
  }

  // The error of both roads, which must agree; the visitors are never called.
  std::string error(const PreparedNodeFind& find, const char* model = "Person") {
    auto result = run(find, model);
    EXPECT_FALSE(result);
    bool visited_rows = false;
    auto visited = visit_traversal_node_find(
        catalog_, backend_, model, find, [&](std::span<const StoredNode* const>) { visited_rows = true; },
        [&](std::span<const StoredRel* const>) { visited_rows = true; });
    EXPECT_FALSE(visited_rows);
    const std::string text = result ? std::string() : result.error().display();
    EXPECT_EQ(visited ? std::string() : visited.error().display(), text);
    return text;
  }

  SessionModelCatalog catalog_ = traversal_catalog();
  InMemoryBackend backend_ = traversal_backend();
};

}  // namespace

TEST_F(TraversalFind, ReturnEndGivesEachEndNodeOnceWithTheEndModel) {
  auto result = run(find_of(kLivesOut, ReturnMode::End));
  ASSERT_TRUE(result) << result.error().display();
  const auto& found = std::get<FindResultNodes>(*result);
  EXPECT_EQ(found.model.name, "City");
  ASSERT_EQ(found.nodes.size(), 1u);
  EXPECT_EQ(found.nodes[0], (StoredNode{3, {"City"}, {{"name", GraphValue::string("Oslo")}}}));
}

TEST_F(TraversalFind, ReturnRootGivesTheRootModel) {
  auto result = run(find_of(kLivesOut, ReturnMode::Root));
  ASSERT_TRUE(result);
  EXPECT_EQ(std::get<FindResultNodes>(*result).model.name, "Person");
  EXPECT_EQ(ids(find_of(kLivesOut, ReturnMode::Root)), (Ids{1, 2}));
}

TEST_F(TraversalFind, ReturnEdgeGivesTheLastLinksRelationships) {
  auto result = run(find_of(kLivesOut, ReturnMode::Edge));
  ASSERT_TRUE(result);
  const auto& found = std::get<FindResultEdges>(*result);
  EXPECT_EQ(found.link.name, "Lives");
  ASSERT_EQ(found.edges.size(), 2u);
  EXPECT_EQ(found.edges[0], (StoredRel{1, "Lives", 1, 3, {}}));
  EXPECT_EQ(found.edges[1], (StoredRel{2, "Lives", 2, 3, {}}));
  EXPECT_EQ(ids(find_of(kLivesOut, ReturnMode::Edge)).size(), 2u);
}

TEST_F(TraversalFind, ResultsInPathOrder) {
  struct Case {
    PreparedNodeFind find;
    Ids expected;
  };
  PreparedNodeFind anchored = find_of(kKnowsBoth, ReturnMode::Root);
  anchored.id = 2;
  PreparedNodeFind two_steps = find_of(kKnowsOut, ReturnMode::End);
  two_steps.via.push_back(kLivesOut);
  const Case cases[] = {
      // Person 1: outgoing 3 and 5 (self-loop, once), incoming 4; person 2 adds nothing new.
      {find_of(kKnowsBoth, ReturnMode::Edge), {3, 5, 4}},
      {find_of(kKnowsBoth, ReturnMode::End), {2, 1}},
      {find_of(kKnowsOut, ReturnMode::End), {2, 1}},
      {anchored, {2}},
      {two_steps, {3}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(c.find), c.expected) << (&c - cases);
}

// The end and edge filters judge every path: an element is returned when any of its
// paths passes, in the order of its first passing path.
TEST_F(TraversalFind, FiltersJudgeEveryPathBeforeDuplicatesAreDropped) {
  // People who know someone older than 30: Ann's first friend is Bob (25), her second
  // is Ann herself (40); Bob knows Ann.
  PreparedNodeFind older_friend = find_of(kKnowsOut, ReturnMode::Root);
  older_friend.end_filters = {TextFilter{"age", "30", FilterOp::Gt}};
  EXPECT_EQ(ids(older_friend), (Ids{1, 2}));

  // People known since 2012 or later: only Ann (through Bob's relationship 4), although
  // her first path (relationship 5, from 2000) fails.
  PreparedNodeFind recent = find_of(kKnowsOut, ReturnMode::End);
  recent.edge_filters = {TextFilter{"since", "2012", FilterOp::Ge}};
  EXPECT_EQ(ids(recent), (Ids{1}));

  // Root filters narrow the roots; end filters then pick among their paths.
  PreparedNodeFind bob_older = find_of(kKnowsOut, ReturnMode::Root);
  bob_older.filters = {TextFilter{"name", "Bob", FilterOp::Eq}};
  bob_older.end_filters = {TextFilter{"age", "30", FilterOp::Gt}};
  EXPECT_EQ(ids(bob_older), (Ids{2}));

  PreparedNodeFind nobody = find_of(kKnowsOut, ReturnMode::Root);
  nobody.end_filters = {TextFilter{"age", "40", FilterOp::Gt}};
  EXPECT_EQ(ids(nobody), (Ids{}));
}

TEST_F(TraversalFind, OffsetAndLimitAfterFilteringAndSorting) {
  using Opt = std::optional<std::uint64_t>;
  struct Case {
    PreparedNodeFind find;
    std::vector<OrderItem> order;
    Opt offset;
    Opt limit;
    Ids expected;
  };
  PreparedNodeFind older_friend = find_of(kKnowsOut, ReturnMode::Root);
  older_friend.end_filters = {TextFilter{"age", "30", FilterOp::Gt}};
  PreparedNodeFind young_friend = find_of(kKnowsBoth, ReturnMode::Edge);
  young_friend.end_filters = {TextFilter{"age", "30", FilterOp::Lt}};
  const Case cases[] = {
      {find_of(kKnowsBoth, ReturnMode::Edge), {{"since", true}}, std::nullopt, std::nullopt, {4, 3, 5}},
      {find_of(kKnowsBoth, ReturnMode::Edge), {{"since", true}}, 1, 1, {3}},
      {find_of(kKnowsBoth, ReturnMode::Edge), {{"from", false}, {"id", true}}, std::nullopt, std::nullopt, {5, 3, 4}},
      {find_of(kKnowsBoth, ReturnMode::Edge), {}, 3, std::nullopt, {}},
      {find_of(kKnowsBoth, ReturnMode::Edge), {}, std::nullopt, 0, {}},
      // The window counts passing rows only: of the paths 3, 5, 4 (from Ann) and 4, 3
      // (from Bob) only 3 and 4 from Ann reach Bob.
      {young_friend, {}, std::nullopt, std::nullopt, {3, 4}},
      {young_friend, {}, std::nullopt, 1, {3}},
      {young_friend, {}, 1, std::nullopt, {4}},
      {young_friend, {}, 2, std::nullopt, {}},
      {older_friend, {{"name", true}}, std::nullopt, 1, {2}},
      {older_friend, {{"age", false}}, 1, 5, {1}},
  };
  for (const Case& c : cases) {
    PreparedNodeFind find = c.find;
    find.order = c.order;
    find.offset = c.offset;
    find.limit = c.limit;
    EXPECT_EQ(ids(find), c.expected) << (&c - cases);
  }
}

TEST_F(TraversalFind, Errors) {
  PreparedNodeFind end_field = find_of(kLivesOut, ReturnMode::End);
  end_field.end_filters = {TextFilter{"zip", "1", FilterOp::Eq}};
  PreparedNodeFind edge_field = find_of(kLivesOut, ReturnMode::End);
  edge_field.edge_filters = {TextFilter{"zip", "1", FilterOp::Eq}};
  PreparedNodeFind end_order = find_of(kLivesOut, ReturnMode::End);
  end_order.order = {{"age", false}};
  PreparedNodeFind bad_step = find_of(step(TraversalDirection::In, "Lives", "City"), ReturnMode::End);

  EXPECT_EQ(error(find_of(kLivesOut, ReturnMode::End), "Nobody"), "not found");
  // Link names are not node models.
  EXPECT_EQ(error(find_of(kLivesOut, ReturnMode::End), "Lives"), "not found");
  EXPECT_EQ(error(end_field), "constraint violation: unknown field 'zip' for model 'City'");
  EXPECT_EQ(error(edge_field), "constraint violation: unknown field 'zip' for link 'Lives'");
  EXPECT_EQ(error(end_order), "constraint violation: unknown order field 'age' for model 'City'");
  EXPECT_EQ(error(bad_step), "constraint violation: link 'Lives' does not connect Person to City in In direction");
  EXPECT_EQ(error(PreparedNodeFind{}), "constraint violation: traversal query requires at least one traversal hop");

  // The same order field suits the root model.
  end_order.return_mode = ReturnMode::Root;
  EXPECT_EQ(ids(end_order), (Ids{2, 1}));
}

TEST_F(TraversalFind, LeavesTheStoreUnchanged) {
  PreparedNodeFind find = find_of(kKnowsBoth, ReturnMode::End);
  find.filters = {TextFilter{"name", "Ann", FilterOp::Eq}};
  ASSERT_EQ(ids(find), (Ids{2, 1}));
  const GraphStore store = snapshot_shared_store(backend_);
  EXPECT_EQ(store.next_node_id(), 4);
  EXPECT_EQ(store.next_rel_id(), 6);
  EXPECT_EQ(store.nodes().size(), 3u);
  EXPECT_EQ(store.rels().size(), 5u);
}

// A find reuses the steps compiled by the one before it only while the catalog is the
// same one in the same state: the root's id and filters are its own, a change to the
// catalog recompiles, and another catalog with other models never sees the first one's.
TEST_F(TraversalFind, CompiledStepsServeOnlyTheCatalogStateTheyWereCompiledAgainst) {
  PreparedNodeFind anchored = find_of(kKnowsBoth, ReturnMode::End);
  anchored.id = 2;
  EXPECT_EQ(visited_ids(anchored), (Ids{1}));
  anchored.id = 1;
  EXPECT_EQ(visited_ids(anchored), (Ids{2, 1}));
  anchored.filters = {TextFilter{"name", "Bob", FilterOp::Eq}};
  EXPECT_EQ(visited_ids(anchored), (Ids{}));
  anchored.filters.clear();

  // A second link between persons makes "*" ambiguous.
  ASSERT_TRUE(define_link_model(catalog_, {"Likes", "Person", "Person", "lkid", {}}));
  EXPECT_EQ(error(anchored),
            "constraint violation: multiple links connect Person to Person; use an explicit link name instead of '*'");

  // Another catalog where Knows joins persons to cities: same names, other models.
  PreparedNodeFind knows = find_of(kKnowsOut, ReturnMode::End);
  knows.id = 1;
  EXPECT_EQ(visited_ids(knows), (Ids{2, 1}));
  SessionModelCatalog other;
  ASSERT_TRUE(define_node_model(other, {"Person", "pid", {{"name", ValueType::String, false}}}));
  ASSERT_TRUE(define_node_model(other, {"City", "cid", {{"name", ValueType::String, false}}}));
  ASSERT_TRUE(define_link_model(other, {"Knows", "Person", "City", "kid", {}}));
  catalog_ = other;
  EXPECT_EQ(error(knows), "constraint violation: link 'Knows' does not connect Person to Person in Out direction");
}
