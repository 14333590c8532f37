/*
 * Reads a batch request held as a JSON value into kiv::SessionBatchParams. The request's four
 * fields are dispatched by position to small readers; the list of operations goes on to
 * read_session_batch_op, which first settles the op name as an index and then reads the argument
 * record that this index selects. Records run over a JsonSource with a table of field names and a
 * fill callback, and the two are tied together only by position. The first failure ends the read,
 * and its message travels up unchanged to the caller.
 */
#include "batch_params_reader.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/persisted/graph_value_source.hpp"
#include "base/json/json_read_error.hpp"
#include "base/json/json_record.hpp"

namespace kivpy {
namespace {

using kiv::GraphValue;
using kiv::GraphValueSource;
using kiv::JsonFieldSpec;
using kiv::JsonKind;
using kiv::JsonResult;
using kiv::JsonSource;
using kiv::JsonStatus;
using kiv::SessionBatchOp;

// Result of the outer readers, whose error is just the message. The inner ones, working over a
// JsonSource, use JsonResult, and args_result converts from that to this.
template <class T>
using Read = std::expected<T, std::string>;

std::unexpected<std::string> failed(std::string message) { return std::unexpected(std::move(message)); }

// Positions matter: read_session_batch_response takes index 0 as Summary and any other as
// Detailed.
constexpr std::string_view kResponseNames[] = {"summary", "detailed"};
constexpr char kOpExpectation[] = "adjacently tagged enum SessionBatchOp";

// ----- field readers over a source -----

JsonStatus read_text(JsonSource& src, std::string& out) { return kiv::assign_json(kiv::read_json_string(src), out); }

JsonStatus read_id(JsonSource& src, std::int64_t& out) { return kiv::assign_json(kiv::read_json_i64(src), out); }

// A property map: an object, null included in what is refused.
JsonStatus read_props(JsonSource& src, kiv::GraphObject& out) {
  // The kind is peeked before anything is read, so a wrong value is refused as "a map" mismatch
  // and as_object() below is reached only with an object.
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != JsonKind::Object) return std::unexpected(src.invalid_type("a map"));
  auto value = src.read_value();
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(value->as_object());
  return {};
}

// The ref of a node_create: a string, or null for none.
JsonStatus read_ref(JsonSource& src, std::optional<std::string>& out) {
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(std::move(kind.error()));
  // Null has to be consumed too, not just noticed, so that the source moves past the value as it
  // does for a string.
  if (*kind == JsonKind::Null) {
    out.reset();
    return src.read_null();
  }
  auto text = src.read_string();
  if (!text) return std::unexpected(std::move(text.error()));
  out = std::move(*text);
  return {};
}

// An edge end: an integer within the signed 64-bit range is an id, a string a ref.
JsonStatus read_endpoint(JsonSource& src, kiv::SessionBatchEndpoint& out) {
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == JsonKind::Number) {
    auto number = src.read_number();
    if (!number) return std::unexpected(std::move(number.error()));
    // The signed form is tried first; an unsigned one is accepted only if it fits. So
    // 9223372036854775807 is an id in either form, while 9223372036854775808 or a fraction such as
    // 1.5 falls through to the error at the end.
    if (number->is_i64()) {
      out = kiv::SessionBatchEndpoint::id(number->as_i64());
      return {};
    }
    // The bound is checked before the cast, since a larger value would turn into a negative id.
    if (number->is_u64() && number->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = kiv::SessionBatchEndpoint::id(static_cast<std::int64_t>(number->as_u64()));
      return {};
    }
  } else if (*kind == JsonKind::String) {
    auto text = src.read_string();
    if (!text) return std::unexpected(std::move(text.error()));
    out = kiv::SessionBatchEndpoint::ref(std::move(*text));
    return {};
  } else if (auto skipped = src.skip_value(); !skipped) {
    // A value of another kind is skipped before the mismatch is reported, so a failure met while
    // skipping it takes precedence over the mismatch message.
    return skipped;
  }
  return std::unexpected(src.error("data did not match any variant of untagged enum SessionBatchEndpoint"));
}

// ----- records -----

template <class Record, class Fill>
JsonResult<Record> read_record(JsonSource& src, std::string_view expecting, std::span<const JsonFieldSpec> fields,
                               Fill&& fill) {
  // Starts from the record's own member defaults; a field for which fill is not called keeps them.
  // fill gets the position of the field in `fields` and writes straight into this local, which is
  // dropped when the read fails.
  Record record;
  auto status = kiv::read_json_record(src, {expecting, fields},
                                      [&](JsonSource& s, std::size_t i) -> JsonStatus { return fill(s, i, record); });
  if (!status) return std::unexpected(std::move(status.error()));
  return record;
}

// The order here is the index the fill callback receives: 0 is name, 1 type, 2 required. The same
// holds for the tables below, so a table and its callback must be reordered together.
constexpr JsonFieldSpec kFieldParamFields[] = {{"name"}, {"type"}, {"required"}};

JsonResult<kiv::SessionBatchFieldParam> read_field_param(JsonSource& src) {
  return read_record<kiv::SessionBatchFieldParam>(
      src, "struct SessionBatchFieldParam", kFieldParamFields,
      [](JsonSource& s, std::size_t i, kiv::SessionBatchFieldParam& p) -> JsonStatus {
        if (i == 0) return read_text(s, p.name);
        if (i == 1) return read_text(s, p.type);
        return kiv::assign_json(kiv::read_json_bool(s), p.required);
      });
}

// Each list element goes through read_field_param, and `out` receives the finished list through
// assign_json.
JsonStatus read_field_params(JsonSource& src, std::vector<kiv::SessionBatchFieldParam>& out) {
  return kiv::assign_json(kiv::read_json_list<kiv::SessionBatchFieldParam>(src, read_field_param), out);
}

constexpr JsonFieldSpec kDefineNodeFields[] = {{"name"}, {"id_field"}, {"fields", true}};
constexpr JsonFieldSpec kDefineEdgeFields[] = {
    {"name"}, {"from_model"}, {"to_model"}, {"id_field"}, {"fields", true}};
// props comes before ref, so in array form a ref can only be given after a props element.
constexpr JsonFieldSpec kNodeCreateFields[] = {{"model"}, {"props", true}, {"ref", true}};
constexpr JsonFieldSpec kUpdateFields[] = {{"model"}, {"id"}, {"props", true}};
constexpr JsonFieldSpec kDeleteFields[] = {{"model"}, {"id"}};
constexpr JsonFieldSpec kEdgeCreateFields[] = {{"model"}, {"from"}, {"to"}, {"props", true}};

// Lifts a record of one concrete type into the common SessionBatchOp, passing an error through
// untouched; this lets the branches of read_op_args share one return type.
template <class Record>
JsonResult<SessionBatchOp> as_op(JsonResult<Record>&& record) {
  if (!record) return std::unexpected(std::move(record.error()));
  return SessionBatchOp(std::move(*record));
}

// Shared by node and edge updates, which differ only in record type and in the name used in
// messages. Record must have model, id and props members.
template <class Record>
JsonResult<SessionBatchOp> read_update(JsonSource& src, std::string_view expecting) {
  return as_op(read_record<Record>(src, expecting, kUpdateFields, [](JsonSource& s, std::size_t i, Record& r) {
    if (i == 0) return read_text(s, r.model);
    if (i == 1) return read_id(s, r.id);
    return read_props(s, r.props);
  }));
}

// The same sharing for deletes; Record needs just model and id.
template <class Record>
JsonResult<SessionBatchOp> read_delete(JsonSource& src, std::string_view expecting) {
  return as_op(read_record<Record>(src, expecting, kDeleteFields, [](JsonSource& s, std::size_t i, Record& r) {
    return i == 0 ? read_text(s, r.model) : read_id(s, r.id);
  }));
}

// The argument record that the op of number `kind` selects.
JsonResult<SessionBatchOp> read_op_args(std::size_t kind, JsonSource& src) {
  // The case numbers are positions in kiv::kSessionBatchOpNames, and both callers take `kind` from
  // a match against that table. Inserting or moving a name there without moving the cases would
  // read one operation's arguments as another's. The default branch serves the last operation,
  // index 7.
  switch (kind) {
    case 0:
      return as_op(read_record<kiv::SessionBatchDefineNodeParams>(
          src, "struct SessionBatchDefineNodeParams", kDefineNodeFields,
          [](JsonSource& s, std::size_t i, kiv::SessionBatchDefineNodeParams& r) {
            if (i == 0) return read_text(s, r.name);
            if (i == 1) return read_text(s, r.id_field);
            return read_field_params(s, r.fields);
          }));
    case 1:
      return as_op(read_record<kiv::SessionBatchDefineEdgeParams>(
          src, "struct SessionBatchDefineEdgeParams", kDefineEdgeFields,
          [](JsonSource& s, std::size_t i, kiv::SessionBatchDefineEdgeParams& r) {
            switch (i) {
              case 0:
                return read_text(s, r.name);
              case 1:
                return read_text(s, r.from_model);
              case 2:
                return read_text(s, r.to_model);
              case 3:
                return read_text(s, r.id_field);
              default:
                return read_field_params(s, r.fields);
            }
          }));
    case 2:
      return as_op(read_record<kiv::SessionBatchNodeCreateParams>(
          src, "struct SessionBatchNodeCreateParams", kNodeCreateFields,
          [](JsonSource& s, std::size_t i, kiv::SessionBatchNodeCreateParams& r) {
            if (i == 0) return read_text(s, r.model);
            if (i == 1) return read_props(s, r.props);
            return read_ref(s, r.ref);
          }));
    case 3:
      return read_update<kiv::SessionBatchNodeUpdateParams>(src, "struct SessionBatchNodeUpdateParams");
    case 4:
      return read_delete<kiv::SessionBatchNodeDeleteParams>(src, "struct SessionBatchNodeDeleteParams");
    case 5:
      return as_op(read_record<kiv::SessionBatchEdgeCreateParams>(
          src, "struct SessionBatchEdgeCreateParams", kEdgeCreateFields,
          [](JsonSource& s, std::size_t i, kiv::SessionBatchEdgeCreateParams& r) {
            if (i == 0) return read_text(s, r.model);
            if (i == 1) return read_endpoint(s, r.from);
            if (i == 2) return read_endpoint(s, r.to);
            return read_props(s, r.props);
          }));
    case 6:
      return read_update<kiv::SessionBatchEdgeUpdateParams>(src, "struct SessionBatchEdgeUpdateParams");
    default:
      return read_delete<kiv::SessionBatchEdgeDeleteParams>(src, "struct SessionBatchEdgeDeleteParams");
  }
}

// ----- operations -----

Read<SessionBatchOp> args_result(JsonResult<SessionBatchOp>&& op) {
  // Keeps only the message of the JSON error, because the callers above this point pass plain
  // strings.
  if (!op) return failed(std::move(op.error().message));
  return std::move(*op);
}

// Returns the position of the name, not the name itself, since read_op_args switches on it. The
// comparison is exact, so case and spaces count.
Read<std::size_t> match_op_name(const std::string& name) {
  for (std::size_t i = 0; i < std::size(kiv::kSessionBatchOpNames); ++i)
    if (kiv::kSessionBatchOpNames[i] == name) return i;
  return failed(kiv::unknown_variant_message(name, kiv::kSessionBatchOpNames));
}

// [op, args]: the op must be a name; the record is read in place, so an array record
// with too many elements asks for "fewer elements in array".
Read<SessionBatchOp> read_array_op(const kiv::GraphArray& items) {
  if (items.empty()) return failed(kiv::invalid_length_message(0, kOpExpectation));
  if (!items[0].is_string()) return failed(kiv::invalid_type_message(kiv::found_text(items[0]), "variant identifier"));
  auto kind = match_op_name(items[0].as_string());
  // An unknown name is reported before a missing second element: ["x"] fails for the name "x" if
  // there is no such op, and only a known name alone gives the length error for 1.
  if (!kind) return failed(std::move(kind.error()));
  if (items.size() < 2) return failed(kiv::invalid_length_message(1, kOpExpectation));
  GraphValueSource args(items[1], GraphValueSource::ExtraElements::FewerElementsInArray);
  auto op = args_result(read_op_args(*kind, args));
  // Errors inside the record win over surplus elements: [op, bad args, 1] reports the bad args,
  // and only with good args does the length 3 get refused.
  if (!op) return op;
  if (items.size() > 2) return failed(kiv::invalid_length_message(items.size(), "fewer elements in array"));
  return op;
}

// {"op": ..., "args": ...}: "op" is looked for first, although "args" sorts before it;
// the args are read as a value set aside, whose over-long array records ask for "<n>
// elements in sequence".
Read<SessionBatchOp> read_object_op(const kiv::GraphObject& members) {
  const auto op_member = members.find("op");
  if (op_member == members.end()) return failed(kiv::missing_field_message("op"));
  GraphValueSource op_source(op_member->second);
  // Yields the same kind of index as match_op_name, but through the source, whose error carries
  // more than the message.
  auto kind = op_source.read_unit_variant(kiv::kSessionBatchOpNames);
  if (!kind) return failed(std::move(kind.error().message));
  // Looked up only once the op is known, so an object with a bad op and no args is reported for
  // its op.
  const auto args_member = members.find("args");
  if (args_member == members.end()) return failed(kiv::missing_field_message("args"));
  GraphValueSource args(args_member->second, GraphValueSource::ExtraElements::ElementsInSequence);
  return args_result(read_op_args(*kind, args));
}

// Picks the form by the kind of the value alone; array and object lead to the same operation, and
// anything else is a type error that quotes what was found.
Read<SessionBatchOp> read_session_batch_op(const GraphValue& value) {
  if (value.is_array()) return read_array_op(value.as_array());
  if (value.is_object()) return read_object_op(value.as_object());
  return failed(kiv::invalid_type_message(kiv::found_text(value), kOpExpectation));
}

// Keeps the operations in the order given. One bad item discards those already read, so the caller
// gets the full list or none, and an empty array gives an empty list without an error.
Read<std::vector<SessionBatchOp>> read_vec_session_batch_op(const GraphValue& value) {
  if (!value.is_array()) return failed(kiv::invalid_type_message(kiv::found_text(value), "a sequence"));
  std::vector<SessionBatchOp> ops;
  ops.reserve(value.as_array().size());
  for (const GraphValue& item : value.as_array()) {
    auto op = read_session_batch_op(item);
    if (!op) return failed(std::move(op.error()));
    ops.push_back(std::move(*op));
  }
  return ops;
}

// ----- the request's own fields -----

Read<bool> read_flag(const GraphValue& value) {
  // Only a real JSON boolean passes; 0, 1 or "true" are refused, not converted.
  if (!value.is_bool()) return failed(kiv::invalid_type_message(kiv::found_text(value), "a boolean"));
  return value.as_bool();
}

Read<kiv::SessionBatchResponse> read_session_batch_response(const GraphValue& value) {
  GraphValueSource src(value);
  auto index = src.read_unit_variant(kResponseNames);
  if (!index) return failed(std::move(index.error().message));
  return *index == 0 ? kiv::SessionBatchResponse::Summary : kiv::SessionBatchResponse::Detailed;
}

// Sets the field of position `i` (atomic, allow_deletes, response, ops) from `value`.
std::expected<void, std::string> read_request_field(std::size_t i, const GraphValue& value,
                                                    kiv::SessionBatchParams& params) {
  // The cases follow kRequestFields, and a field is assigned only after its value was read in
  // full. Default stands for position 3, ops.
  switch (i) {
    case 0:
    case 1: {
      auto flag = read_flag(value);
      if (!flag) return failed(std::move(flag.error()));
      (i == 0 ? params.atomic : params.allow_deletes) = *flag;
      return {};
    }
    case 2: {
      auto response = read_session_batch_response(value);
      if (!response) return failed(std::move(response.error()));
      params.response = *response;
      return {};
    }
    default: {
      auto ops = read_vec_session_batch_op(value);
      if (!ops) return failed(std::move(ops.error()));
      params.ops = std::move(*ops);
      return {};
    }
  }
}

// One order for both request forms: an object key is turned into its position here, and an array
// element already has one. It must agree with the switch in read_request_field and with the
// has_ops test on position 3.
constexpr std::string_view kRequestFields[] = {"atomic", "allow_deletes", "response", "ops"};

}  // namespace

std::expected<kiv::SessionBatchParams, std::string> read_session_batch_params(const GraphValue& request) {
  // Fields that the request leaves out keep the defaults of this struct.
  kiv::SessionBatchParams params;
  if (request.is_object()) {
    // Keys in byte order: allow_deletes, atomic, ops, response; others are skipped.
    bool has_ops = false;
    for (const auto& [key, value] : request.as_object()) {
      // An unknown key gives the end pointer and is passed over before its value is looked at, so
      // even a malformed value under it causes no error.
      const auto* field = std::find(std::begin(kRequestFields), std::end(kRequestFields), key);
      if (field == std::end(kRequestFields)) continue;
      const auto i = static_cast<std::size_t>(field - std::begin(kRequestFields));
      // Returning at once makes the key order decide which error is seen: with both a bad atomic
      // and a bad ops, atomic is reported, and either comes before a missing ops.
      if (auto read = read_request_field(i, value, params); !read) return failed(std::move(read.error()));
      has_ops = has_ops || i == 3;
    }
    if (!has_ops) return failed(kiv::missing_field_message("ops"));
    return params;
  }
  if (request.is_array()) {
    // [atomic, allow_deletes, response, ops]: the first three may be left off the end,
    // but ops is required, so a short array always misses position 3.
    const kiv::GraphArray& items = request.as_array();
    // Present elements are read before the length is judged. [true, 5] therefore fails on 5 not
    // being a boolean, while [true, false] passes this loop and fails below with length 3.
    for (std::size_t i = 0; i < items.size() && i < 4; ++i)
      if (auto read = read_request_field(i, items[i], params); !read) return failed(std::move(read.error()));
    if (items.size() < 4)
      return failed(kiv::invalid_length_message(3, kiv::array_form_expectation("struct SessionBatchParams", 4)));
    // The loop stopped at four, so the surplus is never read, only counted: five elements are
    // refused as length 5.
    if (items.size() > 4) return failed(kiv::invalid_length_message(items.size(), "fewer elements in array"));
    return params;
  }
  return failed(kiv::invalid_type_message(kiv::found_text(request), "struct SessionBatchParams"));
}

}  // namespace kivpy
