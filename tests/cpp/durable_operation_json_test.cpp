/*
 * Tests the one-line JSON form of durable operations in both directions. An operation is an object
 * with a single member, whose name picks the variant and whose value is its body. The writer is
 * compared with exact text, and each such line is parsed back and must give an equal operation.
 * Two more tables hold lines that the parser accepts although the writer forms them differently,
 * and lines that it must refuse.
 */
#include "runtime/durability/durable_operation_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "test_values.hpp"

using namespace kiv;
using namespace kiv::testing;
using Op = DurableOperation;

namespace {

RuntimeNodeModel person() {
  return {"Person", "Person", "pid", IdType::Int64, ModelOrigin::Declared, {{"name", ValueType::String, true}}};
}

RuntimeRelModel knows() {
  return {"Knows", "Knows", "Person", "Person", "kid", IdType::Int64, ModelOrigin::Declared, {}};
}

StoredNode ann() {
  // The name brings together a quote, a backslash before an n, a tab, a control byte, a slash and
  // a letter outside ASCII. The properties are listed out of order on purpose of the comparison:
  // the expected text has them sorted as age, name, score.
  return {7, {"Person"}, {{"name", str("A\"n\\n\t\x01/é")}, {"age", num(-3)}, {"score", flt(1.0)}}};
}

// The end -1 is negative and is written and read as it stands. The weight 1e16 is a float whose
// text has an exponent.
StoredRel rel() { return {2, "Knows", 7, -1, {{"w", flt(1e16)}}}; }

std::string line_of(const Op& op) {
  std::string out;
  write_durable_operation_json(op, out);
  return out;
}

// Returns the parser's message, or "<ok>" when the line was accepted.
std::string parse_error(std::string_view line) {
  auto parsed = parse_durable_operation_line(line);
  return parsed ? std::string("<ok>") : parsed.error().message;
}

}  // namespace

TEST(DurableOperationJson, EachVariantHasItsCompactLineForm) {
  const std::string model =
      R"({"name":"Person","label":"Person","id_field_name":"pid","id_type":"Int64","origin":"declared",)"
      R"("fields":[{"name":"name","value_type":"String","required":true}]})";
  const std::string link =
      R"({"name":"Knows","rel_type":"Knows","from_model":"Person","to_model":"Person","id_field_name":"kid",)"
      R"("id_type":"Int64","origin":"declared","fields":[]})";
  const std::string node = R"({"id":7,"labels":["Person"],"props":{"age":-3,"name":"A\"n\\n\t\u0001/é","score":1.0}})";
  const std::string edge = R"({"id":2,"rel_type":"Knows","from":7,"to":-1,"props":{"w":1e16}})";
  const struct {
    Op op;
    std::string line;
  } cases[] = {
      {Op::RegisterNodeModel{person()}, R"({"RegisterNodeModel":{"model":)" + model + "}}"},
      {Op::RegisterRelModel{knows()}, R"({"RegisterRelModel":{"model":)" + link + "}}"},
      {Op::UpsertNode{ann()}, R"({"UpsertNode":{"node":)" + node + "}}"},
      {Op::DeleteNode{-5}, R"({"DeleteNode":{"id":-5}})"},
      {Op::UpsertRel{rel()}, R"({"UpsertRel":{"rel":)" + edge + "}}"},
      {Op::DeleteRel{9223372036854775807}, R"({"DeleteRel":{"id":9223372036854775807}})"},
      {Op::Batch{}, R"({"Batch":{"ops":[]}})"},
      {Op::Batch{{Op::DeleteNode{1}, Op::Batch{{Op::DeleteRel{2}}}}},
       R"({"Batch":{"ops":[{"DeleteNode":{"id":1}},{"Batch":{"ops":[{"DeleteRel":{"id":2}}]}}]}})"},
  };
  for (const auto& c : cases) {
    const std::string line = line_of(c.op);
    EXPECT_EQ(line, c.line);
    // The log ends a record at a line feed, so one inside the text would split the record in two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    auto back = parse_durable_operation_line(line);
    ASSERT_TRUE(back) << line << ": " << back.error().message;
    EXPECT_EQ(*back, c.op) << line;
  }
}

TEST(DurableOperationJson, WriterAppendsToTheBuffer) {
  std::string out = "x";
  // The buffer is not cleared, so a caller can collect several records in it and must empty it
  // when it wants only one.
  write_durable_operation_json(Op::DeleteNode{1}, out);
  EXPECT_EQ(out, R"(x{"DeleteNode":{"id":1}})");
}

TEST(DurableOperationJson, AcceptedBodyForms) {
  // A body or a record may also be an array with its fields in order, so [3,[],{}] is id, labels
  // and props. An unknown field such as x is skipped whatever it holds. A property key given twice
  // takes the later value, here 2.5. A missing origin reads as Declared, and an id type may be an
  // object whose one member is null.
  const struct {
    const char* line;
    Op op;
  } cases[] = {
      {R"({"DeleteNode":[4]})", Op::DeleteNode{4}},
      {R"({"DeleteNode":{"x":[1,{"y":2}],"id":4}})", Op::DeleteNode{4}},
      {R"( {"DeleteRel":{"id":-9223372036854775808}} )", Op::DeleteRel{std::numeric_limits<std::int64_t>::min()}},
      {"{\"DeleteNode\":{\"id\":4}}\r", Op::DeleteNode{4}},
      {R"({"UpsertNode":{"node":[3,[],{}]}})", Op::UpsertNode{StoredNode{3, {}, {}}}},
      {R"({"UpsertNode":{"node":{"id":3,"labels":["A"],"props":{"k":1,"k":2.5}}}})",
       Op::UpsertNode{StoredNode{3, {"A"}, {{"k", flt(2.5)}}}}},
      {R"({"RegisterNodeModel":{"model":{"name":"P","label":"P","id_field_name":"i",)"
       R"("id_type":{"Int64":null},"fields":[]}}})",
       Op::RegisterNodeModel{RuntimeNodeModel{"P", "P", "i", IdType::Int64, ModelOrigin::Declared, {}}}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_durable_operation_line(c.line);
    ASSERT_TRUE(parsed) << c.line << ": " << parsed.error().message;
    EXPECT_EQ(*parsed, c.op) << c.line;
  }
}

TEST(DurableOperationJson, RefusedLines) {
  // A field given twice is refused even when both values are equal, unlike a repeated property
  // key. An id must be written as a plain integer, so 1.0 and 1e0 are refused although their value
  // is whole.
  const char* cases[] = {
      R"({"DeleteNode":[]})",                               // empty array body
      R"({"DeleteNode":[1,2]})",                            // second element
      R"({"DeleteNode":{"id":1,"id":1}})",                  // field twice
      R"({"DeleteNode":{}})",                               // field missing
      R"({"deleteNode":{"id":1}})",                         // variant in other case
      R"({"DeleteNodes":{"id":1}})",                        // unknown variant
      R"("DeleteNode")",                                    // bare variant name
      R"({})",                                              // no variant
      R"({"DeleteNode":{"id":1},"DeleteRel":{"id":1}})",    // second member
      R"({"DeleteNode":{"id":1}}{"DeleteNode":{"id":2}})",  // second record on the line
      "{\"DeleteNode\":{\"id\":1}}\f",                      // form feed after the record
      R"({"DeleteNode":{"id":9223372036854775808}})",       // above the range
      R"({"DeleteNode":{"id":1.0}})",                       // fraction
      R"({"DeleteNode":{"id":1e0}})",                       // exponent
      R"({"DeleteNode":{"id":"1"}})",                       // string
      R"({"DeleteNode":{"id":null}})",                      // null
      R"({"Batch":{"ops":{}}})",                            // ops not a list
      R"({"Batch":{"ops":[{"Nope":{"id":1}}]}})",           // bad nested record
      R"({"UpsertNode":{"node":[3,[]]}})",                  // short record
      "{\"UpsertNode\":{\"node\":{\"id\":1,\"labels\":[\"\xff\"],\"props\":{}}}}",  // not UTF-8
      "",
  };
  // Checks only that each line is refused; the wording of the message is left open.
  for (const char* line : cases) EXPECT_NE(parse_error(line), "<ok>") << line;
}

TEST(DurableOperationJson, NestingIsBoundedPerLine) {
  // Each Batch level opens three containers; 42 levels reach 126 plus the inner record.
  auto nested = [](int levels) {
    // Builds from the inside out: the delete is the innermost operation, and each round wraps one
    // more batch around it.
    Op op = Op::DeleteNode{1};
    for (int i = 0; i < levels; ++i) op = Op::Batch{{op}};
    return op;
  };
  // The containers of a level are the variant object, its body and the ops list. With 41 levels
  // that is 123, and the two objects of DeleteNode make 125, which is accepted. With 42 levels it
  // is 126 + 2 = 128, which is refused.
  EXPECT_TRUE(parse_durable_operation_line(line_of(nested(41))));
  // A search with rfind from position 0 can match only at the start, so this compares the
  // beginning of the message and ignores what follows.
  EXPECT_EQ(parse_error(line_of(nested(42))).rfind("recursion limit exceeded", 0), 0u);
}
