/*
 * Tests the interchange document from both ends: the text a session exports, the shapes the reader
 * takes, the checks the import makes, and a full round trip. Most reader and import cases parse
 * kBaseDocument into a value tree, change it in place through small accessors and write it back as
 * text. That text passes through parse_interchange_json, which judges shape, and then
 * build_session_from_interchange, which judges meaning and returns a catalog and a store. File
 * tests wrap the same path with TempFile and also check what happens to the target file or the
 * session on failure.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "backend/persisted/durable_file.hpp"
#include "backend/persisted/interchange_document.hpp"
#include "base/json/json_reader.hpp"
#include "base/json/json_writer.hpp"
#include "runtime/session/interchange_export.hpp"
#include "runtime/session/interchange_import.hpp"
#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

// A valid document: Person (pid; name String required, age Int), City (cid; no
// fields), Lives (Person to City, lid; since Int); Ann and Paris, one Lives edge.
constexpr const char* kBaseDocument = R"({
  "format": "kiv.interchange", "version": 1, "kind": "graph",
  "identity": {"node": "int", "edge": "int"},
  "schema": {
    "nodes": [
      {"name": "Person", "id_field": "pid", "id_type": "int",
       "fields": [{"name": "name", "type": "string", "required": true},
                  {"name": "age", "type": "int", "required": false}]},
      {"name": "City", "id_field": "cid", "id_type": "int", "fields": []}],
    "edges": [
      {"name": "Lives", "from": "Person", "to": "City", "id_field": "lid", "id_type": "int",
       "fields": [{"name": "since", "type": "int", "required": false}]}]},
  "data": {
    "nodes": [{"id": 1, "model": "Person", "props": {"name": "Ann", "age": 30}},
              {"id": 2, "model": "City", "props": {}}],
    "edges": [{"id": 1, "model": "Lives", "from": 1, "to": 2, "props": {"since": 2020}}]}})";

// These accessors return references into the tree, so an assignment through them changes the
// document itself and not a copy.
GraphObject& obj(GraphValue& v) { return v.as_object(); }
GraphArray& arr(GraphValue& v) { return v.as_array(); }
// Follows part, list and index in turn: rec(d, "schema", "nodes", 1) is the City model, and rec(d,
// "data", "nodes", 1) is the Paris record.
GraphObject& rec(GraphObject& doc, const char* part, const char* list, std::size_t i) {
  return obj(arr(obj(doc[part])[list])[i]);
}
GraphObject& node_model(GraphObject& d, std::size_t i) { return rec(d, "schema", "nodes", i); }
GraphObject& link_model(GraphObject& d, std::size_t i) { return rec(d, "schema", "edges", i); }
GraphObject& node(GraphObject& d, std::size_t i) { return rec(d, "data", "nodes", i); }
GraphObject& edge(GraphObject& d, std::size_t i) { return rec(d, "data", "edges", i); }
// Takes a record, not the document, so it is used on top of the others: props(node(d, 0)) is Ann's
// property map.
GraphObject& props(GraphObject& record) { return obj(record["props"]); }

// Parses the constant anew on each call, so a change made for one case cannot leak into the next.
std::string document_text(const std::function<void(GraphObject&)>& change) {
  GraphValue doc = *parse_json_value(kBaseDocument);
  change(doc.as_object());
  return write_json(doc, JsonLayout::Compact);
}

// The change must leave a document that still reads, because a failure at the parse step is
// reported as a test failure here. Changes that break the shape go through document_text alone.
// EXPECT is used since ASSERT cannot return from a function that has a result.
Result<ImportedSession> build(const std::function<void(GraphObject&)>& change) {
  auto doc = parse_interchange_json(document_text(change));
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().message);
  return build_session_from_interchange(std::move(*doc));
}

struct TempFile {
  std::filesystem::path path;
  explicit TempFile(const std::string& bytes) {
    static int counter = 0;
    // The process id keeps parallel test processes apart, and the counter keeps files within one
    // process apart.
    path = std::filesystem::temp_directory_path() /
           ("kiv_interchange_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".json");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test opens it by path.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // Removing a path that no longer exists is not an error, so a test may delete the file itself
  // first.
  ~TempFile() { std::filesystem::remove(path); }
};

DataPath resolved(const std::string& path) { return resolve_data_path(path).value(); }

}  // namespace

// ----- export -----

TEST(InterchangeExport, EmptySessionFileHasSeventeenLinesAndNoTrailingNewline) {
  RuntimeSession session = new_runtime_session();
  // The whole text is compared, so the two-space indent, the member order and the inline [] of an
  // empty list are all fixed by this test.
  EXPECT_EQ(write_interchange_json(build_interchange_document(session)),
            "{\n"
            "  \"format\": \"kiv.interchange\",\n"
            "  \"version\": 1,\n"
            "  \"kind\": \"graph\",\n"
            "  \"identity\": {\n"
            "    \"node\": \"int\",\n"
            "    \"edge\": \"int\"\n"
            "  },\n"
            "  \"schema\": {\n"
            "    \"nodes\": [],\n"
            "    \"edges\": []\n"
            "  },\n"
            "  \"data\": {\n"
            "    \"nodes\": [],\n"
            "    \"edges\": []\n"
            "  }\n"
            "}");
}

TEST(InterchangeExport, FileWritesFieldOrderAndDictionarySortsKeys) {
  RuntimeSession session = sample_session();
  put_node(session, {"Person"}, {{"name", str("Ann")}, {"B", num(1)}, {"a", num(2)}});
  put_node(session, {"City"}, {});
  put_rel(session, "Lives", 1, 2, {{"since", num(2020)}});
  const std::string text = write_interchange_json(build_interchange_document(session));
  // Record members in field order, props keys in byte order.
  EXPECT_NE(text.find("\"format\": \"kiv.interchange\",\n  \"version\": 1,\n  \"kind\": \"graph\",\n  \"identity\""),
            std::string::npos);
  EXPECT_NE(text.find("\"name\": \"Lives\",\n        \"from\": \"Person\",\n        \"to\": \"City\",\n"
                      "        \"id_field\": \"lid\",\n        \"id_type\": \"int\",\n        \"fields\""),
            std::string::npos);
  EXPECT_NE(text.find("\"name\": \"since\",\n            \"type\": \"int\",\n            \"required\": false"),
            std::string::npos);
  EXPECT_NE(text.find("\"id\": 1,\n        \"model\": \"Lives\",\n        \"from\": 1,\n        \"to\": 2,\n"),
            std::string::npos);
  // B is byte 66 and a is byte 97, so B comes first; a sort that ignored case would put a first.
  EXPECT_LT(text.find("\"B\": 1"), text.find("\"a\": 2"));

  // The dictionary form is a GraphObject, which iterates by key, so data comes before format here
  // although the file starts with format. The comparison with the parsed text below is therefore
  // about content and not about layout.
  GraphValue value = *export_interchange_value(session);
  std::vector<std::string> top;
  for (const auto& [key, v] : value.as_object()) top.push_back(key);
  EXPECT_EQ(top, (std::vector<std::string>{"data", "format", "identity", "kind", "schema", "version"}));
  // The dictionary and the file carry the same content.
  EXPECT_EQ(value, *parse_json_value(text));
}

TEST(InterchangeExport, ModelsByNameNodesAndEdgesById) {
  RuntimeSession session = new_runtime_session();
  // Models are defined in the order Zed, B, A, the reverse of the expected output, so insertion
  // order cannot pass for name order.
  ASSERT_TRUE(define_node_model(session.catalog, {"Zed", "zid", {{"f", ValueType::Float, true}}}));
  ASSERT_TRUE(define_node_model(session.catalog, {"B", "bid", {}}));
  ASSERT_TRUE(define_node_model(session.catalog, {"A", "aid", {}}));
  ASSERT_TRUE(define_link_model(session.catalog, {"Alpha", "Zed", "A", "xid", {}}));
  // Changes the id type in the catalog directly. The export must then write uuid for this model
  // alone, while the document's identity section still says int for nodes and edges.
  session.catalog.edit_node_models().at("B").id_type = IdType::Uuid;
  for (int i = 0; i < 9; ++i) put_node(session, {"A"});
  // Nodes 1 to 9 lose six of their number, leaving 2, 5 and 9. The export must keep these ids with
  // their gaps, since edges refer to nodes by id.
  session.backend.shared_store->with_lock([](GraphStore& s) {
    for (NodeId id : {1, 3, 4, 6, 7, 8}) store_remove_node(s, id);
  });
  InterchangeDocument doc = build_interchange_document(session);
  ASSERT_EQ(doc.schema.nodes.size(), 3u);
  EXPECT_EQ(doc.schema.nodes[0].name, "A");
  EXPECT_EQ(doc.schema.nodes[1].name, "B");
  EXPECT_EQ(doc.schema.nodes[1].id_type, "uuid");
  EXPECT_EQ(doc.schema.nodes[2], (InterchangeNodeModel{"Zed", "zid", "int", {{"f", "float", true}}}));
  ASSERT_EQ(doc.schema.edges.size(), 1u);
  EXPECT_EQ(doc.schema.edges[0], (InterchangeEdgeModel{"Alpha", "Zed", "A", "xid", "int", {}}));
  EXPECT_EQ(doc.identity, (InterchangeIdentity{"int", "int"}));
  std::vector<std::int64_t> ids;
  for (const auto& n : doc.data.nodes) ids.push_back(n.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 5, 9}));
}

TEST(InterchangeExport, ModelNamesChosenFromLabelsAndTypes) {
  SessionModelCatalog catalog;
  // Inserted straight into the catalog so that model name and label differ: Beta has label LB and
  // Alpha has label LA. The two relation models share the type T, which makes the choice of name
  // ambiguous on purpose.
  ASSERT_TRUE(insert_node_model(catalog, {"Beta", "LB", "id_b", IdType::Int64, ModelOrigin::Declared, {}}));
  ASSERT_TRUE(insert_node_model(catalog, {"Alpha", "LA", "id_a", IdType::Int64, ModelOrigin::Declared, {}}));
  ASSERT_TRUE(insert_rel_model(catalog, {"Rz", "T", "Alpha", "Beta", "r", IdType::Int64, ModelOrigin::Declared, {}}));
  ASSERT_TRUE(insert_rel_model(catalog, {"Ra", "T", "Alpha", "Beta", "r", IdType::Int64, ModelOrigin::Declared, {}}));
  const ExportModelNames names(catalog);
  // The smallest model name wins, whatever the order of the node's labels.
  EXPECT_EQ(names.node_model_name({"LB", "LA"}), "Alpha");
  // A label without a model is passed over as long as another label has one.
  EXPECT_EQ(names.node_model_name({"X", "LB"}), "Beta");
  // With no model for either label, the first label in the given order is used. More sorts before
  // Other, so the smallest-name rule does not apply to this fallback.
  EXPECT_EQ(names.node_model_name({"Other", "More"}), "Other");
  EXPECT_EQ(names.node_model_name({}), "Unknown");
  // Rz was inserted first, but Ra is the smaller name for the shared type T. An unknown type is
  // returned as it is.
  EXPECT_EQ(names.edge_model_name("T"), "Ra");
  EXPECT_EQ(names.edge_model_name("NOPE"), "NOPE");
}

TEST(InterchangeExport, FileIsWrittenWholeOrNotAtAll) {
  RuntimeSession session = sample_session();
  put_node(session, {"Person"}, {{"name", str("Ann")}});
  TempFile target("old content");
  ASSERT_TRUE(export_session_json_file(session, resolved(target.path.string())));
  std::ifstream in(target.path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, write_interchange_json(build_interchange_document(session)));
  // A successful export must also clean up the sibling backup path and leave only the target
  // behind.
  EXPECT_FALSE(std::filesystem::exists(sibling_backup_path(target.path.string())));

  // The file has to go first, because a directory cannot be created over it. A directory at the
  // target path then makes the write fail whatever the user's permissions are.
  std::filesystem::remove(target.path);
  std::filesystem::create_directory(target.path);  // in the way of the export
  EXPECT_EQ(export_session_json_file(session, resolved(target.path.string())).error().display(),
            "cannot save to file: failed to write JSON export file");
  // The directory is still empty, so a plain remove works, and the TempFile destructor later finds
  // nothing to delete.
  std::filesystem::remove(target.path);
}

// ----- reading -----

TEST(InterchangeReader, ShapesThatDoNotRead) {
  // Every case is well-formed JSON with a single wrong shape. Two sit just past a limit:
  // 4294967296 is 2^32, one more than a u32 holds, and 1ull << 63 is one more than the largest
  // int64. A float such as 1.0 is refused as an id even though it is whole.
  const std::vector<std::pair<const char*, std::function<void(GraphObject&)>>> cases = {
      {"missing field", [](GraphObject& d) { d.erase("kind"); }},
      {"null field", [](GraphObject& d) { d["kind"] = GraphValue::null(); }},
      {"wrong type", [](GraphObject& d) { d["version"] = str("1"); }},
      {"negative version", [](GraphObject& d) { d["version"] = num(-1); }},
      {"version above u32", [](GraphObject& d) { d["version"] = num(4294967296); }},
      {"float id", [](GraphObject& d) { node(d, 0)["id"] = flt(1.0); }},
      {"id above i64", [](GraphObject& d) { node(d, 0)["id"] = GraphValue::unsigned_integer(1ull << 63); }},
      {"props not a map", [](GraphObject& d) { node(d, 0)["props"] = GraphValue::array({}); }},
      {"required not a boolean", [](GraphObject& d) { obj(arr(node_model(d, 0)["fields"])[0])["required"] = num(1); }},
      {"list not an array", [](GraphObject& d) { obj(d["data"])["edges"] = GraphValue::object({}); }},
      {"edge end not an integer", [](GraphObject& d) { edge(d, 0)["from"] = str("1"); }},
  };
  for (const auto& [name, change] : cases) EXPECT_FALSE(parse_interchange_json(document_text(change))) << name;
}

TEST(InterchangeReader, RepeatedFieldFailsExtraKeysAndArrayFormRead) {
  // Records may also be written as arrays with their fields in declared order. Here the other
  // sections are complete, so the repeated format key is what makes the text fail.
  EXPECT_FALSE(parse_interchange_json(
      R"({"format":"a","format":"a","version":1,"kind":"g","identity":["int","int"],"schema":[[],[]],"data":[[],[]]})"));
  // The array form is strict about its end: this text has a stray x after a complete document, and
  // the next one stops after the schema and so lacks data.
  EXPECT_FALSE(parse_interchange_json(R"(["kiv.interchange",1,"graph",["int","int"],[[],[]],[[],[]]] x)"));
  EXPECT_FALSE(parse_interchange_json(R"(["kiv.interchange",1,"graph",["int","int"],[[],[]]])"));
  // Mixes both forms. Object members are matched by name, so edge may precede node and extra is
  // ignored, while the repeated property k keeps its last value, 2. White space around the
  // document is allowed. The model M is defined nowhere and still reads, because the reader does
  // not compare records with the schema.
  auto doc = parse_interchange_json(
      " [\"kiv.interchange\", 1, \"graph\", {\"edge\": \"e\", \"node\": \"n\", \"extra\": [1, {}]}, [[], []],"
      " [[[7, \"M\", {\"k\": 1, \"k\": 2}]], [[3, \"L\", 7, 7, {}]]]] \n");
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->identity, (InterchangeIdentity{"n", "e"}));
  ASSERT_EQ(doc->data.nodes.size(), 1u);
  EXPECT_EQ(doc->data.nodes[0], (InterchangeNode{7, "M", {{"k", num(2)}}}));
  EXPECT_EQ(doc->data.edges[0], (InterchangeEdge{3, "L", 7, 7, {}}));
}

// ----- import checks -----

TEST(InterchangeImport, EachCheckFailsWithItsOwnText) {
  using Change = std::function<void(GraphObject&)>;
  // Some changes break more than the named rule, so the expected text also fixes the order of
  // checks. Renaming City to Person leaves the Paris record without a model, yet the duplicate
  // model is reported, because the schema is checked before the data. Node and edge models share
  // one set of names, so an edge model called City clashes too. With both zz and Bz unknown, Bz is
  // named, the first in byte order. Numbers must fit the declared type: 1.0 and 2^63 are both
  // refused for an int field.
  const std::vector<std::pair<Change, std::string>> cases = {
      {[](GraphObject& d) { d["format"] = str("KIV.interchange"); }, "import file is not a kiv.interchange document"},
      {[](GraphObject& d) { d["version"] = num(2); }, "unsupported import version '2'"},
      {[](GraphObject& d) { d["kind"] = str("Graph"); }, "unsupported import kind 'Graph'"},
      {[](GraphObject& d) { obj(d["identity"])["node"] = str("uuid"); }, "unsupported import id type 'uuid'"},
      {[](GraphObject& d) { obj(d["identity"])["edge"] = str("Int"); }, "unsupported import id type 'Int'"},
      {[](GraphObject& d) { node_model(d, 0)["id_type"] = str("Int"); }, "unsupported import id type 'Int'"},
      {[](GraphObject& d) { obj(arr(node_model(d, 0)["fields"])[1])["type"] = str(" Text "); },
       "unsupported import field type ' Text '"},
      {[](GraphObject& d) { node_model(d, 0)["name"] = str("person"); },
       "model name must be PascalCase and start with an uppercase letter"},
      {[](GraphObject& d) { node_model(d, 1)["id_field"] = str("id"); },
       "field name 'id' is reserved and cannot be used"},
      {[](GraphObject& d) { obj(arr(node_model(d, 0)["fields"])[1])["name"] = str("pid"); },
       "field 'pid' is defined more than once"},
      {[](GraphObject& d) { node_model(d, 1)["name"] = str("Person"); },
       "model 'Person' already exists in this session"},
      {[](GraphObject& d) { link_model(d, 0)["id_type"] = str("uuid"); }, "unsupported import id type 'uuid'"},
      {[](GraphObject& d) { link_model(d, 0)["from"] = str("person"); },
       "model name must be PascalCase and start with an uppercase letter"},
      {[](GraphObject& d) { link_model(d, 0)["from"] = str("Lives"); },
       "from model 'Lives' is not defined in import schema"},
      {[](GraphObject& d) { link_model(d, 0)["to"] = str("Ghost"); },
       "to model 'Ghost' is not defined in import schema"},
      {[](GraphObject& d) { link_model(d, 0)["name"] = str("City"); }, "model 'City' already exists in this session"},
      {[](GraphObject& d) { node(d, 0)["id"] = num(0); }, "imported node id '0' must be positive"},
      {[](GraphObject& d) { node(d, 1)["id"] = num(-3); }, "imported node id '-3' must be positive"},
      {[](GraphObject& d) { node(d, 1)["id"] = num(INT64_MAX); },
       "imported node id '9223372036854775807' leaves no next node id"},
      {[](GraphObject& d) { node(d, 1)["model"] = str("Lives"); },
       "node model 'Lives' is not defined in import schema"},
      {[](GraphObject& d) { props(node(d, 0))["zz"] = num(1), props(node(d, 0))["Bz"] = num(1); },
       "unknown field 'Bz' for imported node model 'Person'"},
      {[](GraphObject& d) { props(node(d, 0))["pid"] = num(1); },
       "unknown field 'pid' for imported node model 'Person'"},
      {[](GraphObject& d) { props(node(d, 0)).erase("name"); },
       "missing required field 'name' for imported node model 'Person'"},
      {[](GraphObject& d) { props(node(d, 0))["age"] = flt(1.0); },
       "field 'age' for imported node model 'Person' must be int"},
      {[](GraphObject& d) { props(node(d, 0))["age"] = GraphValue::null(); },
       "field 'age' for imported node model 'Person' must be int"},
      {[](GraphObject& d) { props(node(d, 0))["age"] = GraphValue::unsigned_integer(1ull << 63); },
       "field 'age' for imported node model 'Person' must be int"},
      {[](GraphObject& d) { props(node(d, 0))["name"] = num(5); },
       "field 'name' for imported node model 'Person' must be string"},
      {[](GraphObject& d) {
         // Paris becomes a second Person with id 1, and gets a name because Person requires one;
         // without it the missing field could be reported instead. The edge now points at a node 2
         // that no longer exists, but the duplicate is still the error, so nodes are dealt with
         // before edge ends.
         node(d, 1)["id"] = num(1), node(d, 1)["model"] = str("Person"), props(node(d, 1))["name"] = str("B");
       },
       "import contains duplicate node id '1'"},
      {[](GraphObject& d) { edge(d, 0)["id"] = num(0); }, "imported edge id '0' must be positive"},
      {[](GraphObject& d) { edge(d, 0)["id"] = num(INT64_MAX); },
       "imported edge id '9223372036854775807' leaves no next edge id"},
      {[](GraphObject& d) { edge(d, 0)["model"] = str("Person"); },
       "edge model 'Person' is not defined in import schema"},
      {[](GraphObject& d) { props(edge(d, 0))["since"] = str("x"); },
       "field 'since' for imported edge model 'Lives' must be int"},
      {[](GraphObject& d) { edge(d, 0)["from"] = num(7); }, "edge '1' references missing from node '7'"},
      {[](GraphObject& d) { edge(d, 0)["to"] = num(7); }, "edge '1' references missing to node '7'"},
      {[](GraphObject& d) { edge(d, 0)["from"] = num(2); }, "edge '1' from node '2' does not match model 'Person'"},
      {[](GraphObject& d) { edge(d, 0)["to"] = num(1); }, "edge '1' to node '1' does not match model 'City'"},
      {[](GraphObject& d) {
         // Appends an exact copy of the only edge. Its model, ends and properties are all valid,
         // so the repeated id 1 is the one thing left to refuse.
         arr(obj(d["data"])["edges"]).push_back(GraphValue(obj(d["data"])["edges"].as_array()[0]));
       },
       "import contains duplicate edge id '1'"},
  };
  // Compares the complete error text, so a change in wording or in the quoted value fails the
  // case. The expected text is printed to tell the cases apart.
  for (const auto& [change, text] : cases) EXPECT_EQ(error_of(build(change)), constraint_text(text)) << text;
}

TEST(InterchangeImport, BuildsModelsRecordsAndCountersAboveLargestIds) {
  auto built = build([](GraphObject& d) {
    // Field types are matched without regard to case or outer spaces, so this reads as int. Id
    // types are stricter: the table above expects Int to be refused.
    obj(arr(node_model(d, 0)["fields"])[1])["type"] = str(" INT ");
    // Ids are given out of order, 9 before 5, so a counter taken from the last record would be
    // wrong. The edge ends must change with them, or the edge would point at missing nodes.
    node(d, 0)["id"] = num(9);
    node(d, 1)["id"] = num(5);
    edge(d, 0)["id"] = num(3);
    edge(d, 0)["from"] = num(9);
    edge(d, 0)["to"] = num(5);
    // The copy gets id 1 and is placed after edge 3, which again puts the largest id first.
    GraphValue second = obj(d["data"])["edges"].as_array()[0];
    second.as_object()["id"] = num(1);
    arr(obj(d["data"])["edges"]).push_back(std::move(second));
  });
  ASSERT_TRUE(built) << built.error().display();
  // The counters are the largest id plus one: 9 gives 10 for nodes and 3 gives 4 for edges. This
  // is also why an id of INT64_MAX is refused, as no larger int64 exists for the counter.
  EXPECT_EQ(built->store.next_node_id(), 10);
  EXPECT_EQ(built->store.next_rel_id(), 4);
  const RuntimeNodeModel& person = built->catalog.node_models().at("Person");
  // The document has no separate label, so the model name Person fills both the name and the
  // label. The edge model does the same with its relation type.
  EXPECT_EQ(person, (RuntimeNodeModel{"Person",
                                      "Person",
                                      "pid",
                                      IdType::Int64,
                                      ModelOrigin::Declared,
                                      {{"name", ValueType::String, true}, {"age", ValueType::Int, false}}}));
  EXPECT_EQ(built->catalog.rel_models().at("Lives").rel_type, "Lives");
  EXPECT_EQ(built->store.nodes().at(9), (StoredNode{9, {"Person"}, {{"age", num(30)}, {"name", str("Ann")}}}));
  EXPECT_EQ(built->store.rels().at(3), (StoredRel{3, "Lives", 9, 5, {{"since", num(2020)}}}));
  // The label and outgoing indexes must be filled along with the records. Both edges leave node 9,
  // so its entry holds 1 and 3.
  EXPECT_EQ(built->store.label_index().at("City"), IdSet{5});
  EXPECT_EQ(built->store.outgoing_index().at(9), (IdSet{1, 3}));
}

TEST(InterchangeImport, FloatFieldKeepsAnIntegerAndEmptyDocumentStartsAtOne) {
  auto built = build([](GraphObject& d) {
    obj(arr(link_model(d, 0)["fields"])[0])["type"] = str("float");
    props(edge(d, 0))["since"] = num(7);
  });
  ASSERT_TRUE(built) << built.error().display();
  // A float field takes an integer, but the stored value stays the integer 7. The reverse is
  // refused: an int field does not take 1.0.
  EXPECT_EQ(built->store.rels().at(1).props.at("since"), num(7));

  auto empty = parse_interchange_json(
      R"({"format":"kiv.interchange","version":1,"kind":"graph","identity":{"node":"int","edge":"int"},)"
      R"("schema":{"nodes":[],"edges":[]},"data":{"nodes":[],"edges":[]}})");
  auto none = build_session_from_interchange(std::move(*empty));
  ASSERT_TRUE(none);
  // With no ids to exceed, both counters start at 1, the smallest id the import accepts.
  EXPECT_EQ(none->store.next_node_id(), 1);
  EXPECT_EQ(none->store.next_rel_id(), 1);
  EXPECT_TRUE(none->catalog.node_models().empty());
}

TEST(InterchangeImport, FileStepsComeInOrderAndFailuresLeaveTheSessionEmpty) {
  RuntimeSession busy = new_runtime_session();
  ASSERT_TRUE(define_node_model(busy.catalog, {"Only", "oid", {}}));
  // The path does not exist, yet the error is about the session, so emptiness is checked before
  // the file is opened. The existing model must survive the refusal.
  EXPECT_EQ(import_session_json_file(busy, resolved("/nonexistent.json")).error().display(),
            constraint_text("session.import requires an empty session"));
  EXPECT_EQ(busy.catalog.node_models().size(), 1u);

  // The same session is used for every failure below. If one of them left anything behind, the
  // next call would report a session that is not empty instead of its own error.
  RuntimeSession session = new_runtime_session();
  EXPECT_EQ(import_session_json_file(session, resolved("/nonexistent.json")).error().display(),
            "cannot load from file: failed to read JSON import file");
  // The byte ff cannot occur in UTF-8, and the file is refused as unreadable before its JSON is
  // considered. That is why the text matches the one for a missing file.
  TempFile not_utf8("{\"format\": \"\xff\"}");
  EXPECT_EQ(import_session_json_file(session, resolved(not_utf8.path.string())).error().display(),
            "cannot load from file: failed to read JSON import file");
  // This one is valid UTF-8 but stops in the middle of an object, so reading succeeds and parsing
  // fails.
  TempFile malformed("{\"format\": ");
  EXPECT_EQ(import_session_json_file(session, resolved(malformed.path.string())).error().display(),
            "cannot load from file: failed to deserialize JSON import file");
  // Reads and parses, but Lives must end at a City and node 1 is a Person. The failure comes from
  // the build step, the last point at which the session must still be untouched.
  TempFile invalid(document_text([](GraphObject& d) { edge(d, 0)["to"] = num(1); }));
  EXPECT_EQ(import_session_json_file(session, resolved(invalid.path.string())).error().display(),
            constraint_text("edge '1' to node '1' does not match model 'City'"));
  EXPECT_TRUE(session_is_empty(session));

  TempFile valid(document_text([](GraphObject&) {}));
  // Succeeds on the session that has already seen four failed imports.
  ASSERT_TRUE(import_session_json_file(session, resolved(valid.path.string())));
  EXPECT_FALSE(session_is_empty(session));
  EXPECT_EQ(session.catalog.node_models().size(), 2u);
  EXPECT_EQ(store_of(session).nodes().size(), 2u);
}

TEST(InterchangeImport, ModelOnlyOrRecordOnlySessionsAreNotEmpty) {
  RuntimeSession session = new_runtime_session();
  EXPECT_TRUE(session_is_empty(session));
  // No model exists for the label Loose, so the record alone makes the session count as filled.
  // The test above covers the opposite case, a session with one model and no records.
  put_node(session, {"Loose"});
  EXPECT_FALSE(session_is_empty(session));
}

// ----- round trip -----

TEST(InterchangeRoundTrip, ExportThenImportGivesTheSameGraph) {
  RuntimeSession source = sample_session();
  put_node(source, {"Person"}, {{"name", str("Ann")}, {"age", num(-4)}});
  // The quote, backslash, tab and control byte need escaping in JSON, while é takes two bytes in
  // UTF-8. All must come back unchanged.
  put_node(source, {"City"}, {{"name", str("Oslo \"\\\t\x01 é/")}});
  put_node(source, {"Person"}, {{"name", str("Bob")}});
  put_rel(source, "Lives", 1, 2, {{"since", num(2001)}, {"note", str("x")}});
  put_rel(source, "Knows", 1, 3);
  put_rel(source, "Knows", 3, 1);
  // Only edge 3 is removed by hand. Edge 2 also touches node 3 and goes with it, which leaves
  // nodes 1 and 2 and edge 1 to export.
  source.backend.shared_store->with_lock([](GraphStore& s) { store_remove_rel(s, 3), store_remove_node(s, 3); });

  auto doc = parse_interchange_json(write_interchange_json(build_interchange_document(source)));
  ASSERT_TRUE(doc) << doc.error().message;
  // The document is moved into the build, so doc must not be read after this call.
  auto built = build_session_from_interchange(std::move(*doc));
  ASSERT_TRUE(built) << built.error().display();
  EXPECT_EQ(built->catalog, source.catalog);
  GraphStore expected = store_of(source);
  EXPECT_EQ(built->store.nodes(), expected.nodes());
  EXPECT_EQ(built->store.rels(), expected.rels());
  // Counters go just above the largest imported ids, not to the source's counters.
  EXPECT_EQ(built->store.next_node_id(), 3);
  // Edge 1 is the only one left, so the next id is 2, although the source had already given out
  // edge ids up to 3. Ids freed at the top of the range can thus be used again after an import.
  EXPECT_EQ(built->store.next_rel_id(), 2);
}
