/*
 * Checks the catalog of node and link models that a session keeps: defining, registering, looking
 * up, listing and copying them. A define call validates a definition, stores the resulting model
 * and returns it together with the durable record that describes it. Node and link models sit in
 * separate maps but share one set of names, and a link defined or registered in the normal way
 * needs its end models in place first. The last test follows the stamp, which differs between
 * catalog states even where the models compare equal.
 */
#include "runtime/catalog/session_model_catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace kiv;

namespace {

// The id field is named "key" because "id" is reserved and would be refused.
NodeModelDefinition node_def(std::string name, std::vector<FieldDefinition> fields = {}) {
  return {std::move(name), "key", std::move(fields)};
}

LinkModelDefinition link_def(std::string name, std::string from, std::string to) {
  return {std::move(name), std::move(from), std::move(to), "key", {}};
}

// The list holds pointers to models, so the names are copied out to compare them by value and in
// list order.
std::vector<std::string> node_names(const SessionModelCatalog& catalog) {
  std::vector<std::string> out;
  for (const RuntimeNodeModel* m : list_node_models(catalog)) out.push_back(m->name);
  return out;
}

std::vector<std::string> link_names(const SessionModelCatalog& catalog) {
  std::vector<std::string> out;
  for (const RuntimeRelModel* l : list_link_models(catalog)) out.push_back(l->name);
  return out;
}

// A catalog holding the node models Person and Company and the link WorksAt.
SessionModelCatalog sample() {
  // Person and Company have to come before WorksAt, whose definition is refused while either end
  // is undefined.
  SessionModelCatalog catalog;
  EXPECT_TRUE(define_node_model(catalog, node_def("Person")));
  EXPECT_TRUE(define_node_model(catalog, node_def("Company")));
  EXPECT_TRUE(define_link_model(catalog, link_def("WorksAt", "Person", "Company")));
  return catalog;
}

}  // namespace

TEST(SessionModelCatalog, DefineNodeModelBuildsDeclaredModelAndRecord) {
  SessionModelCatalog catalog;
  auto defined = define_node_model(
      catalog, {"Person", "pid", {{"name", ValueType::String, true}, {"age", ValueType::Int, false}}});
  ASSERT_TRUE(defined);
  // The definition gives one name, which fills both leading members. The Int64 id type and the
  // Declared origin are not in the definition either; the define call supplies them.
  const RuntimeNodeModel expected{"Person",
                                  "Person",
                                  "pid",
                                  IdType::Int64,
                                  ModelOrigin::Declared,
                                  {{"name", ValueType::String, true}, {"age", ValueType::Int, false}}};
  EXPECT_EQ(defined->model, expected);
  // The record must carry the same complete model that was stored, with the supplied id type and
  // origin included.
  EXPECT_EQ(defined->record, DurableOperation{DurableOperation::RegisterNodeModel{expected}});
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(get_node_model(catalog, "Person"), nullptr);
  EXPECT_EQ(*get_node_model(catalog, "Person"), expected);
}

TEST(SessionModelCatalog, DefineLinkModelBuildsDeclaredLinkAndRecord) {
  SessionModelCatalog catalog = sample();
  auto defined = define_link_model(catalog, {"Knows", "Person", "Person", "kid", {{"since", ValueType::Int, true}}});
  ASSERT_TRUE(defined);
  const RuntimeRelModel expected{"Knows",
                                 "Knows",
                                 "Person",
                                 "Person",
                                 "kid",
                                 IdType::Int64,
                                 ModelOrigin::Declared,
                                 {{"since", ValueType::Int, true}}};
  EXPECT_EQ(defined->model, expected);
  EXPECT_EQ(defined->record, DurableOperation{DurableOperation::RegisterRelModel{expected}});
  EXPECT_EQ(*get_link_model(catalog, "Knows"), expected);
}

TEST(SessionModelCatalog, FailedDefinesReportFirstRuleAndChangeNothing) {
  const SessionModelCatalog before = sample();
  // Several entries break two rules at once to fix which one is reported. "Person" from "Missing"
  // has a taken name and an undefined start, and the start wins; with both ends undefined, the
  // start is again named first. WorksAt exists, but as a link it cannot serve as an end model.
  const std::pair<LinkModelDefinition, const char*> links[] = {
      // Start model first, then end model, then the name.
      {link_def("Person", "Missing", "Company"), "from model 'Missing' is not defined in this session"},
      {link_def("Fresh", "Missing", "Other"), "from model 'Missing' is not defined in this session"},
      {link_def("Fresh", "Person", "Missing"), "to model 'Missing' is not defined in this session"},
      {link_def("Fresh", "WorksAt", "Person"), "from model 'WorksAt' is not defined in this session"},
      {link_def("Fresh", "Person", "WorksAt"), "to model 'WorksAt' is not defined in this session"},
      {link_def("Person", "Person", "Company"), "model 'Person' already exists in this session"},
      {link_def("WorksAt", "Person", "Company"), "model 'WorksAt' already exists in this session"},
      // Naming rules come before any look at the catalog.
      {link_def("Fresh", "missing", "Company"), "model name must be PascalCase and start with an uppercase letter"},
      {{"WorksAt", "Person", "Company", "id", {}}, "field name 'id' is reserved and cannot be used"},
  };
  // Field rules are checked before the name is looked up: "Person" with field "2x" reports the
  // field, although the name is taken too. The WorksAt entry shows that a link's name blocks a
  // node model.
  const std::pair<NodeModelDefinition, const char*> nodes[] = {
      {node_def("Person"), "model 'Person' already exists in this session"},
      {node_def("WorksAt"), "model 'WorksAt' already exists in this session"},
      {node_def("Person", {{"2x", ValueType::Int, false}}), "field name must start with a letter or underscore"},
      {node_def("Person", {{"a", ValueType::Int, false}, {"a", ValueType::Int, false}}),
       "field 'a' is defined more than once"},
      {node_def(""), "model name cannot be empty"},
  };
  // One catalog goes through all the failing calls, so a partial change left by any of them would
  // show in the comparison with "before" at the end.
  SessionModelCatalog catalog = sample();
  for (const auto& [def, message] : links) {
    auto r = define_link_model(catalog, def);
    ASSERT_FALSE(r) << def.name;
    EXPECT_EQ(r.error().display(), std::string("constraint violation: ") + message) << def.name;
  }
  for (const auto& [def, message] : nodes) {
    auto r = define_node_model(catalog, def);
    ASSERT_FALSE(r) << def.name;
    EXPECT_EQ(r.error().display(), std::string("constraint violation: ") + message) << def.name;
  }
  EXPECT_EQ(catalog, before);
  EXPECT_EQ(node_names(catalog), (std::vector<std::string>{"Company", "Person"}));
  EXPECT_EQ(link_names(catalog), (std::vector<std::string>{"WorksAt"}));
}

TEST(SessionModelCatalog, RegisterSharesOneNameSpace) {
  SessionModelCatalog catalog;
  RuntimeNodeModel person{"Person", "Person", "key", IdType::Int64, ModelOrigin::Declared, {}};
  ASSERT_TRUE(register_node_model(catalog, person));
  EXPECT_EQ(register_node_model(catalog, person).error().display(),
            "constraint violation: model 'Person' already exists in this session");

  // Both ends exist, so the name clash with the node model is the one reason for the refusal.
  RuntimeRelModel link{"Person", "Person", "Person", "Person", "key", IdType::Int64, ModelOrigin::Declared, {}};
  EXPECT_EQ(register_link_model(catalog, link).error().display(),
            "constraint violation: model 'Person' already exists in this session");
  // Both members change together, as the define call also gives them the same value.
  link.name = link.rel_type = "Knows";
  ASSERT_TRUE(register_link_model(catalog, link));  // a link may start and end at the same model

  RuntimeNodeModel knows{"Knows", "Knows", "key", IdType::Int64, ModelOrigin::Declared, {}};
  EXPECT_EQ(register_node_model(catalog, knows).error().display(),
            "constraint violation: model 'Knows' already exists in this session");
  // The raw insert does not check the end models.
  RuntimeRelModel dangling{"Dangling", "Dangling", "Nowhere", "Nowhere", "key", IdType::Int64, ModelOrigin::Declared,
                           {}};
  EXPECT_TRUE(insert_rel_model(catalog, dangling));
  // The raw insert skips the end check but still enforces the shared names: "Knows" is already a
  // link here.
  EXPECT_EQ(insert_node_model(catalog, knows).error().display(),
            "constraint violation: model 'Knows' already exists in this session");
}

TEST(SessionModelCatalog, LookupsAreExactAndPerMap) {
  const SessionModelCatalog catalog = sample();
  EXPECT_NE(find_node_model(catalog, "Person"), nullptr);
  EXPECT_EQ(find_node_model(catalog, "person"), nullptr);
  EXPECT_EQ(get_node_model(catalog, "PERSON"), nullptr);
  // A name taken in the shared name space is still found only through the lookup for its own kind.
  EXPECT_EQ(find_node_model(catalog, "WorksAt"), nullptr);
  EXPECT_EQ(find_rel_model(catalog, "Person"), nullptr);
  EXPECT_EQ(get_link_model(catalog, "worksAt"), nullptr);
  ASSERT_NE(get_link_model(catalog, "WorksAt"), nullptr);
  EXPECT_EQ(get_link_model(catalog, "WorksAt")->to_model, "Company");
}

TEST(SessionModelCatalog, ListsInByteOrder) {
  SessionModelCatalog catalog;
  EXPECT_TRUE(list_node_models(catalog).empty());
  EXPECT_TRUE(list_link_models(catalog).empty());
  // Defined out of order, so the listing has to do the sorting.
  for (const char* name : {"Zeta", "Alpha_2", "AlphaZ", "Alpha2"})
    ASSERT_TRUE(define_node_model(catalog, node_def(name)));
  // After the common "Alpha" the next byte decides: '2' is 0x32, 'Z' is 0x5A and '_' is 0x5F. A
  // case-insensitive or locale-aware sort could order these differently.
  EXPECT_EQ(node_names(catalog), (std::vector<std::string>{"Alpha2", "AlphaZ", "Alpha_2", "Zeta"}));
  for (const char* name : {"Zlink", "Alink", "A_link"})
    ASSERT_TRUE(define_link_model(catalog, link_def(name, "Zeta", "Alpha2")));
  // '_' (0x5F) sorts before the lowercase 'l' (0x6C), so "A_link" comes ahead of "Alink".
  EXPECT_EQ(link_names(catalog), (std::vector<std::string>{"A_link", "Alink", "Zlink"}));
}

TEST(SessionModelCatalog, CopiesAreDeepAndKeepOrder) {
  SessionModelCatalog original = sample();
  SessionModelCatalog copy = original;
  ASSERT_TRUE(define_node_model(copy, node_def("Extra")));
  EXPECT_EQ(node_names(original), (std::vector<std::string>{"Company", "Person"}));
  EXPECT_EQ(node_names(copy), (std::vector<std::string>{"Company", "Extra", "Person"}));
  // Different addresses show that the copy owns its models, so a pointer obtained from one catalog
  // does not refer into the other.
  EXPECT_NE(get_node_model(copy, "Person"), get_node_model(original, "Person"));
}

// Every state of every catalog has a stamp of its own; equality looks at the models only.
TEST(SessionModelCatalog, EveryChangeCopyAndMoveTakesANewStamp) {
  SessionModelCatalog original = sample();
  std::vector<std::uint64_t> seen{original.stamp()};
  // Returns whether a stamp differs from all those recorded so far, then records it. Ask once per
  // state: a second call for an unchanged catalog returns false.
  const auto fresh = [&](std::uint64_t stamp) {
    // The search has to run before the push_back, or the stamp would find itself.
    const bool unseen = std::find(seen.begin(), seen.end(), stamp) == seen.end();
    seen.push_back(stamp);
    return unseen;
  };
  SessionModelCatalog copy = original;
  EXPECT_EQ(copy, original);
  EXPECT_TRUE(fresh(copy.stamp()));
  // A failed define must keep the stamp. It is compared directly because fresh() would report a
  // repeated stamp as already seen.
  const std::uint64_t before_failed_define = copy.stamp();
  EXPECT_FALSE(define_node_model(copy, node_def("Person")));
  EXPECT_EQ(copy.stamp(), before_failed_define);
  ASSERT_TRUE(define_node_model(copy, node_def("Extra")));
  EXPECT_TRUE(fresh(copy.stamp()));
  // Asking for edit access takes a new stamp by itself, even though nothing is changed through the
  // result.
  copy.edit_rel_models();
  EXPECT_TRUE(fresh(copy.stamp()));
  SessionModelCatalog moved = std::move(copy);
  EXPECT_TRUE(fresh(moved.stamp()));
  EXPECT_TRUE(fresh(copy.stamp()));  // NOLINT(bugprone-use-after-move): a moved-from catalog's maps were taken
  // Assignment gives the target a stamp of its own rather than that of "moved", while the models
  // still compare equal.
  original = moved;
  EXPECT_TRUE(fresh(original.stamp()));
  EXPECT_EQ(original, moved);
}
