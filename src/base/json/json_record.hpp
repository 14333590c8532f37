#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json/json_source.hpp"

namespace kiv {

// Readers of records, lists, maps and scalar fields over any JsonSource, with the
// system's reading rules and messages. Expectation texts: "a string", "a boolean",
// "i64", "u32", "a sequence", "a map", "struct <Record>".

// The number as a signed 64-bit integer; otherwise the message: a float is
// "invalid type: floating point `<x>`, expected i64", an unsigned integer above the range
// "invalid value: integer `<n>`, expected i64".
std::expected<std::int64_t, std::string> number_to_i64(const GraphValue& number);
// The same within 0 to 4294967295 with the expectation "u32" (a negative integer is an
// invalid value too).
std::expected<std::uint32_t, std::string> number_to_u32(const GraphValue& number);

JsonResult<std::string> read_json_string(JsonSource& src);
JsonResult<bool> read_json_bool(JsonSource& src);
JsonResult<std::int64_t> read_json_i64(JsonSource& src);
JsonResult<std::uint32_t> read_json_u32(JsonSource& src);
// An enumeration without data; gives the index of the variant in `names`.
JsonResult<std::size_t> read_json_variant(JsonSource& src, std::span<const std::string_view> names);

// A field of a record, in declaration order.
struct JsonFieldSpec {
  std::string_view name;
  // An absent field keeps the value the record already holds instead of failing.
  bool has_default = false;
};

// The shape of a record: its expectation text ("struct RuntimeField") and its fields.
// At most 64 fields.
struct JsonRecordShape {
  std::string_view expecting;
  std::span<const JsonFieldSpec> fields;
};

// A non-owning reference to a callable, so that the record and list readers need no
// allocation and no template instantiation of their own.
template <class Signature>
class JsonCallback;

template <class R, class... Args>
class JsonCallback<R(Args...)> {
 public:
  template <class F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, JsonCallback>) JsonCallback(F&& f)  // NOLINT: implicit by design
      : object_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, Args... args) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

// Reads one record into the caller's variables. `read_field(src, i)` reads the value of
// field i. Object form: members in any order, names compared exactly; a name that is no
// field is skipped with its value; a field met a second time is "duplicate field `x`"
// at its second occurrence; afterwards the first absent field without default, in
// declaration order, is "missing field `x`". Array form: the values in declaration
// order; an array that ends before a field without default is "invalid length <i>,
// expected struct X with <n> elements" (<i> that field's index), a field with default
// keeps its value; elements beyond the last field are refused by the source's
// end_array(). Any other value: "invalid type: <found>, expected struct X".
JsonStatus read_json_record(JsonSource& src, const JsonRecordShape& shape,
                            JsonCallback<JsonStatus(JsonSource&, std::size_t)> read_field);

// A list: a JSON array (else "a sequence"); `read_element(src)` reads each element in
// order.
JsonStatus read_json_sequence(JsonSource& src, JsonCallback<JsonStatus(JsonSource&)> read_element);
// A name-keyed map: a JSON object (else "a map"); `read_member(src, name)` reads each
// member's value. A repeated name reaches the callback again (the later value wins when
// the callback assigns).
JsonStatus read_json_map(JsonSource& src, JsonCallback<JsonStatus(JsonSource&, std::string)> read_member);
// An id-keyed map: as read_json_map, with each name a signed 64-bit integer in quotes.
JsonStatus read_json_id_map(JsonSource& src, JsonCallback<JsonStatus(JsonSource&, std::int64_t)> read_member);

// A list of T read with `read` (JsonSource& -> JsonResult<T>).
template <class T, class Read>
JsonResult<std::vector<T>> read_json_list(JsonSource& src, Read&& read) {
  std::vector<T> out;
  auto status = read_json_sequence(src, [&](JsonSource& s) -> JsonStatus {
    auto item = read(s);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
    return {};
  });
  if (!status) return std::unexpected(std::move(status.error()));
  return out;
}

// Assigns the result of a field reader to `target`, for use inside read_field callbacks.
template <class T, class Target>
JsonStatus assign_json(JsonResult<T>&& value, Target& target) {
  if (!value) return std::unexpected(std::move(value.error()));
  target = std::move(*value);
  return {};
}

}  // namespace kiv
