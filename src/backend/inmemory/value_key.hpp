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
  friend std::strong_ordering operator<=>(const ValueKey& a, const ValueKey& b);

 private:
  explicit ValueKey(Storage v) : v_(std::move(v)) {}
  Storage v_;
};

}  // namespace kiv
