#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/workspace_messages.hpp"
#include "proto_test_support.hpp"
#include "wire/message_codec.hpp"

namespace kiv::service {
namespace {

using namespace kiv::service::testing;
using wire::WireType;

constexpr std::string_view kPrefix = "failed to decode Protobuf message: ";

TEST(ProtoWire, VarintLengthsAndKeys) {
  EXPECT_EQ(wire::varint_length(0), 1u);
  EXPECT_EQ(wire::varint_length(127), 1u);
  EXPECT_EQ(wire::varint_length(128), 2u);
  EXPECT_EQ(wire::varint_length(~std::uint64_t{0}), 10u);
  EXPECT_EQ(wire::key_length(15), 1u);
  EXPECT_EQ(wire::key_length(16), 2u);
  EXPECT_EQ(to_hex(key(16, WireType::LengthDelimited)), "82 01");
}

struct ErrorCase {
  const char* name;
  std::string bytes;
  std::string expected;  // after the common prefix
};

// Failures of the key, the varints and the lengths, read as a StoredNode.
TEST(ProtoWire, DecodeErrorsOfKeysVarintsAndLengths) {
  const std::vector<ErrorCase> cases = {
      {"field number 0", hex("00"), "invalid tag value: 0"},
      {"wire type 6", hex("0E"), "invalid wire type value: 6"},
      {"wire type 7", hex("0F"), "invalid wire type value: 7"},
      {"key above 32 bits", hex("80 80 80 80 10"), "invalid key value: 4294967296"},
      {"key cut off", hex("80"), "invalid varint"},
      {"truncated id", hex("08 FF"), "StoredNode.id: invalid varint"},
      {"eleven-byte id", hex("08 FF FF FF FF FF FF FF FF FF FF 01"), "StoredNode.id: invalid varint"},
      {"wrong wire type", hex("0A 00"), "StoredNode.id: invalid wire type: LengthDelimited (expected Varint)"},
      {"fixed64 for id", hex("09 00 00 00 00 00 00 00 00"),
       "StoredNode.id: invalid wire type: SixtyFourBit (expected Varint)"},
      {"group for labels", hex("13 14"), "StoredNode.labels: invalid wire type: StartGroup (expected LengthDelimited)"},
      {"label longer than the data", hex("12 05 61"), "StoredNode.labels: buffer underflow"},
      {"label not UTF-8", hex("12 02 C3 28"), "StoredNode.labels: invalid string value: data is not UTF-8 encoded"},
      {"props longer than the data", hex("1A 05 0A 00"), "StoredNode.props: buffer underflow"},
      // The inner property's name runs past the end that the map's length gave.
      {"nested fields past the prefix", hex("1A 02 0A 03 0A 01 61"), "StoredNode.props: delimited length exceeded"},
      {"unknown run past the data", hex("2A 05 00"), "buffer underflow"},
      {"unknown fixed32 cut off", hex("2D 00 00"), "buffer underflow"},
      {"unknown fixed64 cut off", hex("29 00"), "buffer underflow"},
      {"end group alone", hex("2C"), "unexpected end group tag"},
      {"end group of another field", hex("2B 34"), "unexpected end group tag"},
      {"group without its end", hex("2B 08 01"), "invalid varint"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error_text<StoredNode>(c.bytes), std::string(kPrefix) + c.expected) << c.name;
  }
}

TEST(ProtoWire, TenByteVarintsKeepTheirLow64Bits) {
  // -5 as the ten-byte varint of its two's complement.
  auto node = wire::decode<StoredNode>(hex("08 FB FF FF FF FF FF FF FF FF 01"));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->id, -5);
  // A tenth byte above 1 carries bits beyond the 64th, which are dropped.
  node = wire::decode<StoredNode>(hex("08 FF FF FF FF FF FF FF FF FF 7F"));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->id, -1);
}

TEST(ProtoWire, IntegerWidthsWhenRead) {
  // uint32 keeps the low 32 bits: 4294967297 reads as 1.
  auto error = wire::decode<BatchError>(varint_record(1, 4294967297u));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->index, 1u);
  // An enum keeps the low 32 bits as a signed value; unknown values are kept.
  auto spec = wire::decode<FieldSpec>(varint_record(2, ~std::uint64_t{0}));
  ASSERT_TRUE(spec);
  EXPECT_EQ(static_cast<int>(spec->value_type), -1);
  spec = wire::decode<FieldSpec>(varint_record(2, 0x1'0000'0007u));
  ASSERT_TRUE(spec);
  EXPECT_EQ(static_cast<int>(spec->value_type), 7);
  // A bool is true for any varint but 0.
  spec = wire::decode<FieldSpec>(varint_record(3, 256));
  ASSERT_TRUE(spec);
  EXPECT_TRUE(spec->required);
}

TEST(ProtoWire, StringsMustBeStrictUtf8) {
  const std::vector<std::string> invalid = {hex("C0 80"), hex("ED A0 80"), hex("F4 90 80 80"), hex("E2 82"),
                                            hex("FF")};
  for (const auto& text : invalid) {
    EXPECT_EQ(decode_error_text<DeleteResult>(record(1, text)),
              std::string(kPrefix) + "DeleteResult.model: invalid string value: data is not UTF-8 encoded")
        << to_hex(text);
  }
  auto ok = wire::decode<DeleteResult>(record(1, "\xE2\x82\xAC \xF0\x9F\x98\x80"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->model, "\xE2\x82\xAC \xF0\x9F\x98\x80");
}

// The path lists every enclosing field from the innermost out, with a oneof named by its group.
TEST(ProtoWire, PathOfADeepFailure) {
  const std::string value = record(2, "");  // int case with the length-delimited wire type
  const std::string property = record(2, value);
  const std::string map = record(1, property);
  const std::string node = record(3, map);
  const std::string find = record(2, node);
  const std::string response = record(7, find);
  const std::string reply = record(2, response);
  EXPECT_EQ(decode_error_text<WorkspaceRuntimeResponse>(reply),
            std::string(kPrefix) +
                "PropertyValue.kind: Property.value: PropertyMap.properties: StoredNode.props: "
                "NodeFindResponse.nodes: RuntimeResponse.response: WorkspaceRuntimeResponse.response: "
                "invalid wire type: LengthDelimited (expected Varint)");
}

TEST(ProtoWire, KeyAndSkipFailuresAddNoEntryForTheirOwnMessage) {
  // A bad key inside the map adds StoredNode.props but nothing for PropertyMap.
  EXPECT_EQ(decode_error_text<StoredNode>(record(3, hex("00"))),
            std::string(kPrefix) + "StoredNode.props: invalid tag value: 0");
  // So does an unknown field of the map that runs past the data.
  EXPECT_EQ(decode_error_text<StoredNode>(hex("1A 02 12 05")), std::string(kPrefix) + "StoredNode.props: buffer underflow");
  // A reply opening with byte 0 fails before any field.
  EXPECT_EQ(decode_error_text<WorkspaceRuntimeResponse>(hex("00")), std::string(kPrefix) + "invalid tag value: 0");
}

TEST(ProtoWire, UnknownFieldsOfEveryWireTypeAreSkipped) {
  const std::string unknown = varint_record(9, 300) + key(9, WireType::SixtyFourBit) + hex("01 02 03 04 05 06 07 08") +
                              record(9, "abc") + key(9, WireType::ThirtyTwoBit) + hex("01 02 03 04") +
                              // a group holding a field of each kind and a nested group
                              key(9, WireType::StartGroup) + varint_record(1, 5) + record(2, "x") +
                              key(3, WireType::StartGroup) + key(3, WireType::EndGroup) +
                              key(9, WireType::EndGroup);
  auto outcome = wire::decode<DurableMutationOutcome>(unknown + varint_record(2, 4) + unknown + varint_record(3, 1));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->durable_op_count, 4u);
  EXPECT_TRUE(outcome->has_durable_mutation);
  EXPECT_TRUE(outcome->durable_ops.empty());
}

TEST(ProtoWire, PlainFieldsTakeTheLaterValueRepeatedFieldsAppendMessagesMerge) {
  // name twice, value twice (the later case wins inside the merged value).
  auto property = wire::decode<Property>(record(1, "a") + record(2, varint_record(2, 1)) + record(1, "b") +
                                         record(2, record(1, "t")));
  ASSERT_TRUE(property);
  EXPECT_EQ(property->name, "b");
  ASSERT_TRUE(property->value);
  EXPECT_EQ(property->value->kind, (decltype(property->value->kind){std::in_place_index<1>, "t"}));

  // props twice: the two maps merge, their properties append; labels append.
  const std::string p1 = record(1, record(1, "a"));
  const std::string p2 = record(1, record(1, "b"));
  auto node = wire::decode<StoredNode>(record(3, p1) + record(2, "L1") + varint_record(1, 3) + record(3, p2) +
                                       record(2, "L2") + varint_record(1, 4));
  ASSERT_TRUE(node);
  EXPECT_EQ(node->id, 4);
  EXPECT_EQ(node->labels, (std::vector<std::string>{"L1", "L2"}));
  ASSERT_TRUE(node->props);
  ASSERT_EQ(node->props->properties.size(), 2u);
  EXPECT_EQ(node->props->properties[0].name, "a");
  EXPECT_EQ(node->props->properties[1].name, "b");

  // An optional string is set by its first record, also when empty, and replaced by later ones.
  auto applied = wire::decode<BatchAppliedId>(record(4, ""));
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->local_ref, std::optional<std::string>(""));
  applied = wire::decode<BatchAppliedId>(record(4, "a") + record(4, "b"));
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->local_ref, std::optional<std::string>("b"));
  applied = wire::decode<BatchAppliedId>("");
  ASSERT_TRUE(applied);
  EXPECT_FALSE(applied->local_ref);
}

TEST(ProtoWire, OneofCases) {
  // The same case twice merges; a different case replaces.
  const std::string one_node = record(7, record(2, varint_record(1, 1)));
  const std::string other_node = record(7, record(1, "City") + record(2, varint_record(1, 2)));
  auto merged = wire::decode<RuntimeResponse>(one_node + other_node);
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->response.index(), RuntimeResponse::kNodeFind);
  const auto& find = std::get<RuntimeResponse::kNodeFind>(merged->response);
  EXPECT_EQ(find.model, "City");
  ASSERT_EQ(find.nodes.size(), 2u);
  EXPECT_EQ(find.nodes[0].id, 1);
  EXPECT_EQ(find.nodes[1].id, 2);

  auto replaced = wire::decode<RuntimeResponse>(one_node + record(11, record(1, "Knows")));
  ASSERT_TRUE(replaced);
  ASSERT_EQ(replaced->response.index(), RuntimeResponse::kEdgeFind);
  EXPECT_EQ(std::get<RuntimeResponse::kEdgeFind>(replaced->response).model, "Knows");

  // Scalar cases: the int then the text gives the text; a delete id then a node gives the node.
  auto value = wire::decode<PropertyValue>(varint_record(2, 5) + record(1, "x"));
  ASSERT_TRUE(value);
  ASSERT_EQ(value->kind.index(), PropertyValue::kStringValue);
  EXPECT_EQ(std::get<PropertyValue::kStringValue>(value->kind), "x");
  auto op = wire::decode<DurableOperation>(varint_record(4, 7) + record(3, varint_record(1, 9)));
  ASSERT_TRUE(op);
  ASSERT_EQ(op->operation.index(), DurableOperation::kUpsertNode);
  EXPECT_EQ(std::get<DurableOperation::kUpsertNode>(op->operation).id, 9);
  // Cases 4 and 6 share their type but stay apart.
  op = wire::decode<DurableOperation>(varint_record(4, 7) + varint_record(6, 8));
  ASSERT_TRUE(op);
  ASSERT_EQ(op->operation.index(), DurableOperation::kDeleteRel);
  EXPECT_EQ(std::get<DurableOperation::kDeleteRel>(op->operation), 8);

  // The float case with the varint wire type.
  EXPECT_EQ(decode_error_text<PropertyValue>(varint_record(3, 1)),
            std::string(kPrefix) + "PropertyValue.kind: invalid wire type: Varint (expected SixtyFourBit)");
  // A failure inside any case of DurableOperation adds the oneof's entry.
  EXPECT_EQ(decode_error_text<DurableOperation>(record(7, record(1, hex("00")))),
            std::string(kPrefix) + "DurableOperationBatch.ops: DurableOperation.operation: invalid tag value: 0");
}

// A chain of nested batches: `levels` messages below the reply's top-level DurableOperation.
std::string nested_batches(int levels, const std::string& innermost = "") {
  // Level 1 is the batch record of the top-level operation; each batch holds one operation
  // (the next level), which holds the next batch.
  std::string body = innermost;
  for (int level = levels; level >= 1; --level) {
    body = level % 2 == 1 ? record(7, body) : record(1, body);
  }
  return body;
}

TEST(ProtoWire, DepthBudget) {
  EXPECT_TRUE(wire::decode<DurableOperation>(nested_batches(100)));
  // One deeper fails, with an entry for each of the 101 enclosing fields.
  std::string path;
  for (int level = 101; level >= 1; --level) {
    path += level % 2 == 1 ? "DurableOperation.operation: " : "DurableOperationBatch.ops: ";
  }
  EXPECT_EQ(decode_error_text<DurableOperation>(nested_batches(101)),
            std::string(kPrefix) + path + "recursion limit reached");
  // 100 levels decode unless the innermost message holds a field that must be skipped.
  EXPECT_TRUE(wire::decode<DurableOperation>(nested_batches(99, varint_record(9, 1))));
  // The skip adds no entry for the innermost operation: the first is that of the batch holding it.
  std::string skip_path;
  for (int level = 100; level >= 1; --level) {
    skip_path += level % 2 == 1 ? "DurableOperation.operation: " : "DurableOperationBatch.ops: ";
  }
  EXPECT_EQ(decode_error_text<DurableOperation>(nested_batches(100, varint_record(9, 1))),
            std::string(kPrefix) + skip_path + "recursion limit reached");
  // The envelope counts too: its durable records are one level below it.
  EXPECT_TRUE(wire::decode<WorkspaceRuntimeResponse>(record(3, nested_batches(99))));
  EXPECT_TRUE(decode_error_text<WorkspaceRuntimeResponse>(record(3, nested_batches(100)))
                  .ends_with(": recursion limit reached"));
}

TEST(ProtoWire, NoInputExhaustsTheStack) {
  // 100 nested groups skip at the top level; 101 do not.
  auto groups = [](int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += key(9, WireType::StartGroup);
      close += key(9, WireType::EndGroup);
    }
    return open + close;
  };
  EXPECT_TRUE(wire::decode<DeleteResult>(groups(100)));
  EXPECT_EQ(decode_error_text<DeleteResult>(groups(101)), std::string(kPrefix) + "recursion limit reached");
  EXPECT_EQ(decode_error_text<DeleteResult>(groups(1'000'000)), std::string(kPrefix) + "recursion limit reached");
  // Thousands of well-formed nested batches fail at the budget.
  EXPECT_TRUE(decode_error_text<DurableOperation>(nested_batches(3000)).ends_with(": recursion limit reached"));
}

}  // namespace
}  // namespace kiv::service
