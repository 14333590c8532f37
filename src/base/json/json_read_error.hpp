#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/value/graph_value.hpp"

namespace kiv {

// Where in a JSON text reading stopped: 1-based line, column counted in bytes from the
// start of the line (the byte at which the error was found; at the end of the input the
// number of bytes on the last line).
struct JsonPosition {
  std::size_t line = 1;
  std::size_t column = 0;

  friend bool operator==(const JsonPosition&, const JsonPosition&) = default;
};

// A failed JSON read: one line of text, and the position when the value came from a text
// (values built in memory, such as batch arguments, have none).
struct JsonReadError {
  std::string message;
  std::optional<JsonPosition> position;

  // The message, followed by " at line <l> column <c>" when there is a position.
  std::string display() const;

  friend bool operator==(const JsonReadError&, const JsonReadError&) = default;
};

template <class T>
using JsonResult = std::expected<T, JsonReadError>;
using JsonStatus = std::expected<void, JsonReadError>;

// The error texts of the record readers. <found> is one of the found texts below;
// <expected> is an expectation text such as "i64", "a string" or "struct RuntimeField".
std::string missing_field_message(std::string_view field);    // missing field `x`
std::string duplicate_field_message(std::string_view field);  // duplicate field `x`
std::string invalid_length_message(std::size_t count, std::string_view expected);
std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
// unknown variant `x`, expected `A` or `B` / expected one of `A`, `B`, `C`
std::string unknown_variant_message(std::string_view variant, std::span<const std::string_view> names);

// "struct X with <n> elements" (singular "element" for one): the expectation of a
// record's array form.
std::string array_form_expectation(std::string_view expecting, std::size_t field_count);

// Found texts: what stood where something else was expected.
//   null                      null
//   true                      boolean `true`
//   5, -3                     integer `5`, integer `-3`
//   1.5, 1e20                 floating point `1.5`, floating point `1e20` (the JSON float form)
//   "abc"                     string "abc" (debug-quoted, see found_string_text)
//   [ ... ]                   sequence
//   { ... }                   map
std::string found_text(const GraphValue& value);
std::string found_integer_text(std::int64_t value);
std::string found_unsigned_text(std::uint64_t value);
std::string found_float_text(double value);
// "string " and the text between double quotes, written the debug way: the quote and the
// backslash behind a backslash; tab, carriage return, line feed and NUL as \t \r \n \0;
// other characters that do not print (controls, separators other than the space, format
// characters, private use, noncharacters) and combining marks as \u{hex}.
std::string found_string_text(std::string_view text);

}  // namespace kiv
