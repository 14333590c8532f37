// Cypher element templates, the edge lookup, the find statements and every check a
// Neo4jSession makes before it contacts the database. No server is needed: the backend
// points at a closed port, so an operation that passes its checks fails at begin.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "backend/neo4j/cypher_templates.hpp"
#include "base/value/find_options.hpp"
#include "runtime/neo4j/neo4j_checked_steps.hpp"
#include "runtime/neo4j/neo4j_edge_writes.hpp"
#include "runtime/neo4j/neo4j_find.hpp"
#include "runtime/neo4j/neo4j_find_conditions.hpp"
#include "runtime/neo4j/neo4j_node_writes.hpp"
#include "test_values.hpp"

namespace kiv {
namespace {

using testing::constraint_text;
using testing::error_of;
using testing::flt;
using testing::num;
using testing::str;

// The fields cover all four value types. Only City.name and Lives.since are required, which lets
// the tests provoke missing-field errors there and pass empty properties for Person and Knows.
// EXPECT is used because ASSERT cannot appear in a function that returns a value.
SessionModelCatalog person_catalog() {
  SessionModelCatalog catalog;
  EXPECT_TRUE(define_node_model(catalog, {"Person",
                                          "personId",
                                          {{"name", ValueType::String, false},
                                           {"age", ValueType::Int, false},
                                           {"score", ValueType::Float, false},
                                           {"active", ValueType::Bool, false}}}));
  EXPECT_TRUE(define_node_model(catalog, {"City", "cid", {{"name", ValueType::String, true}}}));
  EXPECT_TRUE(define_link_model(catalog, {"Knows",
                                          "Person",
                                          "Person",
                                          "knowsId",
                                          {{"since", ValueType::Int, false}, {"note", ValueType::String, false}}}));
  EXPECT_TRUE(define_link_model(catalog, {"Lives", "Person", "City", "lid", {{"since", ValueType::Int, true}}}));
  return catalog;
}

GraphObject obj(std::initializer_list<std::pair<const std::string, GraphValue>> entries) {
  return GraphObject(entries);
}

// ----- quoting and element templates -----

TEST(Neo4jCypherTemplates, QuotesIdentifiersAndLabels) {
  // A backtick inside a name is doubled, so it cannot end the quoted identifier early.
  EXPECT_EQ(quote_cypher_identifier("Person"), "`Person`");
  EXPECT_EQ(quote_cypher_identifier("a`b"), "`a``b`");
  EXPECT_EQ(quote_cypher_identifier(""), "``");
  // A backslash never reaches the statement as itself: Neo4j would read "\u0060" as a backtick.
  EXPECT_EQ(quote_cypher_identifier("a\\b"), "`a\\u005Cb`");
  // The input holds a backslash followed by the plain characters u0060, not a backtick. Only the
  // backslash is replaced, so u0060 stays ordinary text and everything after it remains inside the
  // identifier.
  EXPECT_EQ(quote_cypher_identifier("x\\u0060) DETACH DELETE n //"), "`x\\u005Cu0060) DETACH DELETE n //`");
  EXPECT_EQ(quote_cypher_identifier("`\\`"), "```\\u005C```");
  // With no labels the clause is empty, colon included, so that a create statement reads "(n)".
  EXPECT_EQ(cypher_label_clause({}), "");
  EXPECT_EQ(cypher_label_clause({"A", "B`x"}), ":`A`:`B``x`");
}

// Labels and relationship types are quoted into the text; ids and property values travel as
// parameters. Templates that take properties return a result, because converting a property can
// fail, while those that take only an id or a type return the statement directly.
TEST(Neo4jCypherTemplates, StatementTextsAndParameters) {
  auto create = create_node_statement({"Person"}, obj({{"age", num(3)}}));
  ASSERT_TRUE(create);
  EXPECT_EQ(create->text, "CREATE (n:`Person`) SET n += $props RETURN n");
  ASSERT_EQ(create->params.size(), 1u);
  EXPECT_EQ(create->params[0].first, "props");
  EXPECT_EQ(create->params[0].second, bolt::Value(bolt::Map{{"age", std::int64_t{3}}}));
  EXPECT_EQ(create_node_statement({}, {})->text, "CREATE (n) SET n += $props RETURN n");
  // Empty properties are still sent as an empty map. The text refers to $props, and Neo4j refuses
  // a statement whose parameter is missing.
  EXPECT_EQ(create_node_statement({}, {})->params[0].second, bolt::Value(bolt::Map{}));

  // The id is passed on as it is, even a negative one; whether such a node exists is left to the
  // MATCH. With += the properties that are not in the map keep their values.
  auto update = update_node_statement(-7, {});
  ASSERT_TRUE(update);
  EXPECT_EQ(update->text, "MATCH (n) WHERE id(n) = $id SET n += $props RETURN n");
  EXPECT_EQ(update->params, (bolt::Map{{"id", std::int64_t{-7}}, {"props", bolt::Map{}}}));

  EXPECT_EQ(delete_node_statement(4).text, "MATCH (n) WHERE id(n) = $id DETACH DELETE n");
  EXPECT_EQ(delete_node_statement(4).params, (bolt::Map{{"id", std::int64_t{4}}}));
  EXPECT_EQ(get_node_statement(4).text, "MATCH (n) WHERE id(n) = $id RETURN n");

  auto rel = create_rel_statement("Kn`ows", 1, 2, {});
  ASSERT_TRUE(rel);
  // Both ends are matched before the CREATE, so a missing end gives no row and no relationship.
  EXPECT_EQ(rel->text,
            "MATCH (a), (b) WHERE id(a) = $from AND id(b) = $to CREATE (a)-[r:`Kn``ows`]->(b) SET r += $props "
            "RETURN r");
  EXPECT_EQ(rel->params, (bolt::Map{{"from", std::int64_t{1}}, {"to", std::int64_t{2}}, {"props", bolt::Map{}}}));
  EXPECT_EQ(update_rel_statement(9, {})->text, "MATCH ()-[r]-() WHERE id(r) = $id SET r += $props RETURN r");
  EXPECT_EQ(delete_rel_statement(9).text, "MATCH ()-[r]-() WHERE id(r) = $id DELETE r");
  EXPECT_EQ(delete_rel_statement(9).params, (bolt::Map{{"id", std::int64_t{9}}}));

  const Neo4jQuery lookup = edge_lookup_query("Knows", 12);
  // The lookup names the type as well as the id, so an id that belongs to a relationship of
  // another type gives no row. Its parameters are a GraphValue, not the Bolt map used by the
  // templates above.
  EXPECT_EQ(lookup.text, "MATCH ()-[r:`Knows`]->() WHERE id(r) = $kiv_id RETURN r");
  EXPECT_EQ(lookup.params, GraphValue::object(obj({{"kiv_id", num(12)}})));
}

TEST(Neo4jCypherTemplates, PropsThatCannotBeSentFailBeforeSending) {
  // NaN has no JSON form, which is why the message shows it as null. An array is refused too, even
  // when it holds only numbers.
  auto create = create_node_statement({"Person"}, obj({{"score", GraphValue::floating(NAN)}}));
  EXPECT_EQ(error_of(create), "mapping error: unsupported Neo4j parameter value: null");
  auto update = update_rel_statement(1, obj({{"a", GraphValue::array({num(1), num(2)})}}));
  EXPECT_EQ(error_of(update), "mapping error: unsupported Neo4j parameter value: [1,2]");
}

// ----- props_to_text and the update validations -----

TEST(Neo4jNodeWrites, PropsToTextWritesEachScalarAndTheShortestFloat) {
  // The rows fix where the notation changes: 1e15 is written out with ".0" but 1e16 with an
  // exponent, and 0.00001 is written out but 1e-6 is not. Whole floats written out keep ".0", so
  // 250.0 does not turn into the integer text "250". Negative zero keeps its sign, and the
  // unsigned value is the largest 64-bit one, beyond the signed range.
  const std::pair<GraphValue, const char*> cases[] = {
      {str(" x "), " x "}, {GraphValue::boolean(true), "true"}, {num(42), "42"}, {num(-5), "-5"},
      {GraphValue::unsigned_integer(18446744073709551615ull), "18446744073709551615"},
      {flt(0.1), "0.1"}, {flt(1e16), "1e16"}, {flt(1e15), "1000000000000000.0"}, {flt(1e-6), "1e-6"},
      {flt(0.00001), "0.00001"}, {flt(-0.0), "-0.0"}, {flt(250.0), "250.0"}, {flt(0.0), "0.0"},
      {flt(1.5e16), "1.5e16"}, {flt(2.5e-7), "2.5e-7"}, {flt(5e-324), "5e-324"}, {flt(3.25), "3.25"},
  };
  for (const auto& [value, text] : cases) {
    auto out = props_to_text(obj({{"k", value}}));
    ASSERT_TRUE(out) << text;
    EXPECT_EQ(out->at("k"), text);
  }
  // The first bad value in name order decides.
  auto bad = props_to_text(obj({{"b", GraphValue::array({})}, {"a", GraphValue::null()}, {"c", num(1)}}));
  EXPECT_EQ(error_of(bad), constraint_text("property 'a' must be a string, number, or boolean"));
  EXPECT_EQ(error_of(props_to_text(obj({{"o", GraphValue::object({})}}))),
            constraint_text("property 'o' must be a string, number, or boolean"));
}

TEST(Neo4jNodeWrites, UpdateValidationIgnoresIdsAndGoesInNameOrder) {
  const SessionModelCatalog catalog = person_catalog();
  const RuntimeNodeModel& person = catalog.node_models().at("Person");
  // "id" and the model's own id field are dropped before any conversion; otherwise "x" and "y"
  // would have to be refused. The remaining text "5" becomes the float 5.0 because the field is a
  // Float.
  auto typed = validate_node_update_props(person, {{"id", "x"}, {"personId", "y"}, {"score", "5"}});
  ASSERT_TRUE(typed);
  EXPECT_EQ(*typed, obj({{"score", flt(5.0)}}));
  // "age" sorts before "zzz", so its bad value is reported and the unknown field is never reached.
  EXPECT_EQ(error_of(validate_node_update_props(person, {{"age", "x"}, {"zzz", "1"}})),
            constraint_text("expected int value"));
  EXPECT_EQ(error_of(validate_node_update_props(person, {{"zzz", "1"}})),
            constraint_text("unknown field 'zzz' for model 'Person'"));

  const RuntimeRelModel& knows = catalog.rel_models().at("Knows");
  // For a relationship the end keys "from" and "to" are dropped as well. Nothing is left to write
  // here, and that is still a success.
  auto rel = validate_rel_update_props(knows, {{"from", "1"}, {"to", "2"}, {"knowsId", "3"}, {"id", "4"}});
  ASSERT_TRUE(rel);
  EXPECT_TRUE(rel->empty());
  EXPECT_EQ(error_of(validate_rel_update_props(knows, {{"weight", "1"}})),
            constraint_text("unknown field 'weight' for model 'Knows'"));
}

TEST(Neo4jEdgeWrites, ResolveEdgeCreateTakesTheEndLabels) {
  SessionModelCatalog catalog = person_catalog();
  // The caller gives only the link name; the labels of both ends come from the link's end models
  // in the catalog. The text "2020" is converted to an integer on the way.
  auto resolved = resolve_edge_create(catalog, "Lives", {{"since", "2020"}});
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->link.name, "Lives");
  EXPECT_EQ(resolved->from_label, "Person");
  EXPECT_EQ(resolved->to_label, "City");
  EXPECT_EQ(resolved->props, obj({{"since", num(2020)}}));
  // Creating does not skip "id" as updating does. The required "since" is missing here too, so
  // this also shows that unknown keys are reported before missing fields. The wording differs from
  // the update, which says "for model".
  EXPECT_EQ(error_of(resolve_edge_create(catalog, "Lives", {{"id", "1"}})),
            constraint_text("unknown field 'id' for relationship model 'Lives'"));
  EXPECT_EQ(error_of(resolve_edge_create(catalog, "Lives", {})), constraint_text("missing required field 'since'"));
  // A link whose end model left the catalog names that model.
  catalog.edit_node_models().erase("City");
  // "since" is missing in this call as well, but the end models are looked up before the
  // properties are checked.
  EXPECT_EQ(error_of(resolve_edge_create(catalog, "Lives", {})),
            constraint_text("node model 'City' is not registered in the KIV-owned session schema; list or define "
                            "schema before accessing typed Neo4j data"));
}

// ----- every check comes before the database: the backend's port is closed -----

class Neo4jSessionChecks : public ::testing::Test {
 protected:
  // Connecting succeeds although nothing listens on the port, because the failure only shows when
  // a transaction begins. This is what lets the tests tell a refused check from an attempt to
  // reach the database.
  void SetUp() override {
    auto connected = neo4j_connect("bolt://127.0.0.1:1", "neo4j", "secret");
    ASSERT_TRUE(connected);
    backend.emplace(std::move(*connected));
  }
  // The text an operation that passed its checks gives: the begin failed.
  static bool reached_database(const std::string& text) { return text.rfind("backend error: Neo4j error: ", 0) == 0; }

  // Empty until SetUp moves the connected backend in, so the fixture can be constructed before
  // there is one. GoogleTest builds a new fixture for each test, so changes to the backend or the
  // catalog do not carry over.
  std::optional<Neo4jBackend> backend;
  SessionModelCatalog catalog = person_catalog();
};

std::string not_registered(const char* kind, const char* name) {
  return constraint_text(std::string(kind) + " model '" + name +
                         "' is not registered in the KIV-owned session schema; list or define schema before "
                         "accessing typed Neo4j data");
}

TEST_F(Neo4jSessionChecks, NodeWritesCheckInOrder) {
  // One row drives both a create and an update with the same values. The mark "<db>" means that
  // all checks passed and the operation failed only at begin.
  struct Case {
    const char* model;
    GraphObject values;
    std::string create, update;
  };
  // Model names are case-sensitive, and a link such as "Knows" is not found as a node model. An
  // Int field refuses 5.0 even though it is whole, and 9223372036854775808, which is one more than
  // the largest signed 64-bit value; the text " 42 " is accepted with its blanks. Updating City
  // without a name passes, because an update only looks at the values it is given.
  const Case cases[] = {
      // Property errors come before the model lookup.
      {"person", obj({{"a", GraphValue::null()}}), constraint_text("property 'a' must be a string, number, or boolean"),
       constraint_text("property 'a' must be a string, number, or boolean")},
      {"person", {}, not_registered("node", "person"), not_registered("node", "person")},
      {"Knows", {}, not_registered("node", "Knows"), not_registered("node", "Knows")},
      // Create checks unknown keys first; update goes in name order.
      {"Person", obj({{"age", str("x")}, {"zzz", num(1)}}), constraint_text("unknown field 'zzz' for model 'Person'"),
       constraint_text("expected int value")},
      {"Person", obj({{"id", num(1)}}), constraint_text("unknown field 'id' for model 'Person'"), "<db>"},
      {"Person", obj({{"personId", num(1)}}), constraint_text("unknown field 'personId' for model 'Person'"), "<db>"},
      {"Person", obj({{"age", flt(5.0)}}), constraint_text("expected int value"),
       constraint_text("expected int value")},
      {"Person", obj({{"age", GraphValue::unsigned_integer(9223372036854775808ull)}}),
       constraint_text("expected int value"), constraint_text("expected int value")},
      {"Person", obj({{"active", str("yes")}}), constraint_text("expected bool value (true/false)"),
       constraint_text("expected bool value (true/false)")},
      {"City", {}, constraint_text("missing required field 'name'"), "<db>"},
      {"Person", obj({{"age", str(" 42 ")}, {"score", num(5)}}), "<db>", "<db>"},
  };
  for (const Case& c : cases) {
    // The errors are collected first because the two operations may differ: for the "id" row the
    // create is refused, while the update ignores the key and goes on to the database.
    const std::string create = error_of(neo4j_session_node_create(*backend, catalog, c.model, c.values));
    const std::string update = error_of(neo4j_session_node_update(*backend, catalog, c.model, 1, c.values));
    if (c.create == "<db>")
      EXPECT_TRUE(reached_database(create)) << create;
    else
      EXPECT_EQ(create, c.create);
    if (c.update == "<db>")
      EXPECT_TRUE(reached_database(update)) << update;
    else
      EXPECT_EQ(update, c.update);
  }
  // A delete has no properties to check, so the model lookup is the only check before the
  // database.
  EXPECT_EQ(error_of(neo4j_session_node_delete(*backend, catalog, "person", 1)), not_registered("node", "person"));
  EXPECT_TRUE(reached_database(error_of(neo4j_session_node_delete(*backend, catalog, "Person", 1))));
}

TEST_F(Neo4jSessionChecks, EdgeWritesCheckInOrder) {
  const std::string null_prop = constraint_text("property 'n' must be a string, number, or boolean");
  // The model "nope" does not exist either, but the bad property is reported first. Both writes
  // turn properties into text before they look up the model.
  EXPECT_EQ(error_of(neo4j_session_edge_create(*backend, catalog, "nope", 1, 2, obj({{"n", GraphValue::null()}}))),
            null_prop);
  EXPECT_EQ(error_of(neo4j_session_edge_update(*backend, catalog, "nope", 1, obj({{"n", GraphValue::null()}}))),
            null_prop);
  // The lookup is case-sensitive and searches link models only: a node model's name is as unknown
  // here as a misspelled link.
  EXPECT_EQ(error_of(neo4j_session_edge_create(*backend, catalog, "knows", 1, 2, {})), not_registered("edge", "knows"));
  EXPECT_EQ(error_of(neo4j_session_edge_create(*backend, catalog, "Person", 1, 2, {})),
            not_registered("edge", "Person"));
  EXPECT_EQ(error_of(neo4j_session_edge_update(*backend, catalog, "knows", 1, {})), not_registered("edge", "knows"));
  EXPECT_EQ(error_of(neo4j_session_edge_delete(*backend, catalog, "knows", 1)), not_registered("edge", "knows"));
  // The ends are separate arguments of the create, so a "from" among the properties is an unknown
  // field. The update further down ignores "from" and "to" and reaches the database.
  EXPECT_EQ(error_of(neo4j_session_edge_create(*backend, catalog, "Knows", 1, 2, obj({{"from", num(1)}}))),
            constraint_text("unknown field 'from' for relationship model 'Knows'"));
  EXPECT_EQ(error_of(neo4j_session_edge_update(*backend, catalog, "Knows", 1, obj({{"zzz", num(1)}}))),
            constraint_text("unknown field 'zzz' for model 'Knows'"));
  EXPECT_EQ(error_of(neo4j_session_edge_update(*backend, catalog, "Knows", 1, obj({{"since", str("x")}}))),
            constraint_text("expected int value"));
  EXPECT_TRUE(reached_database(error_of(
      neo4j_session_edge_update(*backend, catalog, "Knows", 1, obj({{"from", num(1)}, {"to", num(2)}})))));
  // "since" is optional for Knows, so a create with no properties passes every check.
  EXPECT_TRUE(reached_database(error_of(neo4j_session_edge_create(*backend, catalog, "Knows", 1, 2, {}))));
  EXPECT_TRUE(reached_database(error_of(neo4j_session_edge_delete(*backend, catalog, "Knows", 1))));
}

// ----- find statements -----

NodeFindRequest node_request(const GraphObject& options) {
  // Parsing does not consult the catalog. Unknown models, unknown fields and wrong value types
  // only show when the query is built, so a failure here means that the test's options are
  // malformed.
  auto request = parse_node_find_options("Person", options);
  EXPECT_TRUE(request) << error_of(request);
  return *request;
}

EdgeFindRequest edge_request(const char* link, const GraphObject& options) {
  auto request = parse_edge_find_options(link, options);
  EXPECT_TRUE(request) << error_of(request);
  return *request;
}

TEST(Neo4jFindStatements, NodeFindOfTheWorkedExample) {
  const SessionModelCatalog catalog = person_catalog();
  // "order" and "limit" are options, and the other keys are filters, taken in name order: "age>="
  // becomes $p0 and "name" becomes $p1. The text "30" is converted for the Int field, so the
  // parameter is the number 30.
  auto query = build_node_find_query(
      catalog,
      node_request(obj({{"age>=", str("30")}, {"name", str("Ann")}, {"order", str("age:desc")}, {"limit", num(10)}})));
  ASSERT_TRUE(query) << error_of(query);
  EXPECT_EQ(query->text,
            "MATCH (n:`Person`) WHERE n.`age` >= $p0 AND n.`name` = $p1 RETURN n ORDER BY n.`age` DESC LIMIT "
            "$kiv_limit");
  EXPECT_EQ(query->params, GraphValue::object(obj({{"kiv_limit", num(10)}, {"p0", num(30)}, {"p1", str("Ann")}})));
  EXPECT_TRUE(query->params.as_object().at("p0").is_u64());  // an integer, converted for the Int field
}

TEST(Neo4jFindStatements, NodeFindShapes) {
  const SessionModelCatalog catalog = person_catalog();
  // The options are parsed and built into a query; both the exact text and the full parameter
  // object are compared, so an extra or missing parameter fails the test.
  struct Case {
    GraphObject options;
    const char* text;
    GraphObject params;
  };
  // An offset of 0 is still written as SKIP, and only an absent option leaves the clause out. An
  // id condition uses $kiv_id and takes no number, so the first other filter is $p0. Numbers
  // follow name order and not the order in the options: active, age, score. Order items that name
  // the id field or "id" become id(n), and a number given to a string field becomes text, 42 to
  // "42".
  const Case cases[] = {
      {{}, "MATCH (n:`Person`) RETURN n", {}},
      {obj({{"offset", num(0)}}), "MATCH (n:`Person`) RETURN n SKIP $kiv_offset", obj({{"kiv_offset", num(0)}})},
      // The id key and a filter on the id field with the same value give one condition.
      {obj({{"id", num(5)}, {"personId", str("5")}, {"name~", num(42)}}),
       "MATCH (n:`Person`) WHERE id(n) = $kiv_id AND n.`name` CONTAINS $p0 RETURN n",
       obj({{"kiv_id", num(5)}, {"p0", str("42")}})},
      {obj({{"personId", num(-3)}, {"order", str("personId:asc,id:desc,score:asc")}, {"offset", num(2)}}),
       "MATCH (n:`Person`) WHERE id(n) = $kiv_id RETURN n ORDER BY id(n) ASC, id(n) DESC, n.`score` ASC SKIP "
       "$kiv_offset",
       obj({{"kiv_id", num(-3)}, {"kiv_offset", num(2)}})},
      {obj({{"score", num(30)}, {"active", str(" TRUE ")}, {"age!", str(" 30 ")}}),
       "MATCH (n:`Person`) WHERE n.`active` = $p0 AND n.`age` <> $p1 AND n.`score` = $p2 RETURN n",
       obj({{"p0", GraphValue::boolean(true)}, {"p1", num(30)}, {"p2", flt(30.0)}})},
      {obj({{"score", str("NaN")}}), "MATCH (n:`Person`) WHERE n.`score` = $p0 RETURN n",
       obj({{"p0", GraphValue::null()}})},
      // A limit at or above 2^63 travels as the signed integer of the same bits.
      {obj({{"limit", GraphValue::unsigned_integer(18446744073709551615ull)}}),
       "MATCH (n:`Person`) RETURN n LIMIT $kiv_limit", obj({{"kiv_limit", num(-1)}})},
  };
  for (const Case& c : cases) {
    auto query = build_node_find_query(catalog, node_request(c.options));
    ASSERT_TRUE(query) << c.text << ": " << error_of(query);
    EXPECT_EQ(query->text, c.text);
    EXPECT_EQ(query->params, GraphValue::object(c.params)) << c.text;
  }
}

TEST(Neo4jFindStatements, EdgeFindWithAnchorsFiltersAndOrder) {
  const SessionModelCatalog catalog = person_catalog();
  // The id conditions come first in a fixed order: the relationship, the start node, the end node.
  // The filters follow in name order, so "note" takes $p0 and "since" takes $p1. Values are
  // converted on the way: the end id "2" and the year "2000" become integers, and the note 5
  // becomes the text "5".
  auto query = build_edge_find_query(
      catalog, edge_request("Knows", obj({{"id", num(7)},
                                          {"from", num(1)},
                                          {"to", str("2")},
                                          {"since>", str("2000")},
                                          {"note", num(5)},
                                          {"order", str("from:asc,knowsId:desc")},
                                          {"offset", num(1)},
                                          {"limit", num(3)}})));
  ASSERT_TRUE(query) << error_of(query);
  EXPECT_EQ(query->text,
            "MATCH (a)-[r:`Knows`]->(b) WHERE id(r) = $kiv_id AND id(a) = $from_id AND id(b) = $to_id AND r.`note` = "
            "$p0 AND r.`since` > $p1 RETURN r ORDER BY id(startNode(r)) ASC, id(r) DESC SKIP $kiv_offset LIMIT "
            "$kiv_limit");
  EXPECT_EQ(query->params, GraphValue::object(obj({{"from_id", num(1)},
                                                   {"kiv_id", num(7)},
                                                   {"kiv_limit", num(3)},
                                                   {"kiv_offset", num(1)},
                                                   {"p0", str("5")},
                                                   {"p1", num(2000)},
                                                   {"to_id", num(2)}})));
  // Without an end node the ends stay unnamed in the pattern. Ordering by "from" or "to" still
  // works because it goes through startNode(r) and endNode(r) and does not use the names a and b.
  auto plain = build_edge_find_query(catalog, edge_request("Knows", obj({{"order", str("to:desc,id:asc")}})));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->text, "MATCH ()-[r:`Knows`]->() RETURN r ORDER BY id(endNode(r)) DESC, id(r) ASC");
}

// The added id settles ties. Cypher promises no order between rows that compare equal, so without
// it two pages cut with SKIP and LIMIT could repeat or miss a relationship. A find that already
// names one relationship has nothing to sort, and one without an end node gets no added order.
TEST(Neo4jFindStatements, EdgeFindsByEndNodeStartFromThatNode) {
  const SessionModelCatalog catalog = person_catalog();
  struct Case {
    GraphObject options;
    const char* text;
  };
  // The relationship id comes last in the order unless an item already orders by it (or the
  // find names one relationship by its id).
  const Case cases[] = {
      {obj({{"from", num(1)}}), "MATCH (a)-[r:`Knows`]->(b) WHERE id(a) = $from_id RETURN r ORDER BY id(r) ASC"},
      {obj({{"to", num(2)}, {"limit", num(3)}}),
       "MATCH (a)-[r:`Knows`]->(b) WHERE id(b) = $to_id RETURN r ORDER BY id(r) ASC LIMIT $kiv_limit"},
      {obj({{"from", num(1)}, {"to", num(2)}, {"since", num(5)}}),
       "MATCH (a)-[r:`Knows`]->(b) WHERE id(a) = $from_id AND id(b) = $to_id AND r.`since` = $p0 RETURN r ORDER BY "
       "id(r) ASC"},
      {obj({{"from", num(1)}, {"order", str("to:desc,since:asc")}, {"offset", num(1)}}),
       "MATCH (a)-[r:`Knows`]->(b) WHERE id(a) = $from_id RETURN r ORDER BY id(endNode(r)) DESC, r.`since` ASC, "
       "id(r) ASC SKIP $kiv_offset"},
      {obj({{"to", num(2)}, {"order", str("knowsId:desc,since:asc")}}),
       "MATCH (a)-[r:`Knows`]->(b) WHERE id(b) = $to_id RETURN r ORDER BY id(r) DESC, r.`since` ASC"},
      {obj({{"from", num(1)}, {"order", str("from:asc,id:asc")}}),
       "MATCH (a)-[r:`Knows`]->(b) WHERE id(a) = $from_id RETURN r ORDER BY id(startNode(r)) ASC, id(r) ASC"},
      {obj({{"from", num(1)}, {"knowsId", num(7)}}),
       "MATCH (a)-[r:`Knows`]->(b) WHERE id(r) = $kiv_id AND id(a) = $from_id RETURN r"},
      // Without an end node the find still reads the relationships of the type.
      {obj({{"since>", num(5)}}), "MATCH ()-[r:`Knows`]->() WHERE r.`since` > $p0 RETURN r"},
  };
  for (const Case& c : cases) {
    auto query = build_edge_find_query(catalog, edge_request("Knows", c.options));
    ASSERT_TRUE(query) << c.text << ": " << error_of(query);
    // Only the text is compared here, since the test above covers the parameters.
    EXPECT_EQ(query->text, c.text);
  }
}

TEST(Neo4jFindStatements, RefusalsAndCheckTexts) {
  const SessionModelCatalog catalog = person_catalog();
  // The options "return" and "via" and the prefixes "end.", "edge." and "rel." all lead to this
  // one refusal.
  const std::string traversal =
      "operation not supported by backend: Neo4j graph sessions support simple node_find only; traversal is not "
      "portable";
  struct NodeCase {
    const char* model;
    GraphObject options;
    std::string error;
  };
  // A filter on the id field is stricter than one on an Int field: only equality is allowed, and "
  // 7" is refused because of its blank, although " 42 " passes for an ordinary Int field. 7.0, a
  // boolean and a value beyond the signed 64-bit range are refused too. "id" and "personId" may be
  // given together only if they agree, so 5 and 6 conflict.
  const NodeCase node_cases[] = {
      // The traversal refusal comes before the model check.
      {"nope", obj({{"return", str("end")}}), traversal},
      {"nope", obj({{"via", str("out:Knows:Person")}}), traversal},
      {"Person", obj({{"end.name", str("x")}}), traversal},
      {"Person", obj({{"edge.since", num(1)}}), traversal},
      {"Person", obj({{"rel.since", num(1)}}), traversal},
      {"nope", {}, not_registered("node", "nope")},
      {"Person", obj({{"personId!", num(1)}}), constraint_text("node id filter 'personId' only supports equality")},
      {"Person", obj({{"personId", str(" 7")}}), constraint_text("personId filter must be an integer backend id")},
      {"Person", obj({{"personId", flt(7.0)}}), constraint_text("personId filter must be an integer backend id")},
      {"Person", obj({{"personId", GraphValue::boolean(true)}}),
       constraint_text("personId filter must be an integer backend id")},
      {"Person", obj({{"personId", GraphValue::unsigned_integer(9223372036854775808ull)}}),
       constraint_text("personId filter must be an integer backend id")},
      {"Person", obj({{"id", num(5)}, {"personId", num(6)}}),
       constraint_text("conflicting node id filters 'id' and 'personId'")},
      {"Person", obj({{"zzz~", num(1)}}), constraint_text("unknown field 'zzz' for model 'Person'")},
      {"Person", obj({{"age~", str("3")}}), constraint_text("contains filter 'age' requires a string field")},
      {"Person", obj({{"age", flt(30.5)}}), constraint_text("expected int value")},
      {"Person", obj({{"age", flt(30.0)}}), constraint_text("expected int value")},
      {"Person", obj({{"active", num(1)}}), constraint_text("expected bool value (true/false)")},
      {"Person", obj({{"score", str("x")}}), constraint_text("expected float value")},
      // The first failing filter in order is reported.
      {"Person", obj({{"age", str("x")}, {"name~", num(1)}, {"zzz", num(1)}}), constraint_text("expected int value")},
      {"Person", obj({{"order", str("zzz:asc")}}), constraint_text("unknown order field 'zzz' for model 'Person'")},
      {"Person", obj({{"order", str("from:asc")}}), constraint_text("unknown order field 'from' for model 'Person'")},
  };
  for (const NodeCase& c : node_cases) {
    // Parsing must succeed in every row, which places the expected error in the building of the
    // query.
    auto request = parse_node_find_options(c.model, c.options);
    ASSERT_TRUE(request) << c.error;
    EXPECT_EQ(error_of(build_node_find_query(catalog, *request)), c.error);
  }
  struct EdgeCase {
    const char* link;
    GraphObject options;
    std::string error;
  };
  // Edges follow the same id rules under the word "edge". The wording depends on the clause: an
  // unknown filter field is reported "for model", an unknown order field "for link".
  const EdgeCase edge_cases[] = {
      {"knows", {}, not_registered("edge", "knows")},
      {"Knows", obj({{"knowsId>", num(1)}}), constraint_text("edge id filter 'knowsId' only supports equality")},
      {"Knows", obj({{"id", num(2)}, {"knowsId", num(1)}}),
       constraint_text("conflicting edge id filters 'id' and 'knowsId'")},
      {"Knows", obj({{"weight", num(1)}}), constraint_text("unknown field 'weight' for model 'Knows'")},
      {"Knows", obj({{"order", str("weight:asc")}}), constraint_text("unknown order field 'weight' for link 'Knows'")},
  };
  for (const EdgeCase& c : edge_cases) {
    auto request = parse_edge_find_options(c.link, c.options);
    ASSERT_TRUE(request) << c.error;
    EXPECT_EQ(error_of(build_edge_find_query(catalog, *request)), c.error);
  }
}

TEST(Neo4jFindConditions, IdFilterFolding) {
  // An argument for input and output: it brings the value of the "id" option, if there was one,
  // and receives the value of the filter that is folded into it.
  std::optional<std::int64_t> id;
  // Two filters on the id field are refused as duplicates. Other filters between them must not
  // hide the second one.
  std::vector<FindFilter> filters = {{"a", num(1), FilterOp::Eq},
                                     {"pid", str("+7"), FilterOp::Eq},
                                     {"b", num(2), FilterOp::Eq},
                                     {"pid", str("8"), FilterOp::Eq}};
  auto duplicate = split_backend_id_filters(id, filters, "pid", "node");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().display(), constraint_text("duplicate node id filter 'pid'"));

  // The refused call may already have changed both arguments, so both are set afresh before the
  // next call.
  id.reset();
  filters = {{"a", num(1), FilterOp::Eq}, {"pid", str("+7"), FilterOp::Eq}, {"b", num(2), FilterOp::Eq}};
  ASSERT_TRUE(split_backend_id_filters(id, filters, "pid", "node"));
  // The text "+7" is read as 7. The filter is taken out of the list and the others keep their
  // order, so no second condition is written for the id.
  EXPECT_EQ(id, 7);
  ASSERT_EQ(filters.size(), 2u);
  EXPECT_EQ(filters[0].field, "a");
  EXPECT_EQ(filters[1].field, "b");

  // A model whose id field is "id" leaves the filters alone.
  std::vector<FindFilter> untouched = {{"id", str("x"), FilterOp::Ne}};
  std::optional<std::int64_t> none;
  // The value "x" and the operator Ne would both be refused for an id filter. Success therefore
  // shows that the filter was not examined as one.
  ASSERT_TRUE(split_backend_id_filters(none, untouched, "id", "edge"));
  EXPECT_EQ(untouched.size(), 1u);
  EXPECT_FALSE(none);
}

TEST(Neo4jFindRows, RowsMapInOrderAndRefuseTheOtherKind) {
  // The middle row stays empty. It is skipped and gives no error, so three rows yield two nodes,
  // and the second of these comes from the last row.
  std::vector<BindingRow> rows(3);
  rows[0].emplace(VarId{0}, StoredNode{1, {"A"}, {}});
  rows[2].emplace(VarId{0}, StoredNode{2, {"A"}, {}});
  auto nodes = row_to_stored_node(rows);
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[1].id, 2);
  // The same rows hold nodes, so asking for relationships fails. A value of the wrong kind is an
  // error and is not skipped like an empty row.
  EXPECT_EQ(error_of(row_to_stored_rel(rows)), "mapping error: Neo4j edge find returned a non-edge value");
  std::vector<BindingRow> rels(1);
  rels[0].emplace(VarId{0}, StoredRel{3, "T", 1, 2, {}});
  EXPECT_EQ(error_of(row_to_stored_node(rels)), "mapping error: Neo4j node find returned a non-node value");
}

TEST(Neo4jCheckedSteps, EmptyHandleGivesTxClosed) {
  // A default-constructed handle holds no transaction and gives the same error as one that was
  // committed or rolled back. The steps need no backend to notice this, so the test runs without a
  // server.
  Neo4jTxHandle closed;
  const SessionModelCatalog catalog = person_catalog();
  EXPECT_EQ(error_of(neo4j_load_node_for_model(closed, "Person", std::nullopt, "Person", 1)),
            "tx already committed/rolled back");
  EXPECT_EQ(error_of(neo4j_find_edge_by_id(closed, "Knows", 1)), "tx already committed/rolled back");
  EXPECT_EQ(error_of(neo4j_update_edge_checked(closed, catalog.rel_models().at("Knows"), 1, {})),
            "tx already committed/rolled back");
  EXPECT_EQ(error_of(neo4j_delete_node_checked(closed, catalog.node_models().at("Person"), 1)),
            "tx already committed/rolled back");
}

}  // namespace
}  // namespace kiv
