/*
 * Tests the value's type in turn and builds the matching ordered key, borrowing long strings;
 * arrays and objects get none.
 */
#include "backend/inmemory/value_key.hpp"

#include <bit>
#include <limits>

namespace kiv {

std::optional<ValueKey> ValueKey::view(const GraphValue& value) {
  if (value.is_null()) return ValueKey(Kind::Null, 0);
  if (value.is_bool()) return ValueKey(Kind::Bool, value.as_bool() ? 1 : 0);
  if (value.is_i64()) return ValueKey(Kind::Int, static_cast<std::uint64_t>(value.as_i64()));
  if (value.is_u64()) {
    const std::uint64_t u = value.as_u64();
    // An unsigned 5 thus shares its Int key with a signed 5, while 2^63 becomes UInt.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return ValueKey(Kind::Int, u);
    return ValueKey(Kind::UInt, u);
  }
  if (value.is_f64()) return ValueKey(Kind::Float, std::bit_cast<std::uint64_t>(value.as_f64()));
  if (value.is_string()) return ValueKey(std::string_view(value.as_string()));
  return std::nullopt;
}

}  // namespace kiv
