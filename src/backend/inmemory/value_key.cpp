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

std::strong_ordering operator<=>(const ValueKey& a, const ValueKey& b) {
  if (a.v_.index() != b.v_.index()) return a.v_.index() <=> b.v_.index();
  return std::visit(
      [&b](const auto& x) -> std::strong_ordering {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.v_);
        if constexpr (std::is_same_v<T, std::string>) {
          // Byte order: compare as unsigned characters.
          const int c = x.compare(y);
          return c < 0 ? std::strong_ordering::less
                       : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
        } else {
          return x <=> y;
        }
      },
      a.v_);
}

}  // namespace kiv
