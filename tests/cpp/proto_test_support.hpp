#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/message_codec.hpp"

// Byte helpers shared by the tests of the service messages.
namespace kiv::service::testing {

// Bytes from hex pairs separated by spaces: "0A 03 61".
inline std::string hex(std::string_view text) {
  std::string out;
  unsigned value = 0;
  int digits = 0;
  for (char c : text) {
    if (c == ' ') continue;
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    if (++digits == 2) {
      out.push_back(static_cast<char>(value));
      value = 0;
      digits = 0;
    }
  }
  return out;
}

// Hex pairs of bytes, for readable failures.
inline std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

inline std::string varint(std::uint64_t value) {
  std::string out;
  wire::Writer w(out);
  w.varint(value);
  return out;
}

inline std::string key(std::uint32_t number, wire::WireType type) {
  return varint((std::uint64_t{number} << 3) | static_cast<std::uint64_t>(type));
}

// A length-delimited record: key, length and the bytes.
inline std::string record(std::uint32_t number, std::string_view inner) {
  return key(number, wire::WireType::LengthDelimited) + varint(inner.size()) + std::string(inner);
}

// A varint record.
inline std::string varint_record(std::uint32_t number, std::uint64_t value) {
  return key(number, wire::WireType::Varint) + varint(value);
}

template <class M>
std::string encoded_hex(const M& message) {
  return to_hex(wire::encode(message));
}

// The display text of the decode failure, or "<ok>".
template <class M>
std::string decode_error_text(std::string_view bytes) {
  auto decoded = wire::decode<M>(bytes);
  return decoded ? std::string("<ok>") : decoded.error().display();
}

}  // namespace kiv::service::testing
