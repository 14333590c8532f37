#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kiv {

// Removes leading and trailing characters with the Unicode White_Space property.
std::string_view trim_white_space(std::string_view text);

// Whether the text holds at least one character with the Unicode White_Space property.
bool contains_white_space(std::string_view text);

// An optional single "+" or "-", then one or more ASCII digits (leading zeros allowed),
// within the signed 64-bit range; nothing is trimmed.
std::optional<std::int64_t> parse_i64_text(std::string_view text);

// An optional "+", then one or more ASCII digits, within the unsigned 64-bit range.
std::optional<std::uint64_t> parse_u64_text(std::string_view text);

// An optional sign, then INF, INFINITY or NAN in any case, or a decimal number with an
// optional fraction and exponent. Rounds to nearest; too large gives an infinity, too
// small gives zero or a subnormal. Nothing is trimmed.
std::optional<double> parse_float_text(std::string_view text);

}  // namespace kiv
