#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "runtime/ops/graph_value.hpp"

namespace kiv {

// The ordered key of one property value in the node property indexes.
//
// Variants, in their order: Null, Bool, Int (every integer within the signed 64-bit
// range), UInt (a non-negative integer above it), Float (the number's bit pattern) and
// String. Keys order first by variant, then by payload; a Float orders by its bits as
// an unsigned integer, so the integer 1 and the float 1.0, and 0.0 and -0.0, are all
// different keys. Arrays and objects have no key and are not indexed.
class ValueKey {
 public:
  struct NullKey {
    friend auto operator<=>(NullKey, NullKey) = default;
  };
  struct FloatBits {
    std::uint64_t bits = 0;
    friend auto operator<=>(FloatBits, FloatBits) = default;
  };
  using Storage = std::variant<NullKey, bool, std::int64_t, std::uint64_t, FloatBits, std::string>;

  // The key of a value, or none for an array or an object.
  static std::optional<ValueKey> of(const GraphValue& value);

  const Storage& storage() const { return v_; }

  friend bool operator==(const ValueKey&, const ValueKey&) = default;
  // Inline: the property indexes compare keys on every step of every seek and write.
  friend std::strong_ordering operator<=>(const ValueKey& a, const ValueKey& b) {
    if (a.v_.index() != b.v_.index()) return a.v_.index() <=> b.v_.index();
    if (const auto* x = std::get_if<std::string>(&a.v_)) {
      // Byte order: compare as unsigned characters.
      const int c = x->compare(*std::get_if<std::string>(&b.v_));
      return c < 0 ? std::strong_ordering::less : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
    }
    if (const auto* x = std::get_if<std::int64_t>(&a.v_)) return *x <=> *std::get_if<std::int64_t>(&b.v_);
    return a.v_ <=> b.v_;
  }

 private:
  explicit ValueKey(Storage v) : v_(std::move(v)) {}
  Storage v_;
};

}  // namespace kiv
