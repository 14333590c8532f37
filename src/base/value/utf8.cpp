/*
 * Checks, decodes and encodes UTF-8. The rules for well-formed bytes live in utf8_sequence_length
 * alone; validation and decoding both call it, so they agree on what is malformed. Encoding checks
 * nothing and relies on its caller for a valid code point.
 */
#include "base/value/utf8.hpp"

namespace kiv {

std::size_t utf8_sequence_length(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) -> unsigned {
    // Past the end a byte reads as 0, which is no continuation byte, so a sequence cut short fails
    // without bounds checks of its own.
    return pos + i < s.size() ? static_cast<unsigned char>(s[pos + i]) : 0u;
  };
  auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
    unsigned b = byte(i);
    return b >= lo && b <= hi;
  };
  const unsigned b0 = byte(0);
  if (pos >= s.size()) return 0;
  if (b0 < 0x80) return 1;
  // C0 and C1 could only start overlong forms of ASCII, so they fall through to the final 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  // A second byte below A0 would encode something under U+0800, an overlong form.
  if (b0 == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  // A second byte above 9F would encode a surrogate, U+D800 to U+DFFF.
  if (b0 == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (b0 == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b0 >= 0xF1 && b0 <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  // A second byte above 8F would go beyond U+10FFFF.
  if (b0 == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    std::size_t len = utf8_sequence_length(bytes, pos);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::pair<char32_t, std::size_t> decode_utf8(std::string_view bytes, std::size_t pos) {
  const std::size_t len = utf8_sequence_length(bytes, pos);
  // Length 1 rather than 0 keeps loops that advance by the length moving.
  if (len == 0) return {0xFFFD, 1};
  auto b = static_cast<unsigned char>(bytes[pos]);
  if (len == 1) return {b, 1};
  // Keeps the payload bits of the lead byte: for E2 82 AC the mask is 0F, and c goes 2, 82, 20AC.
  char32_t c = b & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(bytes[pos + i]) & 0x3F);
  return {c, len};
}

}  // namespace kiv
