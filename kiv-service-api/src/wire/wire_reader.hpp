#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "wire/decode_error.hpp"
#include "wire/wire_type.hpp"

namespace kiv::service::wire {

// Reads the wire form of a reply from front to back. Nested messages are not read from a
// slice of their own: they read on in the same buffer and check afterwards that they stopped
// exactly at the end their length prefix gave.
class Reader {
 public:
  explicit Reader(std::string_view bytes)
      : pos_(reinterpret_cast<const std::uint8_t*>(bytes.data())), end_(pos_ + bytes.size()) {}

  std::size_t remaining() const { return static_cast<std::size_t>(end_ - pos_); }
  bool empty() const { return pos_ == end_; }

  // A varint of at most ten bytes; bits beyond the 64th are dropped. Fails with "invalid
  // varint" when it runs longer or past the end of the data.
  DecodeResult<std::uint64_t> varint() {
    if (pos_ != end_ && *pos_ < 0x80) return *pos_++;
    return varint_slow();
  }

  // A field key: checks its range, its wire type and its field number.
  DecodeResult<Key> key();

  // Eight bytes, little-endian.
  DecodeResult<std::uint64_t> fixed64();

  // A length prefix and that many bytes.
  DecodeResult<std::string_view> length_delimited();

  // Skips `count` bytes; fails with "buffer underflow" when fewer remain.
  DecodeStatus advance(std::uint64_t count);

 private:
  DecodeResult<std::uint64_t> varint_slow();

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
};

}  // namespace kiv::service::wire
