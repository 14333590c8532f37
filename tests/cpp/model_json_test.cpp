/*
 * Checks the JSON form of node and relationship models and their fields, both written and read.
 * Two sample models are written in compact and pretty layout, compared with exact text, and read
 * back through the text reader and from a value in memory. The reading tests then cover the object
 * form, where members are found by name, and the array form, where they are found by position,
 * together with the defaults and error messages of each. The last test takes the three
 * enumerations on their own, since models and fields embed them.
 */
#include "runtime/catalog/model_json.hpp"

#include <gtest/gtest.h>

#include <string>

#include "backend/persisted/graph_value_source.hpp"
#include "base/json/json_reader.hpp"

using namespace kiv;

namespace {

// Together with knows() this sample uses both id types, both origins, all four value types and
// both settings of the required flag, so a mix-up in any of them breaks a round trip.
RuntimeNodeModel person() {
  return RuntimeNodeModel{"Person",
                          "Person",
                          "pid",
                          IdType::Int64,
                          ModelOrigin::Declared,
                          {{"name", ValueType::String, true}, {"age", ValueType::Int, false}}};
}

RuntimeRelModel knows() {
  return RuntimeRelModel{"Knows",
                         "Knows",
                         "Person",
                         "Person",
                         "kid",
                         IdType::Uuid,
                         ModelOrigin::Inferred,
                         {{"since", ValueType::Float, false}, {"close", ValueType::Bool, true}}};
}

// Takes the reader as a parameter so that one helper serves every model type; a text that is
// accepted returns "<ok>" and then fails the comparison with the expected message.
template <class Read>
std::string read_error(std::string_view text, Read read) {
  auto v = read_json_text(text, read);
  return v ? std::string("<ok>") : v.error().message;
}

}  // namespace

TEST(ModelJson, CompactFormInFieldOrder) {
  // The whole text is compared, so member order and the absence of spaces are part of the format.
  // Enumerations appear by name, with id and value types capitalised and the origin in lower case.
  EXPECT_EQ(node_model_compact_json(person()),
            R"({"name":"Person","label":"Person","id_field_name":"pid","id_type":"Int64","origin":"declared",)"
            R"("fields":[{"name":"name","value_type":"String","required":true},)"
            R"({"name":"age","value_type":"Int","required":false}]})");
  EXPECT_EQ(rel_model_compact_json(knows()),
            R"({"name":"Knows","rel_type":"Knows","from_model":"Person","to_model":"Person","id_field_name":"kid",)"
            R"("id_type":"Uuid","origin":"inferred","fields":[{"name":"since","value_type":"Float","required":false},)"
            R"({"name":"close","value_type":"Bool","required":true}]})");
  EXPECT_EQ(field_compact_json({"x", ValueType::Bool, false}), R"({"name":"x","value_type":"Bool","required":false})");
  RuntimeNodeModel empty = person();
  empty.fields.clear();
  // A model without fields still writes the member, as an empty array; readers depend on that,
  // because "fields" has no default.
  EXPECT_NE(node_model_compact_json(empty).find(R"("fields":[]})"), std::string::npos);
}

TEST(ModelJson, PrettyLayout) {
  RuntimeNodeModel m = person();
  // One field is enough to show three levels of indentation, two spaces each, and keeps the
  // expected text short. There is no newline after the last brace.
  m.fields.resize(1);
  JsonWriter w(JsonLayout::Pretty);
  write_node_model_json(w, m);
  EXPECT_EQ(w.text(),
            "{\n"
            "  \"name\": \"Person\",\n"
            "  \"label\": \"Person\",\n"
            "  \"id_field_name\": \"pid\",\n"
            "  \"id_type\": \"Int64\",\n"
            "  \"origin\": \"declared\",\n"
            "  \"fields\": [\n"
            "    {\n"
            "      \"name\": \"name\",\n"
            "      \"value_type\": \"String\",\n"
            "      \"required\": true\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(ModelJson, RoundTripsInBothLayoutsAndFromMemory) {
  for (auto layout : {JsonLayout::Pretty, JsonLayout::Compact}) {
    // Each writer holds the text of one document, so the two models need one each.
    JsonWriter wn(layout), wr(layout);
    write_node_model_json(wn, person());
    write_rel_model_json(wr, knows());
    EXPECT_EQ(*read_json_text(wn.text(), read_node_model_json), person());
    EXPECT_EQ(*read_json_text(wr.text(), read_rel_model_json), knows());

    // The model is parsed into a general value first and then read from it, which checks that the
    // model reader does not depend on the text source.
    GraphValue value = *parse_json_value(wr.text());
    GraphValueSource src(value);
    EXPECT_EQ(*read_rel_model_json(src), knows());
  }
}

TEST(ModelJson, ObjectFormReadingRules) {
  // Members in any order; unknown members skipped with their (well-formed) values.
  auto m = read_json_text(R"({"fields":[],"extra":{"a":[1,{"b":null}]},"id_type":"Int64","id_field_name":"pid",)"
                          R"("label":"L","name":"N"})",
                          read_node_model_json);
  ASSERT_TRUE(m) << m.error().display();
  // The text gives no origin, so the reader fills in Declared; it is the one member here that may
  // be left out.
  EXPECT_EQ(*m, (RuntimeNodeModel{"N", "L", "pid", IdType::Int64, ModelOrigin::Declared, {}}));

  // The base leaves out id_type and origin, so each case can add its own form of them at the end.
  // A case that repeats a base member becomes a duplicate.
  const std::string base = R"("name":"N","label":"N","id_field_name":"pid","fields":[])";
  auto node = [&](std::string extra) { return "{" + base + "," + extra + "}"; };
  EXPECT_EQ(read_json_text(node(R"("id_type":"Int64","origin":"inferred")"), read_node_model_json)->origin,
            ModelOrigin::Inferred);
  // Besides its bare name, an enumeration may be an object with the name as its only key and null
  // as its value.
  EXPECT_EQ(read_json_text(node(R"("id_type":{"Uuid":null})"), read_node_model_json)->id_type, IdType::Uuid);
  EXPECT_EQ(read_json_text(node(R"("id_type": { "Int64" : null } )"), read_node_model_json)->id_type, IdType::Int64);

  // Reading stops at the first problem in the text, and missing fields are looked for only once
  // the object is complete. So a wrong type in "name" is reported although the others are absent,
  // and a second "label" is refused as a duplicate before its value 5 is looked at. Missing fields
  // are named in declaration order: an empty object lacks name first. The skipped "extra" value
  // must still be valid JSON.
  const std::pair<std::string, const char*> errors[] = {
      {node(R"("id_type":"Int64","origin":"Inferred")"),
       "unknown variant `Inferred`, expected `declared` or `inferred`"},
      {node(R"("id_type":"int64")"), "unknown variant `int64`, expected `Int64` or `Uuid`"},
      {node(R"("id_type":0)"), "expected value"},
      {node(R"("id_type":null)"), "expected value"},
      {node(R"("id_type":["Int64"])"), "expected value"},
      {node(R"("id_type":{"Int64":1})"), "invalid type: integer `1`, expected unit"},
      {node(R"("id_type":{"Int64":null,"Uuid":null})"), "expected value"},
      {node(R"("id_type":{})"), "expected value"},
      {node(R"("id_type":{"int64":null})"), "unknown variant `int64`, expected `Int64` or `Uuid`"},
      {node(R"("id_type":"Int64","name":"N")"), "duplicate field `name`"},
      {node(R"("id_type":"Int64","extra":[tru])"), "expected ident"},
      {"{" + base + "}", "missing field `id_type`"},
      {"{}", "missing field `name`"},
      {R"({"name":"N"})", "missing field `label`"},
      {node(R"("id_type":"Int64","label":5)"), "duplicate field `label`"},
      {R"({"name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"fields":{}})", "invalid type: map, expected a sequence"},
      {R"({"fields":[{"name":"a","value_type":"float","required":true}]})",
       "unknown variant `float`, expected one of `String`, `Int`, `Float`, `Bool`"},
      {R"({"fields":[{"name":"a","value_type":"Float","required":"yes"}]})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"fields":[1]})", "invalid type: integer `1`, expected struct RuntimeField"},
      {R"("Person")", "invalid type: string \"Person\", expected struct RuntimeNodeModel"},
      {"null", "invalid type: null, expected struct RuntimeNodeModel"},
      {"1.5", "invalid type: floating point `1.5`, expected struct RuntimeNodeModel"},
  };
  for (const auto& [text, message] : errors) EXPECT_EQ(read_error(text, read_node_model_json), message) << text;

  // A duplicate is refused even when both values are equal; the error names its place.
  auto dup = read_json_text(R"({"name":"a","name":"a"})", read_field_json);
  // Column 18 is the closing quote of the second key: the brace is 1, the first key ends at 7, the
  // colon is 8, the value ends at 11, the comma is 12 and the second key covers 13 to 18.
  EXPECT_EQ(dup.error().display(), "duplicate field `name` at line 1 column 18");
}

TEST(ModelJson, ArrayForm) {
  // Array and object form can be mixed at each level: the first field is given by position, the
  // second by name, inside a model that is itself an array.
  const std::string fields = R"([["a","Int",true],{"name":"b","value_type":"Bool","required":false}])";
  auto m = read_json_text(R"(["N","N","pid","Int64","inferred",)" + fields + "]", read_node_model_json);
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(*m, (RuntimeNodeModel{"N",
                                  "N",
                                  "pid",
                                  IdType::Int64,
                                  ModelOrigin::Inferred,
                                  {{"a", ValueType::Int, true}, {"b", ValueType::Bool, false}}}));

  // The reported length is the index of the first missing element that has no default. Four
  // elements therefore give 5 and not 4: origin at index 4 falls back to declared, and the reader
  // fails at fields, index 5. With two elements it already fails at index 2, the id field name.
  // Extra elements are syntax errors in text.
  const std::pair<std::string, const char*> cases[] = {
      {R"(["N","N","pid","Int64"])", "invalid length 5, expected struct RuntimeNodeModel with 6 elements"},
      {R"(["N","N","pid","Int64","declared"])", "invalid length 5, expected struct RuntimeNodeModel with 6 elements"},
      {R"(["N","N"])", "invalid length 2, expected struct RuntimeNodeModel with 6 elements"},
      {R"([])", "invalid length 0, expected struct RuntimeNodeModel with 6 elements"},
      {R"(["N","N","pid","Int64","declared",[],1])", "trailing characters"},
      {R"(["N","N","pid","Int64","declared",[],])", "trailing comma"},
      {R"(["N","N","pid","Int64","declared",[["a","Int"]]])",
       "invalid length 2, expected struct RuntimeField with 3 elements"},
      {R"(["N","N","pid","Int64","declared",[["a","Int",true,1]]])", "trailing characters"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error(text, read_node_model_json), message) << text;

  auto rel = read_json_text(R"(["K","K","A","B","kid","Uuid"])", read_rel_model_json);
  // Six elements are present; origin at index 6 takes its default and fields at index 7 is
  // missing, hence 7.
  EXPECT_EQ(rel.error().message, "invalid length 7, expected struct RuntimeRelModel with 8 elements");
}

TEST(ModelJson, ReadFromMemoryCarriesNoPosition) {
  GraphValue v = *parse_json_value(R"(["N","N","pid","Int64","declared",[],true])");
  GraphValueSource src(v);
  // From memory the number of elements is known, so the seventh is reported as a length; the same
  // fault in text is "trailing characters". The position is empty because there is no text to
  // point into.
  EXPECT_EQ(read_node_model_json(src).error(),
            (JsonReadError{"invalid length 7, expected fewer elements in array", std::nullopt}));

  GraphValue no_origin =
      *parse_json_value(R"({"name":"N","label":"N","id_field_name":"pid","id_type":"Int64","fields":[]})");
  GraphValueSource src2(no_origin);
  // The default for a missing origin belongs to the model reader and so holds for this source as
  // well.
  EXPECT_EQ(read_node_model_json(src2)->origin, ModelOrigin::Declared);

  GraphValue bad_enum = *parse_json_value(R"({"name":"a","value_type":0,"required":true})");
  GraphValueSource src3(bad_enum);
  // For an enumeration given as a number, the message from memory names the type that was found,
  // while the text source says only "expected value".
  EXPECT_EQ(read_field_json(src3).error().message, "invalid type: integer `0`, expected string or map");
}

TEST(ModelJson, EnumerationReadersAndWriters) {
  // Each helper reads an enumeration and turns the result back into its name, so an accepted text
  // checks the reader and the naming function together, and a refused one returns the message.
  auto value_type = [](std::string_view text) {
    auto v = read_json_text(text, read_value_type_json);
    return v ? std::string(value_type_json_name(*v)) : v.error().message;
  };
  auto id_type = [](std::string_view text) {
    auto v = read_json_text(text, read_id_type_json);
    return v ? std::string(id_type_json_name(*v)) : v.error().message;
  };
  auto origin = [](std::string_view text) {
    auto v = read_json_text(text, read_model_origin_json);
    return v ? std::string(model_origin_json_name(*v)) : v.error().message;
  };
  const char* value_types = "expected one of `String`, `Int`, `Float`, `Bool`";
  const char* id_types = "expected `Int64` or `Uuid`";
  const char* origins = "expected `declared` or `inferred`";
  // The unary plus turns a lambda without captures into a plain function pointer. The three
  // helpers have the same signature, so they convert to one type and can share a table.
  const std::tuple<decltype(+value_type), const char*, std::string> cases[] = {
      {value_type, R"("Float")", "Float"},
      {value_type, R"( {"Float":null})", "Float"},
      {value_type, R"("Bool")", "Bool"},
      {value_type, R"("\u0049nt")", "Int"},  // escapes are decoded before the name is compared
      {value_type, R"("float")", std::string("unknown variant `float`, ") + value_types},
      {value_type, R"("Float ")", std::string("unknown variant `Float `, ") + value_types},
      {value_type, R"({"float":null})", std::string("unknown variant `float`, ") + value_types},
      {id_type, R"("Int64")", "Int64"},
      {id_type, R"({"Uuid":null})", "Uuid"},
      {id_type, R"("int64")", std::string("unknown variant `int64`, ") + id_types},
      {id_type, R"("INT64")", std::string("unknown variant `INT64`, ") + id_types},
      {origin, R"("declared")", "declared"},
      {origin, R"("inferred")", "inferred"},
      {origin, R"("Declared")", std::string("unknown variant `Declared`, ") + origins},
      {origin, R"(1)", "expected value"},
      {origin, R"({"declared":false})", "invalid type: boolean `false`, expected unit"},
  };
  for (const auto& [read, text, expected] : cases) EXPECT_EQ(read(text), expected) << text;

  // The enumeration writers emit a bare string each. The surrounding array makes them one valid
  // document, and the commas come from the writer.
  JsonWriter w(JsonLayout::Compact);
  w.begin_array();
  write_value_type_json(w, ValueType::Bool);
  write_id_type_json(w, IdType::Uuid);
  write_model_origin_json(w, ModelOrigin::Inferred);
  w.end_array();
  EXPECT_EQ(w.text(), R"(["Bool","Uuid","inferred"])");
}
