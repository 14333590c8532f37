/*
 * Checks the two stored forms of a session, JSON text and binary bytes, by comparing exact output,
 * parsing it back and feeding malformed input to the readers. The JSON tests build their input
 * with the small text helpers, then compare either the parsed values or the exact error message.
 * The binary tests take bytes from the session writer, or assemble them by hand with a
 * BinaryWriter where the session writer could not produce the input, such as repeated keys or
 * impossible lengths. Both formats are pinned to the byte, so a change in member order, number
 * spelling or field width fails here.
 */
#include "runtime/durability/persisted_session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "backend/persisted/binary_codec.hpp"
#include "runtime/durability/binary_session.hpp"
#include "test_values.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

// A session file around the given nodes object and node models object.
std::string document(const std::string& nodes, const std::string& node_models = "{}") {
  // Both arguments are pasted in as raw JSON, so a caller can pass duplicate keys, malformed
  // numbers or arrays in place of records.
  return R"({"graph": {"next_node_id": 1, "next_rel_id": 1, "nodes": )" + nodes +
         R"(, "rels": {}}, "catalog": {"node_models": )" + node_models + R"(, "rel_models": {}}})";
}

// The id type is inserted unquoted: a caller passes "\"Uuid\"" with its quotes, or an object or
// number to test other forms. The origin member must bring its own leading comma; left empty, the
// model has no origin and the reader's default applies.
std::string model(const std::string& id_type, const std::string& origin_member = "") {
  return R"({"M": {"name": "M", "label": "M", "id_field_name": "id", "id_type": )" + id_type + origin_member +
         R"(, "fields": []}})";
}

// Gives the message without its position, so the expectations don't depend on columns. Success
// becomes "<ok>", which lets one table hold accepted and refused inputs.
std::string read_error(const std::string& text) {
  auto read = parse_persisted_session_json(text);
  return read ? std::string("<ok>") : read.error().message;
}

// A depth of 2 gives "[[]]": the innermost array is empty and counts as a level.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Ids go in as 10, 2, -1 and must come out as -1, 2, 10; sorting them as text would put "10"
// before "2". The float 1e16 is a whole number, so its written form has to keep it a float, and
// the quote inside the string property needs escaping.
PersistedSession small_session() {
  PersistedSession s;
  s.graph.next_node_id = 11;
  s.graph.next_rel_id = 2;
  s.graph.nodes[10] = StoredNode{10, {"B"}, {}};
  s.graph.nodes[2] = StoredNode{2, {}, {{"age", num(42)}, {"f", flt(1e16)}}};
  s.graph.nodes[-1] = StoredNode{-1, {"A"}, {}};
  s.graph.rels[1] = StoredRel{1, "T", 2, 10, {{"s", str("a\"b")}}};
  s.catalog.edit_node_models()["M"] = RuntimeNodeModel{"M", "M", "id", IdType::Int64, ModelOrigin::Inferred,
                                                {{"f", ValueType::Float, true}}};
  return s;
}

}  // namespace

// The text is compared whole: two-space indentation, empty lists and maps closed on the same line,
// and no newline after the last brace.
TEST(PersistedSessionJson, PrettyLayout) {
  const std::string expected = R"({
  "graph": {
    "next_node_id": 11,
    "next_rel_id": 2,
    "nodes": {
      "-1": {
        "id": -1,
        "labels": [
          "A"
        ],
        "props": {}
      },
      "2": {
        "id": 2,
        "labels": [],
        "props": {
          "age": 42,
          "f": 1e16
        }
      },
      "10": {
        "id": 10,
        "labels": [
          "B"
        ],
        "props": {}
      }
    },
    "rels": {
      "1": {
        "id": 1,
        "rel_type": "T",
        "from": 2,
        "to": 10,
        "props": {
          "s": "a\"b"
        }
      }
    }
  },
  "catalog": {
    "node_models": {
      "M": {
        "name": "M",
        "label": "M",
        "id_field_name": "id",
        "id_type": "Int64",
        "origin": "inferred",
        "fields": [
          {
            "name": "f",
            "value_type": "Float",
            "required": true
          }
        ]
      }
    },
    "rel_models": {}
  }
})";
  const PersistedSession session = small_session();
  const std::string text = write_persisted_session_json(session);
  EXPECT_EQ(text, expected);
  // Equality after parsing also shows that 42 returned as an integer and 1e16 as a float.
  EXPECT_EQ(parse_persisted_session_json(text).value(), session);
}

TEST(PersistedSessionJson, ReadingRules) {
  // In the depth cases, graph, nodes, the record and its props take depths 2 to 5, so the value p
  // starts at 6. With 122 arrays the deepest is at 127 and is read; with 123 it reaches 128 and is
  // refused.
  const std::pair<std::string, std::string> cases[] = {
      // Records in object or array form; unknown members skipped at every level.
      {document(R"({"1": [1, ["A"], {"p": 1}]})"), "<ok>"},
      {document(R"({"1": {"id": 1, "extra": [{"deep": null}], "labels": [], "props": {}}})"), "<ok>"},
      {R"({"graph": [1, 1, {}, {}], "catalog": [{}, {}], "version": 7})", "<ok>"},
      {document(R"({"1": [1, []]})"), "invalid length 2, expected struct StoredNode with 3 elements"},
      {document(R"({"1": [1, [], {}, 4]})"), "trailing characters"},
      {document(R"({"1": {"id": 1, "id": 1, "labels": [], "props": {}}})"), "duplicate field `id`"},
      {document(R"({"1": {"id": 1, "props": {}}})"), "missing field `labels`"},
      {document(R"({"1": {"id": 1, "labels": "A", "props": {}}})"), "invalid type: string \"A\", expected a sequence"},
      {document(R"({"1": {"id": 1, "labels": [], "props": []}})"), "invalid type: sequence, expected a map"},
      {document(R"({"1": 5})"), "invalid type: integer `5`, expected struct StoredNode"},
      {"5", "invalid type: integer `5`, expected struct PersistedSession"},
      // Enumerations as a name or a single-member object; origin defaults to declared.
      {document("{}", model(R"({"Int64": null})")), "<ok>"},
      {document("{}", model(R"("Uuid")", R"(, "origin": "inferred")")), "<ok>"},
      {document("{}", model("0")), "expected value"},
      {document("{}", model(R"({"Int64": 1})")), "invalid type: integer `1`, expected unit"},
      {document("{}", model(R"("Int64")", R"(, "origin": "Inferred")")),
       "unknown variant `Inferred`, expected `declared` or `inferred`"},
      // Id-keyed maps take the raw key text.
      {document(R"({"-1": [-1, [], {}]})"), "<ok>"},
      {document(R"({"\u0031": [1, [], {}]})"), "invalid value: expected key to be a number in quotes"},
      {document(R"({"01": [1, [], {}]})"), "invalid number"},
      {document(R"({"1.0": [1, [], {}]})"), "invalid type: floating point `1.0`, expected i64"},
      // Integers never come from a fraction or an exponent.
      {document(R"({"1": [1.0, [], {}]})"), "invalid type: floating point `1.0`, expected i64"},
      {document(R"({"1": [1e0, [], {}]})"), "invalid type: floating point `1.0`, expected i64"},
      {document(R"({"1": [9223372036854775808, [], {}]})"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {document(R"({"1": ["1", [], {}]})"), "invalid type: string \"1\", expected i64"},
      // Depth: the document's outer object is depth 1, a property value opens at depth 6.
      {document(R"({"1": [1, [], {"p": )" + nested_arrays(122) + "}]}"), "<ok>"},
      {document(R"({"1": [1, [], {"p": )" + nested_arrays(123) + "}]}"), "recursion limit exceeded"},
      {document("{}") + "\n \t\r", "<ok>"},
      {document("{}") + " x", "trailing characters"},
      {document("{}").substr(0, 28), "EOF while parsing an object"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(read_error(text), message) << text;
}

TEST(PersistedSessionJson, ReadValuesAndDefaults) {
  auto read = parse_persisted_session_json(
      document(R"({"1": [1, [], {"a": 1}], "1": {"id": 1, "labels": ["x"], "props": {"a": 1.0, "a": -0.0}}})",
               model(R"({"Uuid": null})")));
  ASSERT_TRUE(read);
  // A repeated id or property name keeps the later value.
  const StoredNode& node = read->graph.nodes.at(1);
  // The later record replaces the earlier one whole, although one is an array and the other an
  // object: the labels are not merged.
  EXPECT_EQ(node.labels, std::vector<std::string>{"x"});
  EXPECT_TRUE(node.props.at("a").is_f64());
  // The sign bit is tested because -0.0 == 0.0 would hold even if the sign had been lost.
  EXPECT_TRUE(std::signbit(node.props.at("a").as_f64()));
  const RuntimeNodeModel& m = read->catalog.node_models().at("M");
  EXPECT_EQ(m.id_type, IdType::Uuid);
  EXPECT_EQ(m.origin, ModelOrigin::Declared);
}

TEST(PersistedSessionJson, ErrorsCarryTheirPosition) {
  // Lines and columns count from 1: on the second line, two spaces, the seven characters of
  // "graph" in quotes, the colon and a space put the 5 at column 12.
  auto read = parse_persisted_session_json("{\n  \"graph\": 5}");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().display(),
            "invalid type: integer `5`, expected struct PersistedGraphStore at line 2 column 12");
}

TEST(BinarySessionFile, LayoutOfOneModel) {
  BinaryPersistedSession session;
  session.catalog.edit_node_models()["M"] =
      RuntimeNodeModel{"M", "M", "id", IdType::Uuid, ModelOrigin::Inferred, {{"f", ValueType::Bool, true}}};
  const std::string bytes = write_binary_persisted_session(session);
  // Asserted before bytes are indexed. Two ids and three counts fill bytes 0 to 39, and the
  // model's key, name, label and id field name end at 76, each string being an 8-byte length plus
  // its text. Id type and origin take 4 bytes each, the field count 8, the field name 9, the value
  // type 4, the required flag 1 and the last count 8: 115.
  ASSERT_EQ(bytes.size(), 115u);
  EXPECT_EQ(bytes[77], 1);   // id_type Uuid
  EXPECT_EQ(bytes[81], 1);   // origin inferred
  EXPECT_EQ(bytes[102], 3);  // value_type Bool
  EXPECT_EQ(bytes[106], 1);  // required
  EXPECT_EQ(read_binary_persisted_session(bytes).value(), session);

  // Each value is one above the byte found at that offset, and none may be read as some default.
  const std::pair<std::size_t, char> refused[] = {{77, 2}, {81, 2}, {102, 4}, {106, 2}};
  for (auto [offset, byte] : refused) {
    // A fresh copy for each case, so that just one byte is wrong at a time.
    std::string bad = bytes;
    bad[offset] = byte;
    EXPECT_FALSE(read_binary_persisted_session(bad)) << offset;
  }
  // Any cut before the end is refused; bytes after the end are ignored.
  for (std::size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(read_binary_persisted_session(bytes.substr(0, n))) << n;
  // Unlike the JSON reader, which reports trailing characters.
  EXPECT_EQ(read_binary_persisted_session(bytes + "extra").value(), session);
}

// Property values are stored as JSON text inside the binary record; "42" against "42.0" is what
// keeps an integer and a float apart.
TEST(BinarySessionFile, RecordsAndPropertyValues) {
  const StoredNode node{3, {"A"}, {{"age", num(42)}, {"w", flt(42.0)}}};
  const BinaryStoredNode encoded = encode_binary_stored_node(node).value();
  EXPECT_EQ(encoded.props.at("age"), "42");
  EXPECT_EQ(encoded.props.at("w"), "42.0");
  EXPECT_EQ(decode_binary_stored_node(encoded).value(), node);

  EXPECT_EQ(decode_property_value(" [1, {\"a\": null}]\n").value(),
            GraphValue::array({num(1), GraphValue::object({{"a", GraphValue::null()}})}));
  for (const char* bad : {"", "1 2", "nope", "\"open", "[1,]"})
    EXPECT_EQ(error_of(decode_property_value(bad)), "cannot load from file: failed to decode property value") << bad;

  // A repeated node key keeps the later entry.
  BinaryWriter w;
  w.i64(1);
  w.i64(1);
  w.count(2);
  // Both entries have the key 5 but carry the record ids 5 and 6, so the surviving id tells which
  // was kept. The two zero counts are the labels and the properties.
  for (std::int64_t id : {5, 6}) {
    w.i64(5);
    w.i64(id);
    w.count(0);
    w.count(0);
  }
  // Empty relationships, node models and relationship models complete the input; without them it
  // would be refused as cut short.
  for (int i = 0; i < 3; ++i) w.count(0);
  const auto read = read_binary_persisted_session(w.take());
  ASSERT_TRUE(read);
  ASSERT_EQ(read->graph.nodes.size(), 1u);
  EXPECT_EQ(read->graph.nodes.at(5).id, 6);
}

TEST(BinarySessionFile, HugeLengthFailsWithoutReserving) {
  BinaryWriter w;
  w.i64(1);
  w.i64(1);
  w.count(1);
  w.i64(1);
  w.i64(1);
  w.count(1);
  // Added to a read offset, a length of this size could wrap or turn negative as a signed number,
  // so a bounds check must compare it with the bytes left.
  w.u64(std::uint64_t{1} << 63);  // a label length far beyond the input
  w.bytes("abc");
  EXPECT_FALSE(read_binary_persisted_session(w.take()));

  BinaryWriter counts;
  counts.i64(1);
  counts.i64(1);
  counts.u64(~std::uint64_t{0});  // a node count far beyond the input
  // The zeros decode as real data: one empty node uses 32 of them for its key, id and two counts.
  // The reader therefore gets past the first record before the input runs out, and must still
  // fail.
  EXPECT_FALSE(read_binary_persisted_session(counts.take() + std::string(40, '\0')));
}
