#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "wire/decode_error.hpp"
#include "wire/message_fields.hpp"
#include "wire/scalar_codec.hpp"
#include "wire/wire_reader.hpp"
#include "wire/wire_writer.hpp"

// Writes and reads any message from its field table (message_fields.hpp).
//
// Writing: fields in ascending order of number; a plain field at its default is left out; an
// optional field, a set message field and the set case of a oneof are always written; a
// nested message is its key, the varint of its length and its fields.
//
// Reading: every field number of the table must come with its wire type; other numbers are
// skipped by their wire type. A field read again takes the later value (scalars), merges
// (messages and the oneof case that is already set) or appends (repeated fields); another case
// of a oneof is read into a fresh value that then replaces the set case. The reply is read with
// a depth budget of 100, one less for each nested message; reading a nested message or skipping
// a field where the budget is 0 fails. The first failure ends reading; each enclosing known
// field adds its path entry as the failure passes out.
namespace kiv::service::wire {

inline constexpr int kRecursionLimit = 100;

template <Message M>
std::size_t encoded_length(const M& message);
template <Message M>
void encode_fields(const M& message, Writer& w);

namespace detail {

template <class T>
std::size_t value_length(const T& value) {
  if constexpr (Message<T>) {
    const std::size_t inner = encoded_length(value);
    return varint_length(inner) + inner;
  } else {
    return ScalarCodec<T>::length(value);
  }
}

template <class T>
void write_value(Writer& w, std::uint32_t number, const T& value) {
  if constexpr (Message<T>) {
    w.key(number, WireType::LengthDelimited);
    w.varint(encoded_length(value));
    encode_fields(value, w);
  } else {
    w.key(number, ScalarCodec<T>::kWireType);
    ScalarCodec<T>::write(w, value);
  }
}

template <class T>
std::size_t field_length(std::uint32_t number, const T& value) {
  if constexpr (IsOneof<T>::value) {
    return std::visit(
        [&]<class C>(const C& alternative) -> std::size_t {
          if constexpr (std::is_same_v<C, std::monostate>) {
            return 0;
          } else {
            const auto case_number = number + static_cast<std::uint32_t>(value.index()) - 1;
            return key_length(case_number) + value_length(alternative);
          }
        },
        value);
  } else if constexpr (IsRepeated<T>::value) {
    std::size_t total = key_length(number) * value.size();
    for (const auto& element : value) total += value_length(element);
    return total;
  } else if constexpr (IsOptional<T>::value) {
    return value ? key_length(number) + value_length(*value) : 0;
  } else {
    return ScalarCodec<T>::is_default(value) ? 0 : key_length(number) + value_length(value);
  }
}

template <class T>
void write_field(Writer& w, std::uint32_t number, const T& value) {
  if constexpr (IsOneof<T>::value) {
    std::visit(
        [&]<class C>(const C& alternative) {
          if constexpr (!std::is_same_v<C, std::monostate>) {
            write_value(w, number + static_cast<std::uint32_t>(value.index()) - 1, alternative);
          }
        },
        value);
  } else if constexpr (IsRepeated<T>::value) {
    for (const auto& element : value) write_value(w, number, element);
  } else if constexpr (IsOptional<T>::value) {
    if (value) write_value(w, number, *value);
  } else {
    if (!ScalarCodec<T>::is_default(value)) write_value(w, number, value);
  }
}

inline std::unexpected<DecodeError> wrong_wire_type(WireType found, WireType expected) {
  std::string text = "invalid wire type: ";
  text.append(wire_type_name(found)).append(" (expected ").append(wire_type_name(expected)).append(")");
  return decode_failure(std::move(text));
}

template <Message M>
DecodeStatus merge_field(M& message, Key key, Reader& r, int budget);

// Skips a field that the message does not define. Groups are skipped up to their matching
// end-group key, each nested field one level deeper, so skipping is bounded like nesting.
inline DecodeStatus skip_field(Key key, Reader& r, int budget) {
  if (budget == 0) return decode_failure("recursion limit reached");
  switch (key.wire_type) {
    case WireType::Varint: {
      auto v = r.varint();
      if (!v) return std::unexpected(std::move(v.error()));
      return {};
    }
    case WireType::SixtyFourBit:
      return r.advance(8);
    case WireType::ThirtyTwoBit:
      return r.advance(4);
    case WireType::LengthDelimited: {
      auto length = r.varint();
      if (!length) return std::unexpected(std::move(length.error()));
      return r.advance(*length);
    }
    case WireType::StartGroup:
      for (;;) {
        auto inner = r.key();
        if (!inner) return std::unexpected(std::move(inner.error()));
        if (inner->wire_type == WireType::EndGroup) {
          if (inner->number != key.number) return decode_failure("unexpected end group tag");
          return {};
        }
        if (auto skipped = skip_field(*inner, r, budget - 1); !skipped) return skipped;
      }
    case WireType::EndGroup:
      return decode_failure("unexpected end group tag");
  }
  return {};
}

// Reads a nested message's length prefix and its fields into `message`. `budget` is the
// enclosing message's.
template <Message M>
DecodeStatus merge_nested(M& message, Reader& r, int budget) {
  if (budget == 0) return decode_failure("recursion limit reached");
  auto length = r.varint();
  if (!length) return std::unexpected(std::move(length.error()));
  if (*length > r.remaining()) return decode_failure("buffer underflow");
  const std::size_t limit = r.remaining() - static_cast<std::size_t>(*length);
  while (r.remaining() > limit) {
    auto key = r.key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (auto merged = merge_field(message, *key, r, budget - 1); !merged) return merged;
  }
  if (r.remaining() != limit) return decode_failure("delimited length exceeded");
  return {};
}

// Reads one value of type T into `value`, merging when T is a message.
template <class T>
DecodeStatus merge_value(T& value, WireType wire_type, Reader& r, int budget) {
  if constexpr (Message<T>) {
    if (wire_type != WireType::LengthDelimited) return wrong_wire_type(wire_type, WireType::LengthDelimited);
    return merge_nested(value, r, budget);
  } else {
    if (wire_type != ScalarCodec<T>::kWireType) return wrong_wire_type(wire_type, ScalarCodec<T>::kWireType);
    return ScalarCodec<T>::read(r, value);
  }
}

template <class V, std::size_t I>
DecodeStatus merge_case(V& oneof, WireType wire_type, Reader& r, int budget) {
  if (oneof.index() == I) return merge_value(std::get<I>(oneof), wire_type, r, budget);
  std::variant_alternative_t<I, V> fresh{};
  if (auto merged = merge_value(fresh, wire_type, r, budget); !merged) return merged;
  oneof.template emplace<I>(std::move(fresh));
  return {};
}

template <class V, std::size_t... I>
DecodeStatus merge_oneof(V& oneof, std::size_t index, WireType wire_type, Reader& r, int budget,
                         std::index_sequence<I...>) {
  DecodeStatus status;
  // Case I + 1 of the variant (index 0 is "no case").
  (void)((index == I + 1 && (status = merge_case<V, I + 1>(oneof, wire_type, r, budget), true)) || ...);
  return status;
}

template <class T>
DecodeStatus merge_member(T& value, std::uint32_t first_number, Key key, Reader& r, int budget) {
  if constexpr (IsOneof<T>::value) {
    return merge_oneof(value, key.number - first_number + 1, key.wire_type, r, budget,
                       std::make_index_sequence<std::variant_size_v<T> - 1>{});
  } else if constexpr (IsRepeated<T>::value) {
    typename T::value_type element{};
    if (auto merged = merge_value(element, key.wire_type, r, budget); !merged) return merged;
    value.push_back(std::move(element));
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (!value) value.emplace();
    return merge_value(*value, key.wire_type, r, budget);
  } else {
    return merge_value(value, key.wire_type, r, budget);
  }
}

template <Message M>
DecodeStatus merge_field(M& message, Key key, Reader& r, int budget) {
  bool known = false;
  DecodeStatus status;
  std::apply(
      [&](const auto&... f) {
        (void)((covers(f, key.number) &&
                (known = true, status = merge_member(message.*f.member, f.number, key, r, budget), true)) ||
               ...);
        if (!known) return;
        if (!status) {
          // The entry of the field that matched.
          (void)((covers(f, key.number) && (status.error().push(M::kName, f.name), true)) || ...);
        }
      },
      M::field_table());
  if (!known) return skip_field(key, r, budget);
  return status;
}

}  // namespace detail

// The number of bytes encode() writes for the message.
template <Message M>
std::size_t encoded_length(const M& message) {
  return std::apply(
      [&](const auto&... f) { return (std::size_t{0} + ... + detail::field_length(f.number, message.*f.member)); },
      M::field_table());
}

// Appends the message's fields to the writer.
template <Message M>
void encode_fields(const M& message, Writer& w) {
  std::apply([&](const auto&... f) { (detail::write_field(w, f.number, message.*f.member), ...); }, M::field_table());
}

// The wire form of a message.
template <Message M>
std::string encode(const M& message) {
  std::string out;
  out.reserve(encoded_length(message));
  Writer w(out);
  encode_fields(message, w);
  return out;
}

// Reads a whole reply body as one message of type M.
template <Message M>
DecodeResult<M> decode(std::string_view bytes) {
  M message{};
  Reader r(bytes);
  while (!r.empty()) {
    auto key = r.key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (auto merged = detail::merge_field(message, *key, r, kRecursionLimit); !merged) {
      return std::unexpected(std::move(merged.error()));
    }
  }
  return message;
}

}  // namespace kiv::service::wire
