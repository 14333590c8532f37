/*
 * Checks the rules for naming models and fields and the two builders that apply them. A table test
 * feeds names to each validator and compares the constraint text; the builder tests then use input
 * with several faults at once to fix the order of the checks, since only the first fault is
 * reported. Two further tests look at what a successful build returns, including the values the
 * builders fill in themselves.
 */
#include "runtime/catalog/model_rules.hpp"

#include <gtest/gtest.h>

using namespace kiv;

namespace {

// The texts are compared in full, so changing the wording of a rule means changing it here as
// well.
constexpr const char* kModelEmpty = "model name cannot be empty";
constexpr const char* kModelPascal = "model name must be PascalCase and start with an uppercase letter";
constexpr const char* kModelAscii = "model name must contain only ASCII letters, digits, or underscores";
constexpr const char* kFieldReserved = "field name 'id' is reserved and cannot be used";
constexpr const char* kFieldEmpty = "field name cannot be empty";
constexpr const char* kFieldStart = "field name must start with a letter or underscore";
constexpr const char* kFieldAscii = "field name must contain only ASCII letters, digits, or underscores";

// "" for success, else the expected constraint text.
template <class R>
std::string outcome(const R& r) {
  if (r) return "";
  // This is an EXPECT because ASSERT macros return without a value and cannot be used in a
  // function that returns a string. A wrong kind is still recorded, and the text is compared
  // afterwards.
  EXPECT_EQ(r.error().kind, ErrorKind::Constraint);
  return r.error().text;
}

// By default a field is an optional string, so tests about names need to give only the name.
RuntimeField field(std::string name, ValueType type = ValueType::String, bool required = false) {
  return {std::move(name), type, required};
}

}  // namespace

TEST(ModelRules, ModelNames) {
  // The checks run from empty, to first character, to the remaining characters. The accented
  // capital therefore fails the uppercase rule and not the ASCII rule, because its first byte is
  // not A to Z. Despite the wording, underscores and all-capital names pass.
  const std::pair<const char*, const char*> cases[] = {
      {"", kModelEmpty},
      {"person", kModelPascal},
      {"_Person", kModelPascal},
      {"1Person", kModelPascal},
      {"\xC3\x89tude", kModelPascal},  // starts with a non-ASCII capital
      {"P\xC3\xA9rson", kModelAscii},
      {"Person-2", kModelAscii},
      {"Person 2", kModelAscii},
      {"P", ""},
      {"A_1", ""},
      {"ABC", ""},
      {"PERSON_2", ""},
      {"Person", ""},
  };
  for (auto [name, expected] : cases) EXPECT_EQ(outcome(validate_model_name(name)), expected) << name;
}

TEST(ModelRules, FieldNames) {
  // Only the exact spelling "id" is reserved; "ID", "Id" and "_id" are free. Unlike a model name,
  // a field name may start with a lower-case letter or an underscore.
  const std::pair<const char*, const char*> cases[] = {
      {"id", kFieldReserved},
      {"", kFieldEmpty},
      {"2x", kFieldStart},
      {"-x", kFieldStart},
      {"\xC3\xA9tat", kFieldStart},
      {"first name", kFieldAscii},
      {"na\xC3\xAFve", kFieldAscii},
      {"ID", ""},
      {"Id", ""},
      {"_id", ""},
      {"_", ""},
      {"x2_y", ""},
  };
  for (auto [name, expected] : cases) EXPECT_EQ(outcome(validate_field_name(name)), expected) << name;
}

TEST(ModelRules, BuildNodeModelChecksInOrder) {
  struct Case {
    const char* name;
    const char* id_field;
    std::vector<RuntimeField> fields;
    std::string expected;
  };
  // After the model name comes the id field, then the fields. The id field counts as a name
  // already in use, so a field called "key" repeats it. With b, a, b, a the error names b, since
  // its second use comes first, at index 2. Names differing only in case are distinct.
  const Case cases[] = {
      {"person", "id", {field("id")}, kModelPascal},  // the model name is checked first
      {"Person", "id", {field("2x")}, kFieldReserved},
      {"Person", "", {}, kFieldEmpty},
      {"Person", "key", {field("ok"), field("2x"), field("ok")}, kFieldStart},
      {"Person", "key", {field("a"), field("b"), field("a")}, "field 'a' is defined more than once"},
      {"Person", "key", {field("key")}, "field 'key' is defined more than once"},
      {"Person", "key", {field("b"), field("a"), field("b"), field("a")}, "field 'b' is defined more than once"},
      {"Person", "key", {field("a"), field("id")}, kFieldReserved},
      {"Person", "key", {field("A"), field("a")}, ""},
      {"Person", "key", {}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(build_node_model(c.name, c.id_field, IdType::Int64, c.fields)), c.expected)
        << c.name << " / " << c.id_field;
}

TEST(ModelRules, BuildNodeModelResult) {
  auto model = build_node_model("Person", "pid", IdType::Int64,
                                {field("name", ValueType::String, true), field("age", ValueType::Int)});
  ASSERT_TRUE(model);
  // The label is taken from the model name and the origin is set to Declared; neither is passed
  // in. Fields keep their order, types and flags.
  const RuntimeNodeModel expected{"Person",
                                  "Person",
                                  "pid",
                                  IdType::Int64,
                                  ModelOrigin::Declared,
                                  {field("name", ValueType::String, true), field("age", ValueType::Int)}};
  EXPECT_EQ(*model, expected);
}

TEST(ModelRules, BuildRelModelChecksInOrder) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* id_field;
    std::vector<RuntimeField> fields;
    std::string expected;
  };
  // The order is own name, from model, to model, id field, fields. The first row is wrong in all
  // four names and reports only its own. The two ends follow the model name rules, and may be the
  // same model, as the last row shows.
  const Case cases[] = {
      {"knows", "", "x", "id", {}, kModelPascal},  // own name before the ends
      {"Knows", "", "Person", "key", {}, kModelEmpty},
      {"Knows", "Person", "company", "key", {}, kModelPascal},
      {"Knows", "Person", "Company", "id", {}, kFieldReserved},
      {"Knows",
       "Person",
       "Company",
       "key",
       {field("since"), field("since")},
       "field 'since' is defined more than once"},
      {"Knows", "Person", "Company", "key", {field("key")}, "field 'key' is defined more than once"},
      {"Knows", "Person", "Person", "key", {}, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(build_rel_model(c.name, c.from, c.to, c.id_field, IdType::Int64, c.fields)), c.expected)
        << c.name << " " << c.from << " " << c.to;
}

TEST(ModelRules, BuildRelModelResult) {
  auto link = build_rel_model("WorksAt", "Person", "Company", "wid", IdType::Int64,
                              {field("since", ValueType::Int, true), field("role")});
  ASSERT_TRUE(link);
  // The second string is the relationship type, which the builder copies from the name.
  const RuntimeRelModel expected{"WorksAt",
                                 "WorksAt",
                                 "Person",
                                 "Company",
                                 "wid",
                                 IdType::Int64,
                                 ModelOrigin::Declared,
                                 {field("since", ValueType::Int, true), field("role")}};
  EXPECT_EQ(*link, expected);
}
