/*
 * Builds the texts of JSON read errors from small pieces. The message functions join a found text
 * with an expectation text and put names between backquotes, while the found texts describe a
 * value by its type and, for scalars, its content. String content passes through an escaping step
 * based on a table of character ranges, so that a message stays on one line and its odd characters
 * can be seen. No state is shared between calls.
 */
#include "base/json/json_read_error.hpp"

#include "base/value/float_text.hpp"
#include "base/value/utf8.hpp"

namespace kiv {
namespace {

std::string backquoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('`');
  out += text;
  out.push_back('`');
  return out;
}

// Characters that the debug form writes as \u{hex}: those that do not print and the
// combining marks, which would otherwise attach to the character before them.
bool needs_unicode_escape(char32_t c) {
  struct Range {
    char32_t first, last;
  };
  // Both ends of a range belong to it, so a single character is written twice, as in {0x00AD,
  // 0x00AD}. The order of the ranges does not matter, since the search tries them in turn.
  static constexpr Range ranges[] = {
      {0x0000, 0x001F},    {0x007F, 0x009F},  // controls
      {0x00A0, 0x00A0},    {0x00AD, 0x00AD},  // no-break space, soft hyphen
      {0x0300, 0x036F},    {0x0483, 0x0489},  // combining marks
      {0x0600, 0x0605},    {0x061C, 0x061C},   {0x06DD, 0x06DD},
      {0x070F, 0x070F},    {0x0890, 0x0891},   {0x08E2, 0x08E2},
      {0x1680, 0x1680},    {0x180E, 0x180E},   {0x1AB0, 0x1AFF},
      {0x1DC0, 0x1DFF},                                           // combining marks
      {0x2000, 0x200F},                                           // spaces, zero-width and direction marks
      {0x2028, 0x202F},                                           // separators, embedding controls, narrow space
      {0x205F, 0x2064},    {0x2066, 0x206F},   {0x20D0, 0x20F0},  // combining marks for symbols
      {0x3000, 0x3000},    {0xD800, 0xF8FF},                      // surrogates and private use
      {0xFDD0, 0xFDEF},                                           // noncharacters
      {0xFE00, 0xFE0F},    {0xFE20, 0xFE2F},                      // variation selectors, half marks
      {0xFEFF, 0xFEFF},    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD},  {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A},  {0xE0000, 0xE0FFF},  // tags and variation selectors supplement
      {0xF0000, 0x10FFFF},                      // private use planes
  };
  // The mask drops the plane bits and the lowest bit, so one comparison covers both characters:
  // 0x1FFFE and 0x1FFFF each give 0xFFFE.
  if ((c & 0xFFFE) == 0xFFFE) return true;  // U+xFFFE and U+xFFFF of every plane
  for (const auto& r : ranges)
    if (c >= r.first && c <= r.last) return true;
  return false;
}

}  // namespace

std::string JsonReadError::display() const {
  if (!position) return message;
  return message + " at line " + std::to_string(position->line) + " column " + std::to_string(position->column);
}

std::string missing_field_message(std::string_view field) { return "missing field " + backquoted(field); }

std::string duplicate_field_message(std::string_view field) { return "duplicate field " + backquoted(field); }

std::string invalid_length_message(std::size_t count, std::string_view expected) {
  std::string out = "invalid length " + std::to_string(count) + ", expected ";
  out += expected;
  return out;
}

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

// The wording follows the number of names. One name reads "expected `A`", two are joined by "or",
// and from three on the list is separated by commas alone. Without names the text says so instead
// of ending in an empty list.
std::string unknown_variant_message(std::string_view variant, std::span<const std::string_view> names) {
  std::string out = "unknown variant " + backquoted(variant) + ", ";
  switch (names.size()) {
    case 0:
      out += "there are no variants";
      break;
    case 1:
      out += "expected " + backquoted(names[0]);
      break;
    case 2:
      out += "expected " + backquoted(names[0]) + " or " + backquoted(names[1]);
      break;
    default:
      out += "expected one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += backquoted(names[i]);
      }
  }
  return out;
}

std::string array_form_expectation(std::string_view expecting, std::size_t field_count) {
  std::string out(expecting);
  // Only a count of exactly one is singular; zero gives "with 0 elements".
  out += " with " + std::to_string(field_count) + (field_count == 1 ? " element" : " elements");
  return out;
}

std::string found_integer_text(std::int64_t value) { return "integer " + backquoted(std::to_string(value)); }

std::string found_unsigned_text(std::uint64_t value) { return "integer " + backquoted(std::to_string(value)); }

std::string found_float_text(double value) { return "floating point " + backquoted(json_float_text(value)); }

std::string found_string_text(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "string \"";
  out.reserve(text.size() + 10);
  for (std::size_t pos = 0; pos < text.size();) {
    // One character is taken per turn, and pos moves on by the bytes it used. The length is kept
    // because the default case copies the original bytes.
    auto [c, len] = decode_utf8(text, pos);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (needs_unicode_escape(c)) {
          char digits[8];
          int n = 0;
          do {
            digits[n++] = hex[c & 0xF];
            c >>= 4;
          } while (c != 0);
          out += "\\u{";
          while (n > 0) out.push_back(digits[--n]);
          out.push_back('}');
        } else if (c == 0xFFFD && len == 1) {
          // A genuine U+FFFD takes three bytes in UTF-8, so a length of one marks a byte that did
          // not decode. The replacement character is written in its place, since copying the raw
          // byte would make the message invalid UTF-8.
          out += "\xEF\xBF\xBD";
        } else {
          out.append(text, pos, len);
        }
    }
    pos += len;
  }
  out.push_back('"');
  return out;
}

// Signed and unsigned integers share one wording, so the message does not show how the number was
// stored. Arrays and objects are named without their content, and whatever passes all the tests is
// an object.
std::string found_text(const GraphValue& value) {
  if (value.is_null()) return "null";
  if (value.is_bool()) return value.as_bool() ? "boolean `true`" : "boolean `false`";
  if (value.is_u64()) return found_unsigned_text(value.as_u64());
  if (value.is_i64()) return found_integer_text(value.as_i64());
  if (value.is_f64()) return found_float_text(value.as_f64());
  if (value.is_string()) return found_string_text(value.as_string());
  if (value.is_array()) return "sequence";
  return "map";
}

}  // namespace kiv
