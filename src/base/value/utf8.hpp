#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace kiv {

// Length of the well-formed UTF-8 sequence that starts at `pos` (1 to 4), or 0 when the
// bytes there are malformed: overlong forms, surrogates and code points above U+10FFFF
// are malformed too.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);

// Decodes the character that starts at `pos`: its code point and byte length. A malformed
// sequence decodes as U+FFFD of length 1.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view bytes, std::size_t pos);

// Whether all of the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 encoding of a code point (at most U+10FFFF, not a surrogate).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace kiv
