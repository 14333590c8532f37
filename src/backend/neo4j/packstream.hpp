#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kiv::bolt {

struct Value;

struct Null {
  friend bool operator==(Null, Null) { return true; }
};
using Bytes = std::vector<std::uint8_t>;
using List = std::vector<Value>;
// A map keeps the order in which its entries were written or read.
using Map = std::vector<std::pair<std::string, Value>>;

// A tagged structure (node, relationship, temporal and spatial values, messages).
struct Structure {
  std::uint8_t tag = 0;
  std::vector<Value> fields;

  friend bool operator==(const Structure&, const Structure&) = default;
};

// One PackStream value.
struct Value {
  std::variant<Null, bool, std::int64_t, double, std::string, Bytes, List, Map, Structure> v;

  Value() = default;
  template <class T>
    requires std::is_constructible_v<decltype(v), T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Value>)
  Value(T&& t) : v(std::forward<T>(t)) {}  // NOLINT: implicit by design
  Value(const char* s) : v(std::string(s)) {}
  Value(int i) : v(static_cast<std::int64_t>(i)) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v);
  }

  friend bool operator==(const Value&, const Value&) = default;
};

// The first entry of `map` named `key`, or null.
const Value* map_find(const Map& map, std::string_view key);

// Values nested deeper than this (lists, maps and structures inside each other) are
// refused by the decoder, so no reply can exhaust the stack.
inline constexpr std::size_t kMaxPackStreamDepth = 64;

// Appends the encoding of `value` to `out`. Fails with the text of the size that cannot
// be written (a string, map, byte array or list too large for a 32-bit length, or a
// structure of more than 15 fields).
std::expected<void, std::string> pack(const Value& value, std::string& out);

// Decodes exactly one value from `data` (the whole of it). Fails with a description on
// truncated or surplus input, an unknown marker, or nesting deeper than the bound.
std::expected<Value, std::string> unpack(std::string_view data);

}  // namespace kiv::bolt
