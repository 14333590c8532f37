/*
 * Trims text by Unicode white space and parses whole strings into 64-bit integers and doubles. The
 * white space functions walk the text one character at a time through decode_utf8, and trimming
 * returns a view into the caller's buffer, which must outlive it. The parsers answer nullopt as
 * soon as a character falls outside their grammar. They take spaces as errors, so a caller that
 * allows them trims first.
 */
#include "base/value/text_grammar.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/value/utf8.hpp"

namespace kiv {
namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 to U+200A is an unbroken run of spaces; U+200B, the zero-width space, lacks the
      // property and stays out.
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, len] = decode_utf8(text, begin);
    // A malformed byte decodes as U+FFFD, which is not white space, so trimming stops there and
    // keeps it.
    if (!is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [c, len] = decode_utf8(text, start);
    // The character must end exactly at `end`. For the bytes 20 80 the step back lands on the
    // space, whose length 1 leaves the stray 80 uncovered, so nothing is cut.
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool contains_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    auto [c, len] = decode_utf8(text, pos);
    if (is_white_space(c)) return true;
    pos += len;
  }
  return false;
}

std::optional<std::int64_t> parse_i64_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  // 2^63, the magnitude of the smallest signed value and one more than the largest.
  constexpr std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the sum never wraps. After 922337203685477580 a digit 8
    // passes, since (limit - 8) / 10 is that same number, while a 9 lowers the bound to
    // 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (negative) {
    // 2^63 does not fit a positive int64_t, so this one value cannot be made by negating a cast.
    if (magnitude == limit) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude == limit) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<std::uint64_t> parse_u64_text(std::string_view text) {
  // A "-" is left in place and fails the digit test, so even "-0" is refused.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // The same bound as for signed values: after 1844674407370955161 a digit 5 gives the maximum
    // and a 6 is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<double> parse_float_text(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  // The sign is dropped here: "-nan" and "nan" give the same value.
  if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // Check the grammar and find the decimal magnitude, which decides between overflow
  // and underflow when the value is out of range.
  std::size_t i = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  long significant_int_digits = 0;  // integer digits after leading zeros
  long leading_frac_zeros = 0;      // zeros after the point before the first nonzero digit
  bool seen_nonzero = false;
  while (i < body.size() && is_digit(body[i])) {
    if (body[i] != '0' || seen_nonzero) {
      seen_nonzero = true;
      ++significant_int_digits;
    }
    ++int_digits;
    ++i;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) {
      if (!seen_nonzero) {
        if (body[i] == '0')
          ++leading_frac_zeros;
        else
          seen_nonzero = true;
      }
      ++frac_digits;
      ++i;
    }
  }
  // One side of the point may be empty, so "5." and ".5" pass, but "." and "e5" do not.
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exp_negative = body[i] == '-';
      ++i;
    }
    // Refuses "1e" and "1e+", where from_chars would read the 1 and stop before the exponent.
    if (i >= body.size() || !is_digit(body[i])) return std::nullopt;
    while (i < body.size() && is_digit(body[i])) {
      // Further digits are consumed but no longer counted once the exponent has nine digits, so it
      // stays at most 999999999 and cannot overflow a long.
      if (exponent < 100000000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;

  // from_chars takes neither a leading "+" nor an exponent "+" problem: the body has no sign.
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Places the first nonzero digit relative to the point. "1e400" gives 400 + 1 = 401, so
    // infinity; "0.001e-400" gives -400 - 2 = -402, so zero.
    long magnitude = exponent + (significant_int_digits > 0 ? significant_int_digits : -leading_frac_zeros);
    value = (seen_nonzero && magnitude > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  // The sign goes on last, so "-0" gives -0.0 and a negative overflow gives minus infinity.
  return negative ? -value : value;
}

}  // namespace kiv
