#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kiv {

// Why a binary input was refused: "unexpected end of input", "invalid UTF-8 in string",
// "invalid value: integer `<n>`, expected <what>".
struct BinaryDecodeError {
  std::string message;

  friend bool operator==(const BinaryDecodeError&, const BinaryDecodeError&) = default;
};

template <class T>
using BinaryResult = std::expected<T, BinaryDecodeError>;
using BinaryStatus = std::expected<void, BinaryDecodeError>;

// Writes the positional binary layout: little-endian fixed-width integers, texts and
// byte strings as a u64 byte count and the bytes, booleans as one byte 0 or 1.
// A measuring writer only counts the bytes, so that a first pass can fix the exact size
// and the second pass writes into a buffer that never grows.
class BinaryWriter {
 public:
  // Counts bytes without keeping them.
  static BinaryWriter measuring();
  // Writes into a buffer with room for `capacity` bytes reserved.
  explicit BinaryWriter(std::size_t capacity = 0);

  void u8(std::uint8_t v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void boolean(bool v);
  // A count of list or map entries.
  void count(std::size_t n) { u64(n); }
  void text(std::string_view s);   // u64 length + UTF-8 bytes
  void bytes(std::string_view b);  // u64 length + bytes

  // Bytes written (or counted) so far.
  std::size_t size() const { return size_; }
  std::string take() { return std::move(out_); }

 private:
  void put(const void* data, std::size_t n);

  bool measuring_ = false;
  std::size_t size_ = 0;
  std::string out_;
};

// Reads the layout of BinaryWriter from the front of a byte string; bytes after the last
// item read are left alone.
class BinaryReader {
 public:
  // Room reserved ahead for a list read from the input: at most this many bytes, so a
  // count taken from the input never reserves memory the input cannot fill.
  static constexpr std::size_t kReserveLimit = std::size_t{1} << 20;

  // The reader keeps a view of the input, which must outlive it.
  explicit BinaryReader(std::string_view input) : input_(input) {}
  // A temporary string would be gone before the first read.
  explicit BinaryReader(std::string&&) = delete;

  BinaryResult<std::uint8_t> u8();
  BinaryResult<std::uint32_t> u32();
  BinaryResult<std::uint64_t> u64();
  BinaryResult<std::int64_t> i64();
  // One byte, 0 or 1.
  BinaryResult<bool> boolean();
  BinaryResult<std::uint64_t> count() { return u64(); }
  // A length larger than what remains fails before anything is reserved; the bytes must
  // be valid UTF-8.
  BinaryResult<std::string> text();
  BinaryResult<std::string> bytes();

  std::size_t remaining() const { return input_.size() - pos_; }
  std::size_t offset() const { return pos_; }

  // How many of `count` elements of `element_size` bytes to reserve ahead.
  static std::size_t reserve_ahead(std::uint64_t count, std::size_t element_size);

 private:
  BinaryStatus need(std::size_t n) const;

  std::string_view input_;
  std::size_t pos_ = 0;
};

// "invalid value: integer `<n>`, expected variant index 0 <= i < <count>"
BinaryDecodeError invalid_variant_index(std::uint32_t index, std::uint32_t count);

}  // namespace kiv
