#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace kiv::service::wire {

// One entry of a message's field table: the field number, the field's name in the schema and
// the member that holds it. The member's type says how the field is written and read:
//   std::string, bool, std::int64_t, std::uint64_t, std::uint32_t, an enum (int32)
//                                  a plain field: not written at its default
//   std::optional<scalar>          an optional field: written whenever it is set
//   std::optional<message>         a message field: written whenever it is set
//   std::vector<std::string or message>
//                                  a repeated field: one record per element, never packed
//   std::variant<std::monostate, cases...>
//                                  a oneof: case i (counted from 1) is field number + i - 1,
//                                  and the entry's name is the oneof's name
template <class M, class T>
struct Field {
  std::uint32_t number;
  std::string_view name;
  T M::* member;
};

template <class M, class T>
constexpr Field<M, T> field(std::uint32_t number, std::string_view name, T M::* member) {
  return {number, name, member};
}

// A message type: its schema name and its field table, a tuple of Field entries in ascending
// order of field number.
template <class T>
concept Message = requires {
  { T::kName } -> std::convertible_to<std::string_view>;
  T::field_table();
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsRepeated : std::false_type {};
template <class T>
struct IsRepeated<std::vector<T>> : std::true_type {};

template <class T>
struct IsOneof : std::false_type {};
template <class... Cases>
struct IsOneof<std::variant<std::monostate, Cases...>> : std::true_type {};

// The field numbers that an entry covers: one, or one per case of a oneof.
template <class M, class T>
constexpr bool covers(const Field<M, T>& f, std::uint32_t number) {
  if constexpr (IsOneof<T>::value) {
    return number >= f.number && number - f.number < std::variant_size_v<T> - 1;
  } else {
    return number == f.number;
  }
}

}  // namespace kiv::service::wire
