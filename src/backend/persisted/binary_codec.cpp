/*
 * Turns values into a flat byte string and back. Every write ends in put, which either appends or
 * only counts; every read checks the remaining input before it moves the position, and reports
 * failure as a value. The bytes carry no type tags, so a reader must make its calls in the same
 * order as the writer did.
 */
#include "backend/persisted/binary_codec.hpp"

#include <algorithm>

#include "base/value/utf8.hpp"

namespace kiv {
namespace {

constexpr const char* kEndOfInput = "unexpected end of input";

template <class T>
T load_le(const char* p) {
  T v = 0;
  // The cast through unsigned char stops a byte of 0x80 or more from sign-extending into the
  // higher bits. Bytes 2C 01 00 00 give 0x2C + (0x01 << 8) = 300 on a host of either byte order.
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<unsigned char>(p[i])) << (8 * i);
  return v;
}

template <class T>
void store_le(char* p, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

BinaryDecodeError invalid_variant_index(std::uint32_t index, std::uint32_t count) {
  return {"invalid value: integer `" + std::to_string(index) + "`, expected variant index 0 <= i < " +
          std::to_string(count)};
}

BinaryWriter BinaryWriter::measuring() {
  BinaryWriter w;
  w.measuring_ = true;
  return w;
}

BinaryWriter::BinaryWriter(std::size_t capacity) { out_.reserve(capacity); }

void BinaryWriter::put(const void* data, std::size_t n) {
  // Counted in both modes, so a measuring pass and a real pass over the same values report the
  // same size.
  size_ += n;
  if (!measuring_) out_.append(static_cast<const char*>(data), n);
}

void BinaryWriter::u8(std::uint8_t v) { put(&v, 1); }

void BinaryWriter::u32(std::uint32_t v) {
  char b[4];
  store_le(b, v);
  put(b, 4);
}

void BinaryWriter::u64(std::uint64_t v) {
  char b[8];
  store_le(b, v);
  put(b, 8);
}

void BinaryWriter::i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }

void BinaryWriter::boolean(bool v) { u8(v ? 1 : 0); }

void BinaryWriter::text(std::string_view s) { bytes(s); }

void BinaryWriter::bytes(std::string_view b) {
  u64(b.size());
  put(b.data(), b.size());
}

BinaryStatus BinaryReader::need(std::size_t n) const {
  if (remaining() < n) return std::unexpected(BinaryDecodeError{kEndOfInput});
  return {};
}

BinaryResult<std::uint8_t> BinaryReader::u8() {
  if (auto s = need(1); !s) return std::unexpected(s.error());
  return static_cast<std::uint8_t>(input_[pos_++]);
}

BinaryResult<std::uint32_t> BinaryReader::u32() {
  if (auto s = need(4); !s) return std::unexpected(s.error());
  auto v = load_le<std::uint32_t>(input_.data() + pos_);
  pos_ += 4;
  return v;
}

BinaryResult<std::uint64_t> BinaryReader::u64() {
  if (auto s = need(8); !s) return std::unexpected(s.error());
  auto v = load_le<std::uint64_t>(input_.data() + pos_);
  pos_ += 8;
  return v;
}

BinaryResult<std::int64_t> BinaryReader::i64() {
  auto v = u64();
  if (!v) return std::unexpected(v.error());
  return static_cast<std::int64_t>(*v);
}

BinaryResult<bool> BinaryReader::boolean() {
  auto b = u8();
  if (!b) return std::unexpected(b.error());
  if (*b > 1)
    return std::unexpected(
        BinaryDecodeError{"invalid value: integer `" + std::to_string(*b) + "`, expected a boolean"});
  return *b == 1;
}

BinaryResult<std::string> BinaryReader::bytes() {
  auto len = u64();
  if (!len) return std::unexpected(len.error());
  // Compared as 64-bit before the narrowing cast, and without adding to pos_, so a huge length
  // cannot wrap around. On this failure the eight length bytes stay consumed.
  if (*len > remaining()) return std::unexpected(BinaryDecodeError{kEndOfInput});
  std::string out(input_.substr(pos_, static_cast<std::size_t>(*len)));
  pos_ += static_cast<std::size_t>(*len);
  return out;
}

BinaryResult<std::string> BinaryReader::text() {
  auto s = bytes();
  // The position is already past the string when the UTF-8 check fails.
  if (s && !is_valid_utf8(*s)) return std::unexpected(BinaryDecodeError{"invalid UTF-8 in string"});
  return s;
}

std::size_t BinaryReader::reserve_ahead(std::uint64_t count, std::size_t element_size) {
  // An element size of 0 counts as 1 to avoid dividing by zero. With 16-byte elements the limit is
  // 1048576 / 16 = 65536, so a count of 1000000 reserves 65536 and a count of 10 reserves 10.
  const std::size_t limit = kReserveLimit / std::max<std::size_t>(element_size, 1);
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, limit));
}

}  // namespace kiv
