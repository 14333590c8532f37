/*
 * Builds GraphValue requests by hand, passes them to read_session_batch_params, and compares
 * either the decoded SessionBatchParams or the exact error text. Because whole messages are
 * compared, the tests also fix the order in which checks run, since the first failure decides the
 * text. The same request is tried as an object with named members and as an array with positions,
 * at the level of the request, its operations, their arguments and their fields. The small helpers
 * above the tests keep these nested values readable.
 */
#include "batch_params_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "test_values.hpp"

using namespace kiv;
using namespace kiv::testing;
using kivpy::read_session_batch_params;

namespace {

GraphValue arr(GraphArray items) { return GraphValue::array(std::move(items)); }
GraphValue obj(GraphObject members) { return GraphValue::object(std::move(members)); }
GraphValue boolean(bool b) { return GraphValue::boolean(b); }

// Success becomes the marker "<ok>", so a request that is wrongly accepted shows up as a text
// mismatch and error() is not called on a successful result.
std::string error_of(const GraphValue& request) {
  auto read = read_session_batch_params(request);
  return read ? std::string("<ok>") : read.error();
}

// Only ops is present, so the other three settings take their defaults.
GraphValue request_with_ops(GraphValue ops) { return obj({{"ops", std::move(ops)}}); }

}  // namespace

TEST(BatchParamsReader, RequestDefaultsAndObjectForm) {
  auto empty = read_session_batch_params(request_with_ops(arr({})));
  ASSERT_TRUE(empty);
  // The members are, in order, atomic, allow_deletes, response and ops. When absent, atomic reads
  // as true and allow_deletes as false.
  EXPECT_EQ(*empty, (SessionBatchParams{true, false, SessionBatchResponse::Summary, {}}));

  // The unknown member "note" is ignored, and {"detailed": null} means the same as the string
  // "detailed".
  auto full = read_session_batch_params(obj({{"allow_deletes", boolean(true)},
                                             {"atomic", boolean(false)},
                                             {"note", GraphValue::null()},
                                             {"ops", arr({})},
                                             {"response", obj({{"detailed", GraphValue::null()}})}}));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (SessionBatchParams{false, true, SessionBatchResponse::Detailed, {}}));

  // ops is the one field without a default.
  EXPECT_EQ(error_of(obj({})), "missing field `ops`");
  // This request lacks ops too, but the wrong type is met while members are read, before the check
  // for absent fields.
  EXPECT_EQ(error_of(obj({{"atomic", num(1)}})), "invalid type: integer `1`, expected a boolean");
  // ops is visited before response, so its error wins.
  EXPECT_EQ(error_of(obj({{"ops", num(5)}, {"response", str("Summary")}})),
            "invalid type: integer `5`, expected a sequence");
  // Variant names are case-sensitive.
  EXPECT_EQ(error_of(obj({{"ops", arr({})}, {"response", str("Summary")}})),
            "unknown variant `Summary`, expected `summary` or `detailed`");
  EXPECT_EQ(error_of(obj({{"ops", arr({})}, {"response", obj({{"detailed", num(1)}})}})),
            "invalid type: integer `1`, expected unit");
  // The object form of a variant needs exactly one key, so an empty object is refused before any
  // name is looked up.
  EXPECT_EQ(error_of(obj({{"ops", arr({})}, {"response", obj({})}})),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(error_of(obj({{"ops", arr({})}, {"response", num(2)}})),
            "invalid type: integer `2`, expected string or map");
  EXPECT_EQ(error_of(str("x")), "invalid type: string \"x\", expected struct SessionBatchParams");
}

TEST(BatchParamsReader, RequestArrayForm) {
  // Positions follow the member order: atomic, allow_deletes, response, ops.
  auto read = read_session_batch_params(arr({boolean(false), boolean(true), str("detailed"), arr({})}));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (SessionBatchParams{false, true, SessionBatchResponse::Detailed, {}}));
  // The 3 is the position of the absent ops, not the number of elements given: the empty array
  // below gets the same text, because its first three positions fall back to defaults.
  const std::string short_array = "invalid length 3, expected struct SessionBatchParams with 4 elements";
  EXPECT_EQ(error_of(arr({boolean(true), boolean(false), str("detailed")})), short_array);
  EXPECT_EQ(error_of(arr({})), short_array);
  // A null in a position is a value of the wrong type; it does not select the default.
  EXPECT_EQ(error_of(arr({GraphValue::null()})), "invalid type: null, expected a boolean");
  EXPECT_EQ(error_of(arr({boolean(true), boolean(false), str("summary"), arr({}), num(0)})),
            "invalid length 5, expected fewer elements in array");
}

TEST(BatchParamsReader, OperationsInBothForms) {
  const GraphValue person = obj({{"model", str("Person")}, {"id", num(4)}});
  // An operation is an object with op and args or a pair, and args may itself be an object or an
  // array, so the first three entries spell one delete in three ways. The last entry gives the op
  // name as a single-key object and mixes both forms among its fields.
  auto read = read_session_batch_params(request_with_ops(arr({
      obj({{"op", str("node_delete")}, {"args", person}, {"note", num(1)}}),
      arr({str("node_delete"), person}),
      arr({str("node_delete"), arr({str("Person"), num(4)})}),
      obj({{"op", str("edge_create")},
           {"args", arr({str("Knows"), num(-3), str("p1"), obj({{"w", GraphValue::null()}})})}}),
      arr({str("node_create"), arr({str("Person")})}),
      obj({{"op", obj({{"schema_define_node", GraphValue::null()}})},
           {"args", obj({{"name", str("P")}, {"id_field", str("pid")},
                         {"fields", arr({arr({str("a"), str("Int"), boolean(true)}),
                                         obj({{"name", str("b")}, {"type", str("x")}, {"required", boolean(false)},
                                              {"more", num(1)}})})}})}}),
  })));
  ASSERT_TRUE(read) << read.error();
  const SessionBatchOp del = SessionBatchNodeDeleteParams{"Person", 4};
  const std::vector<SessionBatchOp> expected = {
      del,
      del,
      del,
      SessionBatchEdgeCreateParams{"Knows", SessionBatchEndpoint::id(-3), SessionBatchEndpoint::ref("p1"),
                                   {{"w", GraphValue::null()}}},
      SessionBatchNodeCreateParams{"Person", {}, std::nullopt},
      SessionBatchDefineNodeParams{"P", "pid", {{"a", "Int", true}, {"b", "x", false}}},
  };
  EXPECT_EQ(read->ops, expected);

  // Ends: the signed 64-bit range is an id, a string a ref; nothing else.
  for (const GraphValue& end : {flt(7.0), boolean(true), GraphValue::null(), arr({}), obj({}),
                                GraphValue::unsigned_integer(std::uint64_t{1} << 63)})
    EXPECT_EQ(error_of(request_with_ops(arr({arr({str("edge_create"), arr({str("K"), end, num(1)})})}))),
              "data did not match any variant of untagged enum SessionBatchEndpoint");
  // This is 2^63, one above the largest signed 64-bit value. A plain id field names the offending
  // integer, unlike an endpoint, which only reports that no variant matched.
  const GraphValue too_big = GraphValue::unsigned_integer(9223372036854775808ull);
  EXPECT_EQ(error_of(request_with_ops(
                arr({obj({{"op", str("node_update")}, {"args", obj({{"model", str("P")}, {"id", too_big}})}})}))),
            "invalid value: integer `9223372036854775808`, expected i64");
}
