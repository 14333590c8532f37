#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/value/graph_value.hpp"

namespace kiv {

// The ordered key of one property value in the node property indexes.
//
// Kinds, in their order: Null, Bool, Int (every integer within the signed 64-bit
// range), UInt (a non-negative integer above it), Float (the number's bit pattern) and
// String. Keys order first by kind, then by payload; a Float orders by its bits as an
// unsigned integer, so the integer 1 and the float 1.0, and 0.0 and -0.0, are all
// different keys; strings order by their bytes taken as unsigned. Arrays and objects
// have no key and are not indexed.
//
// A key is 16 bytes, so that the B-tree nodes of the indexes hold many of them: a
// scalar's payload is one word, a string of up to 8 bytes sits in that word, and a
// longer one lives in its own buffer. A key made by `view` borrows a longer string from
// the value instead of copying it; it serves lookups while the value lives, and every
// copy of it owns its bytes.
class ValueKey {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String };

  // The key of a value, or none for an array or an object.
  static std::optional<ValueKey> of(const GraphValue& value) {
    auto key = view(value);
    if (key) key->own();
    return key;
  }
  // The same key, borrowing the value's string bytes.
  static std::optional<ValueKey> view(const GraphValue& value);

  ValueKey(const ValueKey& other) : word_(other.word_), size_(other.size_), kind_(other.kind_), borrowed_(false) {
    if (other.on_heap()) copy_in(other.heap_, other.size_);
  }
  ValueKey(ValueKey&& other) noexcept
      : word_(other.word_), size_(other.size_), kind_(other.kind_), borrowed_(other.borrowed_) {
    other.kind_ = static_cast<std::uint64_t>(Kind::Null);
    other.size_ = 0;
  }
  ValueKey& operator=(const ValueKey& other) {
    if (this != &other) *this = ValueKey(other);
    return *this;
  }
  ValueKey& operator=(ValueKey&& other) noexcept {
    if (this != &other) {
      release();
      word_ = other.word_;
      size_ = other.size_;
      kind_ = other.kind_;
      borrowed_ = other.borrowed_;
      other.kind_ = static_cast<std::uint64_t>(Kind::Null);
      other.size_ = 0;
    }
    return *this;
  }
  ~ValueKey() { release(); }

  Kind kind() const { return static_cast<Kind>(kind_); }
  // The bytes of a String key.
  std::string_view text() const {
    return {on_heap() ? heap_ : inline_, static_cast<std::size_t>(size_)};
  }

  friend bool operator==(const ValueKey& a, const ValueKey& b) { return (a <=> b) == 0; }
  // Inline: the property indexes compare keys on every step of every seek and write.
  friend std::strong_ordering operator<=>(const ValueKey& a, const ValueKey& b) {
    if (a.kind_ != b.kind_) return a.kind() <=> b.kind();
    switch (a.kind()) {
      case Kind::Null:
        return std::strong_ordering::equal;
      case Kind::Int:
        return static_cast<std::int64_t>(a.word_) <=> static_cast<std::int64_t>(b.word_);
      case Kind::String:
        return compare_strings(a, b);
      default:
        return a.word_ <=> b.word_;
    }
  }

 private:
  static constexpr std::uint64_t kInlineBytes = sizeof(std::uint64_t);

  ValueKey(Kind kind, std::uint64_t word) : word_(word), size_(0), kind_(static_cast<std::uint64_t>(kind)), borrowed_(false) {}
  explicit ValueKey(std::string_view borrowed)
      : word_(0), size_(borrowed.size()), kind_(static_cast<std::uint64_t>(Kind::String)), borrowed_(false) {
    if (borrowed.size() <= kInlineBytes) {
      if (!borrowed.empty()) std::memcpy(inline_, borrowed.data(), borrowed.size());
    } else {
      heap_ = const_cast<char*>(borrowed.data());
      borrowed_ = true;
    }
  }

  // The first eight bytes of the string, zero-padded, as a number that orders as the
  // bytes do (unsigned, first byte most significant).
  std::uint64_t leading_word() const {
    std::uint64_t w = word_;
    if (on_heap()) std::memcpy(&w, heap_, sizeof w);
    if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
    return w;
  }
  // Byte order. Most strings differ within their first eight bytes, which compare as one
  // number. Equal leading words with a string of at most eight bytes mean that string
  // is a prefix of the other (the padding matched real bytes), so the length decides;
  // otherwise the bytes after the eighth decide, then the length.
  static std::strong_ordering compare_strings(const ValueKey& a, const ValueKey& b) {
    const std::uint64_t x = a.leading_word();
    const std::uint64_t y = b.leading_word();
    if (x != y) return x <=> y;
    if (a.size_ > kInlineBytes && b.size_ > kInlineBytes) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(a.size_, b.size_)) - kInlineBytes;
      const int c = std::memcmp(a.heap_ + kInlineBytes, b.heap_ + kInlineBytes, n);
      if (c != 0) return c <=> 0;
    }
    return static_cast<std::uint64_t>(a.size_) <=> static_cast<std::uint64_t>(b.size_);
  }

  bool on_heap() const { return kind() == Kind::String && size_ > kInlineBytes; }
  void copy_in(const char* bytes, std::uint64_t size) {
    heap_ = new char[size];
    std::memcpy(heap_, bytes, size);
  }
  // Gives a borrowing key its own copy of the bytes.
  void own() {
    if (borrowed_) {
      copy_in(heap_, size_);
      borrowed_ = false;
    }
  }
  void release() {
    if (on_heap() && !borrowed_) delete[] heap_;
  }

  union {
    std::uint64_t word_;
    char inline_[kInlineBytes];
    char* heap_;
  };
  std::uint64_t size_ : 55;
  std::uint64_t kind_ : 8;
  std::uint64_t borrowed_ : 1;
};

static_assert(sizeof(ValueKey) == 16);

}  // namespace kiv
