/*
 * Checks how a root model and a find's via steps become a graph query, without running that query
 * on stored data. Models come from traversal_catalog(), steps and finds are built by step() and
 * find_of(), and compile() looks up the root model before handing all three to compile_traversal.
 * The results are compared as clauses, variables and catalog models, or as error text where a step
 * or root filter does not fit the catalog.
 */
#include "runtime/session/traversal_compile.hpp"

#include <gtest/gtest.h>

#include "traversal_fixture.hpp"

using namespace kiv;
using kiv::test::traversal_catalog;

namespace {

constexpr TraversalDirection kOut = TraversalDirection::Out;
constexpr TraversalDirection kIn = TraversalDirection::In;
constexpr TraversalDirection kBoth = TraversalDirection::Both;

// A link of std::nullopt is the "*" of the error messages: the compiler must find the one link
// that joins the two models.
ViaStep step(TraversalDirection dir, std::optional<std::string> link, std::string model) {
  return ViaStep{dir, std::move(link), std::move(model)};
}

PreparedNodeFind find_of(std::vector<ViaStep> via, ReturnMode mode = ReturnMode::End) {
  PreparedNodeFind find;
  find.via = std::move(via);
  find.return_mode = mode;
  return find;
}

// The root must name a node model of the catalog, because the lookup's result is dereferenced
// here. An unknown root therefore cannot be tested through this helper.
Result<CompiledTraversal> compile(const SessionModelCatalog& catalog, const char* root, const PreparedNodeFind& find) {
  return compile_traversal(catalog, *find_node_model(catalog, root), find);
}

}  // namespace

TEST(TraversalCompile, LinkConnects) {
  const SessionModelCatalog catalog = traversal_catalog();
  const RuntimeRelModel& lives = *find_rel_model(catalog, "Lives");
  const RuntimeRelModel& knows = *find_rel_model(catalog, "Knows");
  // Lives is defined from Person to City, so Out fits from Person, In fits from City, and Both
  // fits from either end.
  EXPECT_TRUE(link_connects(lives, "Person", "City", kOut));
  EXPECT_FALSE(link_connects(lives, "Person", "City", kIn));
  EXPECT_TRUE(link_connects(lives, "Person", "City", kBoth));
  EXPECT_FALSE(link_connects(lives, "City", "Person", kOut));
  EXPECT_TRUE(link_connects(lives, "City", "Person", kIn));
  EXPECT_TRUE(link_connects(lives, "City", "Person", kBoth));
  // Model names are matched with their case.
  EXPECT_FALSE(link_connects(lives, "person", "City", kOut));
  // Knows has Person at both ends, so every direction fits.
  for (TraversalDirection dir : {kOut, kIn, kBoth}) EXPECT_TRUE(link_connects(knows, "Person", "Person", dir));
  EXPECT_EQ(links_connecting(catalog, "Person", "City", kBoth), (std::vector<RuntimeRelModel>{lives}));
  EXPECT_TRUE(links_connecting(catalog, "Person", "City", kIn).empty());
}

TEST(TraversalCompile, BuildsTheQuery) {
  const SessionModelCatalog catalog = traversal_catalog();
  // The second step names no link; Lives is the only one from Person to City, so the expected
  // query holds its name.
  PreparedNodeFind find = find_of({step(kOut, "Knows", "Person"), step(kOut, std::nullopt, "City")});
  find.id = 7;
  // The filter text is trimmed and converted to the field's type: " 30 " on the Int field age
  // becomes the integer 30.
  find.filters = {TextFilter{"age", " 30 ", FilterOp::Gt}};
  find.end_filters = {TextFilter{"name", "Oslo", FilterOp::Eq}};  // applied by the find, not the query

  GraphQuery expected;
  // The root binds variable 0 and hop k binds 2k - 1 for its relationship and 2k for its end node,
  // so the second hop binds 3 and 4. Each hop starts from the node variable of the one before and
  // is followed by a NodeMatch on its end.
  expected.clauses = {
      NodeMatch{7, {FindFilter{"age", GraphValue::integer(30), FilterOp::Gt}}, {"Person"}, VarId{0}},
      HopMatch{{"Person"}, "Knows", VarId{0}, VarId{1}, VarId{2}, kOut},
      NodeMatch{std::nullopt, {}, {"Person"}, VarId{2}},
      HopMatch{{"City"}, "Lives", VarId{2}, VarId{3}, VarId{4}, kOut},
      NodeMatch{std::nullopt, {}, {"City"}, VarId{4}},
  };
  // The return mode changes only the returned variable; the clauses stay the same.
  const std::pair<ReturnMode, ReturnVar> modes[] = {
      {ReturnMode::End, {VarKind::Node, VarId{4}}},
      {ReturnMode::Root, {VarKind::Node, VarId{0}}},
      {ReturnMode::Edge, {VarKind::Rel, VarId{3}}},
  };
  for (const auto& [mode, ret] : modes) {
    find.return_mode = mode;
    auto compiled = compile(catalog, "Person", find);
    ASSERT_TRUE(compiled) << compiled.error().display();
    expected.return_var = ret;
    EXPECT_EQ(compiled->query, expected);
    // These compare pointers, so the compiled models must be the catalog's own entries, taken from
    // the last step.
    EXPECT_EQ(compiled->end_model, find_node_model(catalog, "City"));
    EXPECT_EQ(compiled->link, find_rel_model(catalog, "Lives"));
    EXPECT_EQ(compiled->root_var, VarId{0});
    EXPECT_EQ(compiled->end_var, VarId{4});
    EXPECT_EQ(compiled->rel_var, VarId{3});
  }
}

TEST(TraversalCompile, Errors) {
  SessionModelCatalog catalog = traversal_catalog();
  // With Visits beside Lives, two links run from Person to City and an unnamed step becomes
  // ambiguous. Country takes part in no link, so no step can reach it.
  ASSERT_TRUE(define_link_model(catalog, {"Visits", "Person", "City", "vid", {}}));
  ASSERT_TRUE(define_node_model(catalog, {"Country", "id_", {}}));
  struct Case {
    const char* root;
    PreparedNodeFind find;
    const char* message;
  };
  // Both the filter and the step's end model are wrong, so the message shows which is checked
  // first.
  PreparedNodeFind bad_root_filter = find_of({step(kOut, "Knows", "Nowhere")});
  bad_root_filter.filters = {TextFilter{"zip", "1", FilterOp::Eq}};
  PreparedNodeFind bad_root_value = find_of({step(kOut, "Knows", "Person")});
  bad_root_value.filters = {TextFilter{"age", "old", FilterOp::Eq}};
  // In the row with two steps the first resolves to Knows, so its error comes from the second.
  const Case cases[] = {
      {"Person", find_of({step(kOut, "Knows", "person")}), "unknown traversal end model 'person'"},
      {"Person", find_of({step(kOut, "knows", "Person")}), "unknown traversal link 'knows'"},
      {"Person", find_of({step(kOut, "Lives", "Person")}),
       "link 'Lives' does not connect Person to Person in Out direction"},
      {"Person", find_of({step(kIn, "Lives", "City")}), "link 'Lives' does not connect Person to City in In direction"},
      {"City", find_of({step(kOut, "Lives", "Person")}),
       "link 'Lives' does not connect City to Person in Out direction"},
      {"Person", find_of({step(kOut, std::nullopt, "City")}),
       "multiple links connect Person to City; use an explicit link name instead of '*'"},
      {"Person", find_of({step(kIn, std::nullopt, "Person"), step(kOut, std::nullopt, "Country")}),
       "no link connects Person to Country in the requested direction"},
      {"Person", find_of({}, ReturnMode::Edge), "return=edge requires at least one traversal hop"},
      {"Person", find_of({}, ReturnMode::End), "traversal query requires at least one traversal hop"},
      {"Person", find_of({}, ReturnMode::Root), "traversal query requires at least one traversal hop"},
      // Root filters are compiled before any step is looked at.
      {"Person", bad_root_filter, "unknown field 'zip' for model 'Person'"},
  };
  for (const Case& c : cases) {
    auto compiled = compile(catalog, c.root, c.find);
    ASSERT_FALSE(compiled) << c.message;
    EXPECT_EQ(compiled.error().kind, ErrorKind::Constraint);
    EXPECT_EQ(compiled.error().display(), std::string("constraint violation: ") + c.message);
  }
  // Only the error kind is fixed for a value that is not an integer, not its wording.
  auto bad_value = compile(catalog, "Person", bad_root_value);
  ASSERT_FALSE(bad_value);
  EXPECT_EQ(bad_value.error().kind, ErrorKind::Constraint);
}

TEST(TraversalCompile, ResolvesLinksInEitherDirection) {
  SessionModelCatalog catalog = traversal_catalog();
  struct Case {
    const char* root;
    ViaStep via;
    const char* rel_type;
  };
  const Case cases[] = {
      {"City", step(kIn, "Lives", "Person"), "Lives"},
      {"City", step(kBoth, "Lives", "Person"), "Lives"},
      {"City", step(kBoth, std::nullopt, "Person"), "Lives"},
      {"Person", step(kBoth, std::nullopt, "Person"), "Knows"},
  };
  for (const Case& c : cases) {
    auto compiled = compile(catalog, c.root, find_of({c.via}));
    ASSERT_TRUE(compiled) << compiled.error().display();
    // Clause 0 is the root's NodeMatch, so the only hop is clause 1.
    EXPECT_EQ(std::get<HopMatch>(compiled->query.clauses[1]).rel_type, c.rel_type);
    // The hop keeps the requested direction: Both is not narrowed to In, although Lives can be
    // followed only that way from City.
    EXPECT_EQ(std::get<HopMatch>(compiled->query.clauses[1]).direction, c.via.dir);
  }
}
