/*
 * Turns values pulled from a JsonSource into scalars, records, lists and maps. The scalar readers
 * either forward to the source or read a number and narrow it to a checked range. The container
 * readers own the loop over elements or keys and hand each value to a callback, which must consume
 * exactly that value from the same source before it returns. State between calls lives in the
 * source, so the begin, next and end calls have to stay in order. The first error ends a read at
 * once, leaving the source partway through and the caller's variables possibly partly filled.
 */
#include "base/json/json_record.hpp"

#include <limits>

namespace kiv {
namespace {

template <class T>
JsonResult<T> pass_error(JsonReadError&& e) {
  return std::unexpected(std::move(e));
}

}  // namespace

std::expected<std::int64_t, std::string> number_to_i64(const GraphValue& number) {
  if (number.is_i64()) return number.as_i64();
  if (number.is_u64()) {
    // The bound is compared as unsigned, before the cast, so the cast cannot change the value:
    // 9223372036854775807 passes and 9223372036854775808 is refused.
    if (number.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(number.as_u64());
    return std::unexpected(invalid_value_message(found_text(number), "i64"));
  }
  return std::unexpected(invalid_type_message(found_text(number), "i64"));
}

std::expected<std::uint32_t, std::string> number_to_u32(const GraphValue& number) {
  if (number.is_u64()) {
    if (number.as_u64() <= std::numeric_limits<std::uint32_t>::max())
      return static_cast<std::uint32_t>(number.as_u64());
    return std::unexpected(invalid_value_message(found_text(number), "u32"));
  }
  // A signed number is refused without looking at its value. This relies on sources giving
  // non-negative integers as unsigned, as the text reader does even for -0.
  if (number.is_i64()) return std::unexpected(invalid_value_message(found_text(number), "u32"));
  return std::unexpected(invalid_type_message(found_text(number), "u32"));
}

JsonResult<std::string> read_json_string(JsonSource& src) { return src.read_string(); }

JsonResult<bool> read_json_bool(JsonSource& src) { return src.read_bool(); }

JsonResult<std::int64_t> read_json_i64(JsonSource& src) {
  auto kind = src.peek_kind();
  if (!kind) return pass_error<std::int64_t>(std::move(kind.error()));
  // The kind is tested before reading so that a string or array is reported against "i64".
  if (*kind != JsonKind::Number) return pass_error<std::int64_t>(src.invalid_type("i64"));
  auto number = src.read_number();
  if (!number) return pass_error<std::int64_t>(std::move(number.error()));
  auto value = number_to_i64(*number);
  // The conversion yields only a message; the source adds the position.
  if (!value) return pass_error<std::int64_t>(src.error(std::move(value.error())));
  return *value;
}

JsonResult<std::uint32_t> read_json_u32(JsonSource& src) {
  auto kind = src.peek_kind();
  if (!kind) return pass_error<std::uint32_t>(std::move(kind.error()));
  if (*kind != JsonKind::Number) return pass_error<std::uint32_t>(src.invalid_type("u32"));
  auto number = src.read_number();
  if (!number) return pass_error<std::uint32_t>(std::move(number.error()));
  auto value = number_to_u32(*number);
  if (!value) return pass_error<std::uint32_t>(src.error(std::move(value.error())));
  return *value;
}

JsonResult<std::size_t> read_json_variant(JsonSource& src, std::span<const std::string_view> names) {
  return src.read_unit_variant(names);
}

JsonStatus read_json_record(JsonSource& src, const JsonRecordShape& shape,
                            JsonCallback<JsonStatus(JsonSource&, std::size_t)> read_field) {
  const std::size_t n = shape.fields.size();
  auto kind = src.peek_kind();
  if (!kind) return std::unexpected(std::move(kind.error()));

  if (*kind == JsonKind::Array) {
    if (auto s = src.begin_array(); !s) return s;
    for (std::size_t i = 0; i < n; ++i) {
      auto more = src.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        // The loop goes on past the end of the array, asking again for each later field, so that a
        // required one is still found. With fields a, b (default) and c, the array [1] skips b and
        // fails at c with length 2.
        if (shape.fields[i].has_default) continue;
        return std::unexpected(src.error(invalid_length_message(i, array_form_expectation(shape.expecting, n))));
      }
      if (auto s = read_field(src, i); !s) return s;
    }
    return src.end_array();
  }

  if (*kind != JsonKind::Object) return std::unexpected(src.invalid_type(shape.expecting));
  if (auto s = src.begin_object(); !s) return s;
  // Bit i is set once field i has been met. Shifting by 64 or more would be undefined, hence the
  // limit of 64 fields.
  std::uint64_t seen = 0;
  for (;;) {
    auto key = src.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    std::size_t i = 0;
    while (i < n && shape.fields[i].name != **key) ++i;
    if (i == n) {
      if (auto s = src.skip_value(); !s) return s;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << i;
    // Checked before the callback runs, so the first value is not overwritten.
    if (seen & bit) return std::unexpected(src.error(duplicate_field_message(shape.fields[i].name)));
    seen |= bit;
    if (auto s = read_field(src, i); !s) return s;
  }
  if (auto s = src.end_object(); !s) return s;
  // Absent fields are looked for only after the object has closed, so an error inside it is
  // reported first. With three fields and seen at binary 101, field 1 is the absent one.
  for (std::size_t i = 0; i < n; ++i)
    if (!(seen & (std::uint64_t{1} << i)) && !shape.fields[i].has_default)
      return std::unexpected(src.error(missing_field_message(shape.fields[i].name)));
  return {};
}

JsonStatus read_json_sequence(JsonSource& src, JsonCallback<JsonStatus(JsonSource&)> read_element) {
  if (auto s = src.begin_array(); !s) return s;
  for (;;) {
    auto more = src.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    if (auto s = read_element(src); !s) return s;
  }
  return src.end_array();
}

JsonStatus read_json_map(JsonSource& src, JsonCallback<JsonStatus(JsonSource&, std::string)> read_member) {
  if (auto s = src.begin_object(); !s) return s;
  for (;;) {
    auto key = src.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    // Only an empty optional ends the map; a member named "" is still passed on.
    if (!*key) break;
    if (auto s = read_member(src, std::move(**key)); !s) return s;
  }
  return src.end_object();
}

JsonStatus read_json_id_map(JsonSource& src, JsonCallback<JsonStatus(JsonSource&, std::int64_t)> read_member) {
  if (auto s = src.begin_object(); !s) return s;
  for (;;) {
    auto key = src.next_i64_key();
    if (!key) return std::unexpected(std::move(key.error()));
    // The test is on the optional, not the number, so id 0 is an ordinary key.
    if (!*key) break;
    if (auto s = read_member(src, **key); !s) return s;
  }
  return src.end_object();
}

}  // namespace kiv
