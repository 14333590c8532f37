#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "wire/wire_type.hpp"

namespace kiv::service::wire {

// Bytes taken by the varint of a value: 1 to 10.
constexpr std::size_t varint_length(std::uint64_t value) {
  // Seven payload bits per byte; 0 still takes one byte.
  return static_cast<std::size_t>((std::bit_width(value | 1) + 6) / 7);
}

// Bytes taken by the key of a field number (two from field 16 up).
constexpr std::size_t key_length(std::uint32_t number) { return varint_length(std::uint64_t{number} << 3); }

// Appends the wire form of a message to a byte string whose room the caller reserved.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void varint(std::uint64_t value) {
    while (value >= 0x80) {
      out_.push_back(static_cast<char>(static_cast<std::uint8_t>(value) | 0x80));
      value >>= 7;
    }
    out_.push_back(static_cast<char>(value));
  }

  void key(std::uint32_t number, WireType type) {
    varint((std::uint64_t{number} << 3) | static_cast<std::uint64_t>(type));
  }

  // Eight bytes, little-endian.
  void fixed64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i))));
  }

  void raw(std::string_view bytes) { out_.append(bytes); }

 private:
  std::string& out_;
};

}  // namespace kiv::service::wire
