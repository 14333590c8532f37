/*
 * Pins down the conversions between the client's graph types and the wire messages in both
 * directions, and the texts of client errors. Request tests build a payload, pass it through
 * runtime_request_to_proto and compare the message's members or its encoded bytes. Response tests
 * start from hand-filled messages and check the converted record or the reported error. Several
 * cases hold two faults at once, so they also fix the order of the checks: swapping two checks in
 * a converter can break a test even when both still work.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json/json_writer.hpp"
#include "convert/request_conversion.hpp"
#include "convert/response_conversion.hpp"
#include "error/client_error.hpp"
#include "proto_test_support.hpp"
#include "wire/message_codec.hpp"

namespace kiv::service {
namespace {

using namespace kiv::service::testing;

// Turns a result into a text that can be compared, so one EXPECT_EQ covers both outcomes: an
// unexpected success shows up as "<ok>" in the failure message instead of reading an error that is
// not there.
template <class T>
std::string error_text(const Result<T>& r) {
  return r ? "<ok>" : r.error().display();
}
// Same idea for results whose error is a client error; overload resolution picks the right one
// from the argument's type.
template <class T>
std::string error_text(const ClientResult<T>& r) {
  return r ? "<ok>" : r.error().display();
}

// Assigning to the variant lets the type of v choose the alternative, so the argument must have
// the exact type meant: the caller below passes a std::string, not a literal.
PropertyValue pv(auto v) {
  PropertyValue out;
  out.kind = v;
  return out;
}
// Chooses the alternative by index instead of by type, so the integer case does not depend on
// implicit conversions between arithmetic types.
PropertyValue pv_int(std::int64_t i) {
  PropertyValue out;
  out.kind.emplace<PropertyValue::kIntValue>(i);
  return out;
}
PropertyValue pv_float(double d) {
  PropertyValue out;
  out.kind.emplace<PropertyValue::kFloatValue>(d);
  return out;
}

// ---- request side ----

TEST(ServiceRequestConversion, JsonValuesBecomeTypedValues) {
  EXPECT_EQ(json_to_property_value(GraphValue::integer(-5)), Result<TypedValue>(TypedValue(std::int64_t{-5})));
  // 9223372036854775807 is 2^63 - 1, the largest int64, so an unsigned input of that size must
  // still pass; the next line covers the other end of the range.
  EXPECT_EQ(json_to_property_value(GraphValue::unsigned_integer(9223372036854775807u)),
            Result<TypedValue>(TypedValue(std::numeric_limits<std::int64_t>::max())));
  EXPECT_EQ(json_to_property_value(GraphValue::integer(std::numeric_limits<std::int64_t>::min())),
            Result<TypedValue>(TypedValue(std::numeric_limits<std::int64_t>::min())));
  // A whole-numbered float stays a float: 2.0 must not turn into the integer 2.
  EXPECT_EQ(json_to_property_value(GraphValue::floating(2.0)), Result<TypedValue>(TypedValue(2.0)));
  EXPECT_EQ(json_to_property_value(GraphValue::string("")), Result<TypedValue>(TypedValue(std::string())));
  EXPECT_EQ(json_to_property_value(GraphValue::boolean(false)), Result<TypedValue>(TypedValue(false)));
  // 2^63 is one past the int64 maximum and is refused instead of wrapping round to a negative
  // number.
  EXPECT_EQ(error_text(json_to_property_value(GraphValue::unsigned_integer(9223372036854775808u))),
            "constraint violation: integer property value is too large for int64");
  // NaN gets the same message as null, arrays and objects: it is handled as a value that is no
  // number at all, without a text of its own.
  for (const GraphValue& bad : {GraphValue::null(), GraphValue::array({}), GraphValue::object({}),
                                GraphValue::floating(std::nan(""))}) {
    EXPECT_EQ(error_text(json_to_property_value(bad)),
              "constraint violation: graph values must be strings, numbers, or booleans");
  }
}

TEST(ServiceRequestConversion, FieldTypesAndFieldSpecs) {
  // These numbers go out on the wire, so a change in the order of the types would change what a
  // peer reads.
  const std::vector<std::pair<std::string, std::uint32_t>> good = {{"string", 1}, {"int", 2}, {"float", 3}, {"bool", 4}};
  for (const auto& [text, number] : good) {
    auto record = field_value_type_from_name({"f", text, true});
    ASSERT_TRUE(record) << text;
    EXPECT_EQ(record->value_type, number);
  }
  // Type names are matched with their case: "string" is accepted, "String" is not.
  EXPECT_EQ(error_text(field_value_type_from_name({"f", "String", false})),
            "constraint violation: unsupported field type 'String'; expected string, int, float, or bool");
  // Type number 0 is the unspecified value and must not reach the wire.
  EXPECT_EQ(error_text(field_spec_to_proto({"f", 0, false})), "constraint violation: field value type must be specified");
  auto spec = field_spec_to_proto({"age", 2, true});
  ASSERT_TRUE(spec);
  // Read as tag, length and value: 0A 03 61 67 65 is field 1 with the three letters "age", 10 02
  // is field 2 with type 2, and 18 01 is field 3 set to true.
  EXPECT_EQ(encoded_hex(*spec), "0A 03 61 67 65 10 02 18 01");
  // Runtime fields number their value type from 1; names are not examined.
  auto define = define_node_payload("P", "key", {{"id", ValueType::Bool, false}, {"id", ValueType::String, true}});
  ASSERT_EQ(define.fields.size(), 2u);
  // Bool is 4 and String is 1, the same numbers the type names give above.
  EXPECT_EQ(define.fields[0].value_type, 4u);
  EXPECT_EQ(define.fields[1].value_type, 1u);
}

TEST(ServiceRequestConversion, PropertyMapsAreSentInNameOrder) {
  Props props;
  // "b" goes in before "a", so the expected bytes can match only if the order comes from the names
  // and not from insertion.
  props.emplace("b", GraphValue::integer(1));
  props.emplace("a", GraphValue::floating(2.0));
  auto payload = node_create_payload("P", std::move(props));
  ASSERT_TRUE(payload);
  auto request = runtime_request_to_proto({std::move(*payload)});
  // In the bytes below, 22 1E opens field 4 with 30 bytes and 0A 01 50 is the model. 12 19 opens
  // the 25 bytes of props: an entry of 14 bytes for "a", whose 19 tag is followed by eight
  // little-endian bytes of the double 2.0, then one of 7 bytes for "b", where 10 01 is the integer
  // 1.
  ASSERT_TRUE(request);
  // node_create { model "P", props { a: 2.0 (float), b: 1 } }
  EXPECT_EQ(encoded_hex(*request),
            "22 1E 0A 01 50 12 19 0A 0E 0A 01 61 12 09 19 00 00 00 00 00 00 00 40 0A 07 0A 01 62 12 02 10 01");
  // No properties: props is still sent, empty.
  auto empty = node_create_payload("P", {});
  ASSERT_TRUE(empty);
  // The closing 12 00 is the props message with length zero, which a reader can tell apart from a
  // message that was never set.
  EXPECT_EQ(encoded_hex(*runtime_request_to_proto({std::move(*empty)})), "22 05 0A 01 50 12 00");
  // The first bad value ends the conversion.
  Props bad;
  bad.emplace("a", GraphValue::null());
  // This value alone would give the "too large for int64" error. Since "a" is converted first, its
  // null is what gets reported.
  bad.emplace("b", GraphValue::unsigned_integer(~std::uint64_t{0}));
  EXPECT_EQ(error_text(update_payload("P", 1, std::move(bad))),
            "constraint violation: graph values must be strings, numbers, or booleans");
}

TEST(ServiceRequestConversion, Finds) {
  // The request is filled with one value for each translation that could go wrong: a step without
  // a link, a descending order and a limit of zero.
  NodeFindRequest find;
  find.model_name = "City";
  find.via.push_back({TraversalDirection::In, std::nullopt, "Person"});
  find.via.push_back({TraversalDirection::Both, "Knows", "Person"});
  find.order.push_back({"age", true});
  find.return_ = ReturnMode::End;
  // Zero is a real limit and must arrive as a present 0, while the offset that is never set must
  // stay absent.
  find.limit = 0;
  find.filters.push_back({"name", GraphValue::string("x"), FilterOp::Contains});
  // The request is passed without a move because the test later adds a bad edge filter to it and
  // converts it again.
  auto payload = node_find_payload(find);
  ASSERT_TRUE(payload);
  auto request = runtime_request_to_proto({std::move(*payload)});
  ASSERT_TRUE(request);
  // std::get throws if the request holds another alternative, so this line also checks which kind
  // of request was built.
  const auto& sent = std::get<RuntimeRequest::kNodeFind>(request->request);
  EXPECT_EQ(sent.model, "City");
  ASSERT_EQ(sent.filters.size(), 1u);
  EXPECT_EQ(sent.filters[0].op, PropertyFilterOp::PROPERTY_FILTER_OP_CONTAINS);
  // The step without a link keeps an empty optional; the second step shows that a given link name
  // is carried over.
  EXPECT_EQ(sent.via[0], (TraversalStep{TraversalStepDirection::TRAVERSAL_STEP_DIRECTION_IN, std::nullopt, "Person"}));
  EXPECT_EQ(sent.via[1].link, std::optional<std::string>("Knows"));
  // The flag true in the order entry means descending.
  EXPECT_EQ(sent.order[0].direction, OrderDirection::ORDER_DIRECTION_DESC);
  EXPECT_EQ(sent.return_, std::optional<ReturnKind>(ReturnKind::RETURN_KIND_END));
  EXPECT_EQ(sent.limit, std::optional<std::uint64_t>(0));
  EXPECT_FALSE(sent.offset);
  // A bad value in the edge filters fails after the root and end filters passed.
  find.edge_filters.push_back({"w", GraphValue::array({}), FilterOp::Eq});
  EXPECT_EQ(error_text(node_find_payload(find)),
            "constraint violation: graph values must be strings, numbers, or booleans");

  EdgeFindRequest edges;
  edges.model_name = "Knows";
  // Node id 0 is a valid endpoint. It appears in the bytes as 38 00, field 7 with value 0, where a
  // plain proto3 field would be left out at its default.
  edges.from = 0;
  auto edge_payload = edge_find_payload(edges);
  ASSERT_TRUE(edge_payload);
  EXPECT_EQ(encoded_hex(*runtime_request_to_proto({std::move(*edge_payload)})),
            "5A 09 0A 05 4B 6E 6F 77 73 38 00");

  // Explain and profile keep the find's variant.
  auto traversal = query_payload(FindRequest(FindRequest::Traversal{NodeFindRequest{}}));
  ASSERT_TRUE(traversal);
  // 72 06 is field 14 of the request, 0A 04 the query inside it, 1A 02 the traversal variant in
  // field 3, and 0A 00 its empty find. A plain node find in place of the traversal would change
  // the 1A tag.
  EXPECT_EQ(encoded_hex(*runtime_request_to_proto({WorkspaceOperation::Profile{std::move(*traversal)}})),
            "72 06 0A 04 1A 02 0A 00");
  auto edge_query = query_payload(FindRequest(FindRequest::Edge{EdgeFindRequest{}}));
  ASSERT_TRUE(edge_query);
  // Here 6A is field 13 for explain, and 12 00 is the edge variant in field 2, present although
  // its content is empty.
  EXPECT_EQ(encoded_hex(*runtime_request_to_proto({WorkspaceOperation::Explain{std::move(*edge_query)}})),
            "6A 04 0A 02 12 00");
}

TEST(ServiceRequestConversion, BatchesAndRefusedKinds) {
  WorkspaceOperation::ApplyBatch batch;
  // False is the proto3 default, so this setting leaves no trace in the expected bytes.
  batch.atomic = false;
  batch.ops.push_back({TypedBatchOp::NodeCreate{"P", {}, std::string("a")}});
  // One endpoint is a stored id and the other names the ref "a" given to the node created by the
  // operation before it.
  batch.ops.push_back({TypedBatchOp::EdgeCreate{"K", std::int64_t{0}, std::string("a"), {}}});
  auto request = runtime_request_to_proto({batch});
  ASSERT_TRUE(request);
  // 7A 1E opens 30 bytes holding two operations, each under tag 22, of 10 and 16 bytes. In the
  // edge, 12 02 08 00 is the endpoint with id 0, written out because it is a oneof member, and 1A
  // 03 12 01 61 is the endpoint with ref "a".
  EXPECT_EQ(encoded_hex(*request), "7A 1E 22 0A 1A 08 0A 01 50 12 00 1A 01 61 22 10 32 0E 0A 01 4B 12 02 08 00 1A 03 12 01 61 22 00");
  // A define operation whose third field lacks its type fails the whole batch.
  batch.ops.push_back({TypedBatchOp::DefineNode{"Q", "key", {{"a", 1, false}, {"b", 2, false}, {"c", 0, false}}}});
  // Two good operations and two good fields come before the fault, so a converter that stopped
  // looking early would let this through.
  EXPECT_EQ(error_text(runtime_request_to_proto({batch})), "constraint violation: field value type must be specified");
  // A batch whose third operation holds a null property gives no request at all.
  SessionBatchParams params;
  // atomic is left alone on purpose: the check further down expects true, so this test depends on
  // that default.
  params.response = SessionBatchResponse::Detailed;
  params.ops.push_back(SessionBatchNodeCreateParams{"P", {}, std::string("a")});
  params.ops.push_back(SessionBatchEdgeCreateParams{"K", SessionBatchEndpoint::ref("a"), SessionBatchEndpoint::id(-1), {}});
  GraphObject bad_props;
  bad_props.emplace("x", GraphValue::null());
  params.ops.push_back(SessionBatchNodeUpdateParams{"P", 1, bad_props});
  EXPECT_EQ(error_text(batch_payload(params)), "constraint violation: graph values must be strings, numbers, or booleans");
  // The faulty operation is taken off again so that the next one is third and is the only one with
  // a fault.
  params.ops.pop_back();
  params.ops.push_back(SessionBatchDefineNodeParams{"Q", "key", {{"a", "Int", false}}});
  // The batch road applies the same case-sensitive type names as a single field definition.
  EXPECT_EQ(error_text(batch_payload(params)),
            "constraint violation: unsupported field type 'Int'; expected string, int, float, or bool");
  // Overwrites the refused definition in place, which keeps the count at the three operations
  // expected below.
  params.ops.back() = SessionBatchDefineNodeParams{"Q", "key", {{"a", "int", true}}};
  auto typed = batch_payload(params);
  ASSERT_TRUE(typed);
  auto sent = runtime_request_to_proto({std::move(*typed)});
  ASSERT_TRUE(sent);
  const auto& batch_request = std::get<RuntimeRequest::kBatch>(sent->request);
  EXPECT_TRUE(batch_request.atomic);
  EXPECT_EQ(batch_request.response, BatchResponseMode::BATCH_RESPONSE_MODE_DETAILED);
  ASSERT_EQ(batch_request.ops.size(), 3u);
  const auto& edge = std::get<BatchOperation::kEdgeCreate>(batch_request.ops[1].operation);
  // The two endpoint kinds must stay apart: a ref arrives as text and a negative id arrives with
  // its sign.
  EXPECT_EQ(std::get<BatchEndpoint::kRef>(edge.from->endpoint_kind), "a");
  EXPECT_EQ(std::get<BatchEndpoint::kId>(edge.to->endpoint_kind), -1);
  EXPECT_EQ(std::get<BatchOperation::kDefineNode>(batch_request.ops[2].operation).fields,
            (std::vector<FieldSpec>{{"a", FieldValueType::FIELD_VALUE_TYPE_INT, true}}));

  // Queries do not travel on this road.
  EXPECT_EQ(error_text(runtime_request_to_proto({WorkspaceOperation::Query{}})),
            "operation not supported by backend: GrpcWorkspaceClient ergonomic helpers currently support "
            "schema/CRUD/find/explain/profile/batch through ExecuteWorkspace");
}

// ---- response side ----

TEST(ServiceResponseConversion, PropertyMapsInTwoPasses) {
  // Three entries with two faults: "x" appears twice, and "y" has a value without a kind. The
  // missing kind is reported although the duplicate stands earlier in the list, so presence is
  // checked for the whole list before any duplicate is.
  StoredNode node;
  node.id = -5;
  node.labels = {"A", "B"};
  node.props.emplace();
  auto& props = node.props->properties;
  props.push_back({"x", pv_int(1)});
  props.push_back({"x", pv_int(2)});
  props.push_back({"y", PropertyValue{}});
  EXPECT_EQ(error_text(node_record_from_proto(node)),
            "constraint violation: missing required protobuf field 'PropertyValue.kind'");
  // Takes the value away altogether, which is a different fault from a value without a kind and
  // names a different field.
  props[2].value.reset();
  EXPECT_EQ(error_text(node_record_from_proto(node)),
            "constraint violation: missing required protobuf field 'Property.value'");
  props.pop_back();
  // Once the incomplete entry is gone, the duplicate comes to light.
  EXPECT_EQ(error_text(node_record_from_proto(node)), "constraint violation: duplicate property 'x'");
  // The second "x" is now both a duplicate and NaN. The finite check on the value wins over the
  // duplicate check on the name.
  props[1] = {"x", pv_float(std::numeric_limits<double>::quiet_NaN())};
  EXPECT_EQ(error_text(node_record_from_proto(node)), "constraint violation: float value must be finite");
  // Renaming the second entry removes the last fault, so the same node now converts.
  props[1] = {"z", pv_float(2.0)};
  props.push_back({"s", pv(std::string("t"))});
  auto converted = node_record_from_proto(node);
  ASSERT_TRUE(converted) << converted.error().display();
  EXPECT_EQ(converted->id, -5);
  EXPECT_EQ(converted->labels, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(converted->props.at("z"), GraphValue::floating(2.0));
  EXPECT_EQ(converted->props.at("x"), GraphValue::integer(1));
  EXPECT_EQ(converted->props.at("s"), GraphValue::string("t"));
  // Without props: an empty map.
  auto bare = edge_record_from_proto(StoredEdge{3, "K", -1, 2, std::nullopt});
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, (StoredRel{3, "K", -1, 2, {}}));
}

TEST(ServiceResponseConversion, Models) {
  // The second text, "Whatever", differs from the model name so the test can tell which one
  // becomes the label.
  NodeModel model{"Person", "Whatever", "key", IdType::ID_TYPE_INT64, {{"age", FieldValueType::FIELD_VALUE_TYPE_INT, true}}};
  auto converted = node_model_from_proto(model);
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->label, "Person");
  EXPECT_EQ(converted->fields, (std::vector<RuntimeField>{{"age", ValueType::Int, true}}));

  // Each case is a model with its expected error text, given without the common prefix that the
  // loop adds.
  struct Case {
    const char* name;
    NodeModel model;
    std::string expected;
  };
  // The second case has a bad field type and an unspecified id type, and the field type is
  // reported: fields are converted before the id type is looked at. The casts put in numbers that
  // have no named enum value, as a message from the wire may hold, and the number is shown with
  // its sign.
  const std::vector<Case> cases = {
      {"id type 0", {"Person", "", "key", IdType::ID_TYPE_UNSPECIFIED, {}}, "unknown IdType enum value 0"},
      {"field type before id type",
       {"Person", "", "key", IdType::ID_TYPE_UNSPECIFIED, {{"a", static_cast<FieldValueType>(5), false}}},
       "unknown FieldValueType enum value 5"},
      {"negative field type",
       {"Person", "", "key", IdType::ID_TYPE_INT64, {{"a", static_cast<FieldValueType>(-1), false}}},
       "unknown FieldValueType enum value -1"},
      {"id field named id", {"Person", "", "id", IdType::ID_TYPE_INT64, {}}, "field name 'id' is reserved and cannot be used"},
      {"field like the id field",
       {"Person", "", "key", IdType::ID_TYPE_INT64, {{"key", FieldValueType::FIELD_VALUE_TYPE_INT, false}}},
       "field 'key' is defined more than once"},
      {"bad model name", {"person", "", "key", IdType::ID_TYPE_INT64, {}},
       "model name must be PascalCase and start with an uppercase letter"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_text(node_model_from_proto(c.model)), "constraint violation: " + c.expected) << c.name;
  }
  // The lowercase "city" shows that an endpoint's model name must follow the PascalCase rule too,
  // not just the link's own name.
  EdgeModel link{"Knows", "IGNORED", "Person", "city", "key", IdType::ID_TYPE_INT64, {}};
  EXPECT_EQ(error_text(edge_model_from_proto(link)),
            "constraint violation: model name must be PascalCase and start with an uppercase letter");
  link.to_model = "City";
  auto rel = edge_model_from_proto(link);
  ASSERT_TRUE(rel);
  // The relationship type comes from the model name; "IGNORED" does not show up.
  EXPECT_EQ(rel->rel_type, "Knows");

  SchemaListResponse schema;
  schema.node_models.push_back(model);
  schema.edge_models.push_back(link);
  // Both models are good by now. The error comes from the schema's own id type, which has not been
  // set and is therefore 0.
  EXPECT_EQ(error_text(schema_list_from_proto(schema)), "constraint violation: unknown IdType enum value 0");
  schema.backend_id_type = IdType::ID_TYPE_INT64;
  auto list = schema_list_from_proto(schema);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->node_models.size(), 1u);
  EXPECT_EQ(list->rel_models.size(), 1u);
}

TEST(ServiceResponseConversion, BatchReport) {
  BatchResponse response;
  response.applied = true;
  response.atomic = true;
  response.operation_count = 3;
  // The counts add up to 4 while operation_count is 3. The report copies both as received and
  // derives neither from the other.
  response.counts = {{"node_create", "Person", 2}, {"node_create", "Company", 1}, {"edge_create", "WorksAt", 1}};
  response.ids = {{"node_create", "Person", 1, "a"}, {"edge_create", "WorksAt", 5, std::nullopt}};
  // Durability is set here, yet the expected JSON has no key for it.
  response.durability.emplace();
  auto report = batch_result_from_proto(response);
  ASSERT_TRUE(report);
  // The flat count rows become an object per operation with an object per model inside, in key
  // order, so Company comes before Person. The ids keep the order of the message, and a missing
  // ref is written as null instead of being dropped.
  EXPECT_EQ(write_json(*report, JsonLayout::Compact),
            R"({"applied":true,"atomic":true,"counts":{"edge_create":{"WorksAt":1},"node_create":{"Company":1,"Person":2}},"errors":[],"ids":[{"id":1,"model":"Person","op":"node_create","ref":"a"},{"id":5,"model":"WorksAt","op":"edge_create","ref":null}],"operation_count":3})");
  // Empty lists still give their keys, and an empty recovery hint stays an empty string, unlike
  // the null of a missing ref.
  auto empty = batch_result_from_proto(BatchResponse{false, false, 0, {}, {{7, "bad", ""}}, {}, std::nullopt});
  ASSERT_TRUE(empty);
  EXPECT_EQ(write_json(*empty, JsonLayout::Compact),
            R"({"applied":false,"atomic":false,"counts":{},"errors":[{"index":7,"message":"bad","recovery_hint":""}],"ids":[],"operation_count":0})");
}

// ---- client errors ----

TEST(ServiceClientError, DisplayTexts) {
  EXPECT_EQ(client_error_from_status({5, "gone", "", {}}).display(),
            "gRPC service error: status: NotFound, message: \"gone\", details: [], metadata: MetadataMap { headers: {} }");
  EXPECT_EQ(client_error_from_status({13, "a\"b\\c\nd\x01", "\x01\xFF", {{"k", "v"}}}).display(),
            "gRPC service error: status: Internal, message: \"a\\\"b\\\\c\\nd\\u{1}\", details: [1, 255], metadata: "
            "MetadataMap { headers: {\"k\": \"v\"} }");
  // The position in this list is the gRPC status code, 0 to 16, so the order must not change.
  const std::vector<std::string> names = {"Ok", "Cancelled", "Unknown", "InvalidArgument", "DeadlineExceeded",
                                          "NotFound", "AlreadyExists", "PermissionDenied", "ResourceExhausted",
                                          "FailedPrecondition", "Aborted", "OutOfRange", "Unimplemented", "Internal",
                                          "Unavailable", "DataLoss", "Unauthenticated"};
  for (int code = 0; code < 17; ++code) EXPECT_EQ(status_code_name(code), names[static_cast<std::size_t>(code)]);
  EXPECT_EQ(ClientError(ClientError::MissingField{"NodeCreateResponse.node"}).display(),
            "gRPC response missing required field NodeCreateResponse.node");
  EXPECT_EQ(ClientError(ClientError::UnexpectedResponse{"DeleteEdge"}).display(),
            "gRPC response was not the expected DeleteEdge");
  // The detail text "bad" is left out of the display; only the kind of transport error decides
  // what is shown.
  EXPECT_EQ(ClientError(TransportError{TransportError::Kind::InvalidUri, "bad"}).display(),
            "gRPC transport error: invalid URI");
  EXPECT_EQ(ClientError(TransportError{TransportError::Kind::Transport, "connection refused"}).display(),
            "gRPC transport error: transport error");
  // A backend error keeps its own text and gets no gRPC prefix.
  EXPECT_EQ(ClientError(BackendError::constraint("x")).display(), "constraint violation: x");
  // The byte FF is not valid UTF-8, so the displayed path carries U+FFFD in its place, encoded as
  // EF BF BD.
  EXPECT_EQ(ClientError(TlsConfigError{TlsConfigError::ReadFile{"/a/\xFF.pem", "No such file or directory (os error 2)"}})
                .display(),
            "failed to read TLS file '/a/\xEF\xBF\xBD.pem': No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kiv::service
