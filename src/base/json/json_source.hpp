#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/json_read_error.hpp"
#include "base/value/graph_value.hpp"

namespace kiv {

enum class JsonKind { Null, Bool, Number, String, Array, Object };

// A pull reader of one JSON value, one token at a time. Two sources implement it: the
// reader of JSON text (JsonTextReader), and the reader of a JSON value already in memory
// (GraphValueSource), so that the record readers work the same over a file, a log line
// and the batch arguments of the binding.
//
// "The next value" is the value that the next read takes: the whole input at first, then
// the element after next_element() said true, or the member value after next_key() gave
// a name. Every read of a value consumes it, also when it fails. The first error ends
// the read: after it the source is in no defined state.
class JsonSource {
 public:
  virtual ~JsonSource() = default;

  // The kind of the next value, without consuming it. A text source fails at the end of
  // the input or at a byte that starts no value.
  virtual JsonResult<JsonKind> peek_kind() = 0;

  // Read the next value, which must be of that kind; a value of another kind is an
  // invalid-type error with the expectation "unit", "a boolean", "a number", "a string".
  virtual JsonStatus read_null() = 0;
  virtual JsonResult<bool> read_bool() = 0;
  // An unsigned integer (not negative, at most 2^64-1), a signed one (negative, down to
  // -2^63) or a float (anything else, and every number with a fraction or exponent).
  virtual JsonResult<GraphValue> read_number() = 0;
  virtual JsonResult<std::string> read_string() = 0;

  // Arrays: begin_array(), then next_element() before each element; it gives false when
  // the array has no further element (and keeps giving false). end_array() closes the
  // array and fails when elements are left ("trailing characters" in a text; an
  // invalid-length error in memory). Not an array: invalid type, "a sequence".
  virtual JsonStatus begin_array() = 0;
  virtual JsonResult<bool> next_element() = 0;
  virtual JsonStatus end_array() = 0;

  // Objects: begin_object(), then next_key() before each member: the member name, or
  // nothing after the last member. The member's value is then the next value and must
  // be read or skipped before the next call. Not an object: invalid type, "a map".
  virtual JsonStatus begin_object() = 0;
  virtual JsonResult<std::optional<std::string>> next_key() = 0;
  // next_key() for maps keyed by id: the name must be a signed 64-bit integer in the
  // JSON number form (no sign but "-", no leading zeros, no fraction or exponent).
  virtual JsonResult<std::optional<std::int64_t>> next_i64_key() = 0;
  virtual JsonStatus end_object() = 0;

  // Consumes the next value, whatever it is; it must still be well-formed.
  virtual JsonStatus skip_value() = 0;
  // The next value as a GraphValue: objects ordered by name, a repeated name keeping the
  // later value.
  virtual JsonResult<GraphValue> read_value() = 0;

  // An enumeration without data, given as the name of a variant (case-sensitive) or as
  // an object with exactly that one member set to null. Gives the index in `names`.
  // A text source refuses other values with "expected value"; a value in memory with
  // "invalid type: <found>, expected string or map".
  virtual JsonResult<std::size_t> read_unit_variant(std::span<const std::string_view> names) = 0;

  // An error at the place where reading stands.
  virtual JsonReadError error(std::string message) const = 0;
  // Consumes the next value and gives "invalid type: <found>, expected <expected>" for it,
  // or the syntax error that stopped consuming it.
  virtual JsonReadError invalid_type(std::string_view expected) = 0;
};

}  // namespace kiv
