/*
 * Pins the Protobuf wire format of the service messages by comparing encoded bytes with fixed hex,
 * then reads handmade bytes back. The encoding tests separate absent fields from those set to zero
 * or empty, and the length tests compare the computed size with the real one. The reading tests
 * build replies with hex, record and varint_record, and check presence, the selected oneof case
 * and the exact error text. Expected hex is written as spaced uppercase byte pairs.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "messages/workspace_codec.hpp"
#include "messages/workspace_messages.hpp"
#include "proto_test_support.hpp"
#include "wire/message_codec.hpp"

namespace kiv::service {
namespace {

using namespace kiv::service::testing;

// The variant index equals the oneof's field number, so these four helpers yield the tags 0A, 10,
// 19 and 20. Index 0 is left for a value with no case.
PropertyValue text_value(std::string s) { return {decltype(PropertyValue::kind){std::in_place_index<1>, std::move(s)}}; }
PropertyValue int_value(std::int64_t i) { return {decltype(PropertyValue::kind){std::in_place_index<2>, i}}; }
PropertyValue float_value(double d) { return {decltype(PropertyValue::kind){std::in_place_index<3>, d}}; }
PropertyValue bool_value(bool b) { return {decltype(PropertyValue::kind){std::in_place_index<4>, b}}; }

// The variant picks its case from the payload's type, so the argument must have the exact request
// type.
RuntimeRequest runtime(auto payload) {
  RuntimeRequest request;
  request.request = std::move(payload);
  return request;
}

struct EncodingCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

TEST(ProtoMessages, ValueEncodings) {
  PropertyMap age;
  age.properties.push_back({"age", int_value(30)});
  // The property row reads as 0A 03 and "age" for field 1, then 12 02 for a two-byte value, in
  // which 10 1E is integer 30. A chosen oneof case is written even when zero or empty, but a plain
  // false or empty string is left out. Negative integers and enums are extended to 64 bits and
  // take ten varint bytes.
  const std::vector<EncodingCase> cases = {
      {"int 30", encoded_hex(int_value(30)), "10 1E"},
      {"int -1", encoded_hex(int_value(-1)), "10 FF FF FF FF FF FF FF FF FF 01"},
      {"float 1.5", encoded_hex(float_value(1.5)), "19 00 00 00 00 00 00 F8 3F"},
      {"float 0.0 is written", encoded_hex(float_value(0.0)), "19 00 00 00 00 00 00 00 00"},
      {"false", encoded_hex(bool_value(false)), "20 00"},
      {"true", encoded_hex(bool_value(true)), "20 01"},
      {"empty text", encoded_hex(text_value("")), "0A 00"},
      {"no case", encoded_hex(PropertyValue{}), ""},
      {"property", encoded_hex(Property{"age", int_value(30)}), "0A 03 61 67 65 12 02 10 1E"},
      {"map", encoded_hex(age), "0A 09 0A 03 61 67 65 12 02 10 1E"},
      {"empty map", encoded_hex(PropertyMap{}), ""},
      {"required int field", encoded_hex(FieldSpec{"age", FieldValueType::FIELD_VALUE_TYPE_INT, true}),
       "0A 03 61 67 65 10 02 18 01"},
      {"optional text field", encoded_hex(FieldSpec{"age", FieldValueType::FIELD_VALUE_TYPE_STRING, false}),
       "0A 03 61 67 65 10 01"},
      {"negative enum", encoded_hex(FieldSpec{"", static_cast<FieldValueType>(-1), false}),
       "10 FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.name;
}

TEST(ProtoMessages, RequestEncodings) {
  FindNodesRequest city;
  city.model = "City";
  // Setting an optional to 0 still makes it present, so the limit is written as 38 00.
  city.limit = 0;
  FindNodesRequest chosen_end;
  // This enumerator has the value 0 and appears as 50 00 only because the optional is set.
  chosen_end.return_ = ReturnKind::RETURN_KIND_END;
  FindEdgesRequest edges;
  edges.offset = 0;
  edges.id = 0;
  edges.from = -1;
  // The empty link name is present and gives 12 00, whereas the step built with nullopt writes
  // nothing for that field.
  TraversalStep named{TraversalStepDirection::TRAVERSAL_STEP_DIRECTION_BOTH, "", "City"};
  BatchNodeCreate with_ref{"P", PropertyMap{}, ""};
  BatchEndpoint by_id{decltype(BatchEndpoint::endpoint_kind){std::in_place_index<1>, 0}};
  BatchEndpoint by_ref{decltype(BatchEndpoint::endpoint_kind){std::in_place_index<2>, "a"}};
  BatchRequest batch{true, true, BatchResponseMode::BATCH_RESPONSE_MODE_DETAILED, {}};
  // The delete takes five bytes, 0A 01 50 10 02. Its case tag and length, 2A 05, make that seven,
  // hence the outer 22 07.
  batch.ops.push_back({decltype(BatchOperation::operation){std::in_place_index<5>, NodeDeleteRequest{"P", 2}}});

  ExplainRequest explain;
  // The outer optional must be filled before a case can be chosen inside it. The empty edge search
  // still writes 12 00, which the two enclosing messages wrap as 0A 02 and 6A 04.
  explain.query.emplace().query.emplace<QueryRequest::kEdgeFind>();

  // Tags up to field 15 fit in one byte, as in 7A for the batch. Field 16 needs two: 16 * 8 + 2 is
  // 130, written 82 01.
  const std::vector<EncodingCase> cases = {
      {"filter ge 30",
       encoded_hex(PropertyFilter{"age", PropertyFilterOp::PROPERTY_FILTER_OP_GE, int_value(30)}),
       "0A 03 61 67 65 10 03 1A 02 10 1E"},
      {"filter eq empty text", encoded_hex(PropertyFilter{"", PropertyFilterOp::PROPERTY_FILTER_OP_EQ, text_value("")}),
       "1A 02 0A 00"},
      {"order asc", encoded_hex(OrderTerm{"age", OrderDirection::ORDER_DIRECTION_ASC}), "0A 03 61 67 65"},
      {"order desc", encoded_hex(OrderTerm{"a", OrderDirection::ORDER_DIRECTION_DESC}), "0A 01 61 10 01"},
      {"step out any link", encoded_hex(TraversalStep{{}, std::nullopt, "City"}), "1A 04 43 69 74 79"},
      {"step both named empty link", encoded_hex(named), "08 02 12 00 1A 04 43 69 74 79"},
      {"find with limit 0", encoded_hex(city), "0A 04 43 69 74 79 38 00"},
      {"return end chosen", encoded_hex(chosen_end), "50 00"},
      {"edge find options set at 0", encoded_hex(edges), "28 00 30 00 38 FF FF FF FF FF FF FF FF FF 01"},
      {"create without props", encoded_hex(NodeCreateRequest{"P", PropertyMap{}}), "0A 01 50 12 00"},
      {"update id 0", encoded_hex(NodeUpdateRequest{"P", 0, PropertyMap{}}), "0A 01 50 1A 00"},
      {"delete id -2", encoded_hex(NodeDeleteRequest{"P", -2}), "0A 01 50 10 FE FF FF FF FF FF FF FF FF 01"},
      {"edge create", encoded_hex(EdgeCreateRequest{"K", 1, 2, PropertyMap{}}), "0A 01 4B 10 01 18 02 22 00"},
      {"batch node with empty ref", encoded_hex(with_ref), "0A 01 50 12 00 1A 00"},
      {"endpoint id 0", encoded_hex(by_id), "08 00"},
      {"endpoint ref", encoded_hex(by_ref), "12 01 61"},
      {"batch flags", encoded_hex(batch), "08 01 10 01 18 01 22 07 2A 05 0A 01 50 10 02"},
      {"empty batch", encoded_hex(runtime(BatchRequest{})), "7A 00"},
      {"schema list", encoded_hex(runtime(SchemaListRequest{})), "1A 00"},
      {"index list", encoded_hex(runtime(IndexListRequest{})), "82 01 00"},
      {"summary", encoded_hex(runtime(SummaryRequest{})), "8A 01 00"},
      {"explain", encoded_hex(runtime(explain)),
       "6A 04 0A 02 12 00"},
      {"no case", encoded_hex(RuntimeRequest{}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.name;
}

TEST(ProtoMessages, EnvelopeEncodings) {
  // JSON has the enum value 0 and is left out of the bytes, while binary is written as 01. The
  // unset id type is also omitted.
  const WorkspaceOpenRequest open_binary{std::nullopt, WorkspaceFormat::WORKSPACE_FORMAT_BINARY, WorkspaceRef{"demo"}};
  const WorkspaceOpenRequest open_json{std::nullopt, WorkspaceFormat::WORKSPACE_FORMAT_JSON, WorkspaceRef{"demo"}};
  // A reference with an empty name is still a present submessage, so it keeps its tag with length
  // 0.
  const WorkspaceOpenRequest open_empty{std::nullopt, WorkspaceFormat::WORKSPACE_FORMAT_JSON, WorkspaceRef{""}};
  const WorkspaceCreateRequest create_json{IdType::ID_TYPE_INT64, WorkspaceRef{"demo"},
                                           WorkspaceFormat::WORKSPACE_FORMAT_JSON};
  const WorkspaceCreateRequest create_binary{IdType::ID_TYPE_INT64, WorkspaceRef{"demo"},
                                             WorkspaceFormat::WORKSPACE_FORMAT_BINARY};
  const WorkspaceCreateRequest create_ws{IdType::ID_TYPE_INT64, WorkspaceRef{"ws"},
                                         WorkspaceFormat::WORKSPACE_FORMAT_JSON};
  const WorkspaceRuntimeRequest schema_list{WorkspaceHandle{"w7"}, runtime(SchemaListRequest{})};
  const WorkspaceRuntimeRequest empty_handle{WorkspaceHandle{""}, runtime(SchemaListRequest{})};

  const std::vector<EncodingCase> cases = {
      {"open binary", to_hex(encode(open_binary)), "10 01 1A 06 0A 04 64 65 6D 6F"},
      {"open json", to_hex(encode(open_json)), "1A 06 0A 04 64 65 6D 6F"},
      {"open empty reference", to_hex(encode(open_empty)), "1A 00"},
      {"create json", to_hex(encode(create_json)), "08 01 12 06 0A 04 64 65 6D 6F"},
      {"create binary", to_hex(encode(create_binary)), "08 01 12 06 0A 04 64 65 6D 6F 18 01"},
      {"create ws", to_hex(encode(create_ws)), "08 01 12 04 0A 02 77 73"},
      {"runtime schema list", to_hex(encode(schema_list)), "0A 04 0A 02 77 37 12 02 1A 00"},
      {"runtime empty handle", to_hex(encode(empty_handle)), "0A 00 12 02 1A 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.name;
  // Two bytes for the format, two for the reference's tag and length, and six for its content make
  // 10.
  EXPECT_EQ(encoded_length(open_binary), 10u);
  EXPECT_EQ(encoded_length(create_binary), 12u);
  EXPECT_EQ(encoded_length(schema_list), 10u);
}

// Small messages keep their length prefixes in one byte, so this one is built to outgrow that. The
// 200-character model needs the two-byte length C8 01, and the filter texts run from 0 to 343
// characters, which also lengthens the prefixes of the messages around them.
TEST(ProtoMessages, EncodedLengthMatchesTheBytesOfALargeRequest) {
  FindNodesRequest find;
  find.model = std::string(200, 'M');
  for (int i = 0; i < 50; ++i) {
    find.filters.push_back({"f" + std::to_string(i), PropertyFilterOp::PROPERTY_FILTER_OP_CONTAINS,
                            text_value(std::string(static_cast<std::size_t>(i) * 7, 'x'))});
    find.via.push_back({TraversalStepDirection::TRAVERSAL_STEP_DIRECTION_IN, "L", "E"});
  }
  // The largest 64-bit value takes ten varint bytes, the longest form.
  find.limit = std::numeric_limits<std::uint64_t>::max();
  const WorkspaceRuntimeRequest request{WorkspaceHandle{"h"}, runtime(std::move(find))};
  EXPECT_EQ(encode(request).size(), encoded_length(request));
  // The bytes read back as the same request.
  auto back = wire::decode<WorkspaceRuntimeRequest>(encode(request));
  // The result is dereferenced on the next line, so a failed decode has to end the test here.
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, request);
}

TEST(ProtoMessages, ReadingEnvelopes) {
  // An empty body: the handle is absent.
  auto open = decode_workspace_open_response("");
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->handle);
  // A zero-length handle is present and empty.
  open = decode_workspace_open_response(hex("0A 00 12 03 0A 01 77"));
  // The bytes hold field 1 with length 0, then field 2 with three bytes that carry the id "w".
  ASSERT_TRUE(open);
  ASSERT_TRUE(open->handle);
  EXPECT_EQ(open->handle->id, "");
  EXPECT_EQ(open->workspace->id, "w");
  // The handle with the varint wire type.
  auto created = decode_workspace_create_response(hex("08 01"));
  // The byte 08 is field 1 with wire type 0, but a submessage needs type 2. The error names both
  // the message and the field, so the two envelopes are checked separately.
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().display(),
            "failed to decode Protobuf message: WorkspaceCreateResponse.handle: invalid wire type: Varint (expected "
            "LengthDelimited)");
  auto open_error = decode_workspace_open_response(hex("08 01"));
  ASSERT_FALSE(open_error);
  EXPECT_EQ(open_error.error().display(),
            "failed to decode Protobuf message: WorkspaceOpenResponse.handle: invalid wire type: Varint (expected "
            "LengthDelimited)");
  // A zero-length response has no case.
  auto runtime_reply = decode_workspace_runtime_response(hex("12 00"));
  ASSERT_TRUE(runtime_reply);
  ASSERT_TRUE(runtime_reply->response);
  // The response submessage is present but empty, which differs from a missing response.
  EXPECT_EQ(runtime_reply->response->response.index(), RuntimeResponse::kNone);
}

// The nested lengths add up from the inside. The property takes 9 bytes and its map 11 (0B). The
// node adds 2 for the id, 8 for the label and 2 for the map's header, giving 23 (17). Two more
// header bytes give 25 (19), and another two give 27 (1B). Any change to the text or values must
// be carried through all of them.
TEST(ProtoMessages, ReadingANodeCreation) {
  // Node 7 with label Person and age 30, without durability.
  const std::string reply = hex("12 1B") + hex("22 19 0A 17 08 07 12 06") + "Person" +
                            hex("1A 0B 0A 09 0A 03") + "age" + hex("12 02 10 1E");
  auto decoded = decode_workspace_runtime_response(reply);
  ASSERT_TRUE(decoded) << decoded.error().display();
  // std::get throws if another case was decoded, so this line also checks which case was chosen.
  const auto& created = std::get<RuntimeResponse::kNodeCreate>(decoded->response->response);
  ASSERT_TRUE(created.node);
  EXPECT_FALSE(created.durability);
  EXPECT_EQ(created.node->id, 7);
  EXPECT_EQ(created.node->labels, std::vector<std::string>{"Person"});
  ASSERT_EQ(created.node->props->properties.size(), 1u);
  EXPECT_EQ(created.node->props->properties[0], (Property{"age", int_value(30)}));
}

TEST(ProtoMessages, ReadingPartialRecords) {
  // A property without a value and a value without a case decode; so does a node without props.
  auto property = wire::decode<Property>(record(1, "x"));
  ASSERT_TRUE(property);
  EXPECT_FALSE(property->value);
  auto value = wire::decode<PropertyValue>("");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->kind.index(), PropertyValue::kNone);
  auto node = wire::decode<StoredNode>(varint_record(1, 3));
  ASSERT_TRUE(node);
  EXPECT_FALSE(node->props);
  // Unknown enum values are kept for the conversions to judge.
  auto model = wire::decode<NodeModel>(varint_record(4, 2));
  ASSERT_TRUE(model);
  // The number 2 is kept as it arrived, so the decoder does not reject it.
  EXPECT_EQ(static_cast<int>(model->id_type), 2);
  // A mutation response with an empty durability; a profile without plan.
  auto deleted = wire::decode<NodeDeleteResponse>(record(1, record(1, "P") + varint_record(2, 4)) + record(2, ""));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->deleted, (DeleteResult{"P", 4}));
  // An empty optional never equals a value, so this comparison also proves that the zero-length
  // durability was read as present.
  EXPECT_EQ(deleted->durability, DurableMutationOutcome{});
  auto profile = wire::decode<ProfileResponse>(varint_record(2, 5));
  ASSERT_TRUE(profile);
  EXPECT_FALSE(profile->plan);
  EXPECT_EQ(profile->row_count, 5u);
}

TEST(ProtoMessages, ReadingEveryResponseCase) {
  // Each case number reads into its own payload type, and a failure inside names the oneof.
  for (std::uint32_t number = 1; number <= 17; ++number) {
    auto decoded = wire::decode<RuntimeResponse>(record(number, ""));
    ASSERT_TRUE(decoded);
    // The variant index has to match the field number for all 17 cases, so the order of the
    // alternatives cannot change freely. Fields 16 and 17 also cover two-byte tags.
    EXPECT_EQ(decoded->response.index(), number);
    EXPECT_EQ(decode_error_text<RuntimeResponse>(varint_record(number, 0)),
              "failed to decode Protobuf message: RuntimeResponse.response: invalid wire type: Varint (expected "
              "LengthDelimited)");
  }
  // Both oneof cases are present in the input and the later one wins, so the node set for "M" is
  // replaced by the edge set for "K".
  auto query = wire::decode<QueryResponse>(record(1, record(1, "M")) + record(2, record(1, "K")));
  ASSERT_TRUE(query);
  ASSERT_EQ(query->result.index(), QueryResponse::kEdges);
  EXPECT_EQ(std::get<QueryResponse::kEdges>(query->result).model, "K");
  // The innermost bytes hold only the tag of the edge id, with no value after it. Each enclosing
  // level appends its own name, so the path in the message runs from the innermost field outwards.
  EXPECT_EQ(decode_error_text<QueryResponse>(record(2, record(2, hex("08")))),
            "failed to decode Protobuf message: StoredEdge.id: EdgeSet.edges: QueryResponse.result: invalid varint");
}

}  // namespace
}  // namespace kiv::service
