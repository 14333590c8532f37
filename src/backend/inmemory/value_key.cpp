#include "backend/inmemory/value_key.hpp"

#include <bit>
#include <limits>

namespace kiv {

std::optional<ValueKey> ValueKey::of(const GraphValue& value) {
  if (value.is_null()) return ValueKey(Storage(std::in_place_type<NullKey>));
  if (value.is_bool()) return ValueKey(Storage(std::in_place_type<bool>, value.as_bool()));
  if (value.is_i64()) return ValueKey(Storage(std::in_place_type<std::int64_t>, value.as_i64()));
  if (value.is_u64()) {
    const std::uint64_t u = value.as_u64();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return ValueKey(Storage(std::in_place_type<std::int64_t>, static_cast<std::int64_t>(u)));
    }
    return ValueKey(Storage(std::in_place_type<std::uint64_t>, u));
  }
  if (value.is_f64()) {
    return ValueKey(Storage(std::in_place_type<FloatBits>, FloatBits{std::bit_cast<std::uint64_t>(value.as_f64())}));
  }
  if (value.is_string()) return ValueKey(Storage(std::in_place_type<std::string>, value.as_string()));
  return std::nullopt;
}

}  // namespace kiv
