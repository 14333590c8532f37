/*
 * Decodes protobuf primitives by moving one cursor toward a fixed end: keys and length prefixes go
 * through the varint reader, and each failure is returned as a decode error instead of thrown.
 */
#include "wire/wire_reader.hpp"

#include <limits>
#include <string>

namespace kiv::service::wire {

DecodeResult<std::uint64_t> Reader::varint_slow() {
  std::uint64_t value = 0;
  // The ten-byte cap keeps the shift at 63 or less. Low groups come first: AC 02 gives 44 + (2 <<
  // 7) = 300.
  for (int i = 0; i < 10 && pos_ != end_; ++i) {
    const std::uint8_t byte = *pos_++;
    value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
    if (byte < 0x80) return value;
  }
  return decode_failure("invalid varint");
}

DecodeResult<Key> Reader::key() {
  auto raw = varint();
  if (!raw) return std::unexpected(std::move(raw.error()));
  // Checked before the casts, so the field number fits in 29 bits and narrowing loses nothing.
  if (*raw > std::numeric_limits<std::uint32_t>::max()) {
    return decode_failure("invalid key value: " + std::to_string(*raw));
  }
  const auto type = static_cast<unsigned>(*raw & 7);
  if (type > 5) return decode_failure("invalid wire type value: " + std::to_string(type));
  const auto number = static_cast<std::uint32_t>(*raw >> 3);
  if (number == 0) return decode_failure("invalid tag value: 0");
  return Key{number, static_cast<WireType>(type)};
}

DecodeResult<std::uint64_t> Reader::fixed64() {
  if (remaining() < 8) return decode_failure("buffer underflow");
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t{pos_[i]} << (8 * i);
  pos_ += 8;
  return value;
}

DecodeResult<std::string_view> Reader::length_delimited() {
  auto length = varint();
  if (!length) return std::unexpected(std::move(length.error()));
  // Compared before the cursor moves, so it never passes the end. The returned view points into
  // the input buffer and copies nothing.
  if (*length > remaining()) return decode_failure("buffer underflow");
  std::string_view bytes(reinterpret_cast<const char*>(pos_), static_cast<std::size_t>(*length));
  pos_ += *length;
  return bytes;
}

DecodeStatus Reader::advance(std::uint64_t count) {
  if (count > remaining()) return decode_failure("buffer underflow");
  pos_ += count;
  return {};
}

}  // namespace kiv::service::wire
