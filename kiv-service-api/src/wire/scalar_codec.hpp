#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "base/value/utf8.hpp"
#include "wire/decode_error.hpp"
#include "wire/wire_reader.hpp"
#include "wire/wire_type.hpp"
#include "wire/wire_writer.hpp"

namespace kiv::service::wire {

// How one scalar value is written and read: its wire type, whether it is the default that a
// plain field leaves out, the bytes of its value, and its reading.
template <class T>
struct ScalarCodec;

// The 64-bit pattern that a varint value is written as, and the value read back from one.
template <class T>
struct VarintBits;

template <>
struct VarintBits<bool> {
  static std::uint64_t to(bool v) { return v ? 1 : 0; }
  static bool from(std::uint64_t v) { return v != 0; }
};

template <>
struct VarintBits<std::int64_t> {
  static std::uint64_t to(std::int64_t v) { return static_cast<std::uint64_t>(v); }
  static std::int64_t from(std::uint64_t v) { return static_cast<std::int64_t>(v); }
};

template <>
struct VarintBits<std::uint64_t> {
  static std::uint64_t to(std::uint64_t v) { return v; }
  static std::uint64_t from(std::uint64_t v) { return v; }
};

// A uint32 keeps the low 32 bits of what it reads.
template <>
struct VarintBits<std::uint32_t> {
  static std::uint64_t to(std::uint32_t v) { return v; }
  static std::uint32_t from(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
};

// An int32 is sign-extended to 64 bits when written (a negative value takes ten bytes) and
// keeps the low 32 bits, signed, when read.
template <>
struct VarintBits<std::int32_t> {
  static std::uint64_t to(std::int32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); }
  static std::int32_t from(std::uint64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }
};

// Enums are int32 on the wire and take any 32-bit value when read, known or not.
template <class E>
  requires std::is_enum_v<E>
struct VarintBits<E> {
  static_assert(std::is_same_v<std::underlying_type_t<E>, std::int32_t>);
  static std::uint64_t to(E v) { return VarintBits<std::int32_t>::to(std::to_underlying(v)); }
  static E from(std::uint64_t v) { return static_cast<E>(VarintBits<std::int32_t>::from(v)); }
};

// Integers, bools and enums: varints.
template <class T>
  requires requires { VarintBits<T>::to(T{}); }
struct ScalarCodec<T> {
  static constexpr WireType kWireType = WireType::Varint;
  static bool is_default(T v) { return VarintBits<T>::to(v) == 0; }
  static std::size_t length(T v) { return varint_length(VarintBits<T>::to(v)); }
  static void write(Writer& w, T v) { w.varint(VarintBits<T>::to(v)); }
  static DecodeStatus read(Reader& r, T& out) {
    auto v = r.varint();
    if (!v) return std::unexpected(std::move(v.error()));
    out = VarintBits<T>::from(*v);
    return {};
  }
};

// Doubles: eight bytes, little-endian.
template <>
struct ScalarCodec<double> {
  static constexpr WireType kWireType = WireType::SixtyFourBit;
  static bool is_default(double v) { return std::bit_cast<std::uint64_t>(v) == 0; }
  static std::size_t length(double) { return 8; }
  static void write(Writer& w, double v) { w.fixed64(std::bit_cast<std::uint64_t>(v)); }
  static DecodeStatus read(Reader& r, double& out) {
    auto v = r.fixed64();
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::bit_cast<double>(*v);
    return {};
  }
};

// Strings: the length and the bytes, which must be valid UTF-8.
template <>
struct ScalarCodec<std::string> {
  static constexpr WireType kWireType = WireType::LengthDelimited;
  static bool is_default(const std::string& v) { return v.empty(); }
  static std::size_t length(const std::string& v) { return varint_length(v.size()) + v.size(); }
  static void write(Writer& w, const std::string& v) {
    w.varint(v.size());
    w.raw(v);
  }
  static DecodeStatus read(Reader& r, std::string& out) {
    auto bytes = r.length_delimited();
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!is_valid_utf8(*bytes)) return decode_failure("invalid string value: data is not UTF-8 encoded");
    out.assign(*bytes);
    return {};
  }
};

}  // namespace kiv::service::wire
