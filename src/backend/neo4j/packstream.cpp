/*
 * Encodes and decodes a tree of values in the PackStream binary format, where a marker byte gives
 * a value's kind and often its size or the value itself. Encoding visits the variant inside a
 * value and appends to one shared string; containers call back into the same entry point for their
 * items. Decoding moves a single cursor over a byte view, picks a branch from the marker and
 * recurses with a depth counter. Errors travel back as text in std::expected, and the first one
 * ends the work. A decoded value must use up the whole input.
 */
#include "backend/neo4j/packstream.hpp"

#include <bit>
#include <cstring>
#include <algorithm>
#include <limits>

namespace kiv::bolt {
namespace {

// Most significant byte first. Bits above the width are dropped, so a negative number cast to
// unsigned keeps its low two's complement bytes: -17 in one byte is EF.
void put_be(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Writes a size marker: tiny (high nibble), then 8, 16 or 32 bits after its marker.
bool put_size(std::string& out, std::size_t n, std::uint8_t tiny, std::uint8_t m8, bool tiny_ok) {
  // The nibble form shares one byte between kind and size, so it stops at 15. The three wider
  // markers are consecutive from m8: a 300-byte string starts with D1 01 2C.
  if (tiny_ok && n < 16) {
    out.push_back(static_cast<char>(tiny | n));
  } else if (n <= 0xFF) {
    out.push_back(static_cast<char>(m8));
    put_be(out, n, 1);
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(m8 + 1));
    put_be(out, n, 2);
  } else if (n <= 0xFFFFFFFFull) {
    out.push_back(static_cast<char>(m8 + 2));
    put_be(out, n, 4);
  } else {
    // Nothing has been appended at this point, so an oversized value adds no bytes of its own.
    return false;
  }
  return true;
}

void put_int(std::string& out, std::int64_t i) {
  // These numbers are their own marker byte: 0 to 127 give 00 to 7F, and -16 to -1 give F0 to FF.
  // 128 fits neither this range nor a signed byte, so it becomes C9 00 80.
  if (i >= -16 && i <= 127) {
    out.push_back(static_cast<char>(static_cast<std::int8_t>(i)));
  } else if (i >= std::numeric_limits<std::int8_t>::min() && i <= std::numeric_limits<std::int8_t>::max()) {
    out.push_back(static_cast<char>(0xC8));
    put_be(out, static_cast<std::uint64_t>(i), 1);
  } else if (i >= std::numeric_limits<std::int16_t>::min() && i <= std::numeric_limits<std::int16_t>::max()) {
    out.push_back(static_cast<char>(0xC9));
    put_be(out, static_cast<std::uint64_t>(i), 2);
  } else if (i >= std::numeric_limits<std::int32_t>::min() && i <= std::numeric_limits<std::int32_t>::max()) {
    out.push_back(static_cast<char>(0xCA));
    put_be(out, static_cast<std::uint64_t>(i), 4);
  } else {
    out.push_back(static_cast<char>(0xCB));
    put_be(out, static_cast<std::uint64_t>(i), 8);
  }
}

// Declared ahead because the container overloads of Packer recurse through it.
std::expected<void, std::string> pack_into(const Value& value, std::string& out);

struct Packer {
  std::string& out;

  std::expected<void, std::string> operator()(Null) {
    out.push_back(static_cast<char>(0xC0));
    return {};
  }
  std::expected<void, std::string> operator()(bool b) {
    out.push_back(static_cast<char>(b ? 0xC3 : 0xC2));
    return {};
  }
  std::expected<void, std::string> operator()(std::int64_t i) {
    put_int(out, i);
    return {};
  }
  std::expected<void, std::string> operator()(double d) {
    out.push_back(static_cast<char>(0xC1));
    put_be(out, std::bit_cast<std::uint64_t>(d), 8);
    return {};
  }
  std::expected<void, std::string> operator()(const std::string& s) {
    // The size counts bytes, not characters, and the text is appended as it is, without a check of
    // its encoding.
    if (!put_size(out, s.size(), 0x80, 0xD0, true))
      return std::unexpected<std::string>("attempted to serialize excessively long string");
    out += s;
    return {};
  }
  std::expected<void, std::string> operator()(const Bytes& b) {
    // Byte arrays have no nibble form, so even an empty one takes two bytes, CC 00.
    if (!put_size(out, b.size(), 0, 0xCC, false))
      return std::unexpected<std::string>("attempted to serialize excessively large byte array");
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
    return {};
  }
  std::expected<void, std::string> operator()(const List& l) {
    if (!put_size(out, l.size(), 0x90, 0xD4, true))
      return std::unexpected<std::string>("attempted to serialize excessively long list");
    // The header is already in the output when an item fails, and nothing is rolled back.
    for (const Value& item : l)
      if (auto r = pack_into(item, out); !r) return r;
    return {};
  }
  std::expected<void, std::string> operator()(const Map& m) {
    if (!put_size(out, m.size(), 0xA0, 0xD8, true))
      return std::unexpected<std::string>("attempted to serialize excessively large map");
    for (const auto& [key, item] : m) {
      // Keys go through the string overload, so they get the same markers and size limit as string
      // values.
      if (auto r = (*this)(key); !r) return r;
      if (auto r = pack_into(item, out); !r) return r;
    }
    return {};
  }
  std::expected<void, std::string> operator()(const Structure& s) {
    // The field count has just the low nibble of the marker and no wider form: three fields give
    // B3, followed by the tag byte.
    if (s.fields.size() > 15)
      return std::unexpected<std::string>("attempted to serialize a structure of more than 15 fields");
    out.push_back(static_cast<char>(0xB0 | s.fields.size()));
    out.push_back(static_cast<char>(s.tag));
    for (const Value& item : s.fields)
      if (auto r = pack_into(item, out); !r) return r;
    return {};
  }
};

std::expected<void, std::string> pack_into(const Value& value, std::string& out) {
  return std::visit(Packer{out}, value.v);
}

// A list or map claims its size before its items arrive; this many are reserved at
// most, and the rest grow with the items actually read, so a header never makes the
// reader hold more than the decoded values need.
constexpr std::uint64_t kMaxReservedItems = 64;

// Reads values from a byte range; every length is checked against what is left, so a
// claimed size never allocates more than the input holds.
class Unpacker {
 public:
  explicit Unpacker(std::string_view data) : data_(data) {}

  // `depth` is the number of containers around this value, 0 at the top. Lists, maps and
  // structures pass depth + 1 to their items and refuse to start at the bound, so 64 nested lists
  // decode and a 65th fails, while a plain value inside the 64th is still accepted.
  std::expected<Value, std::string> value(std::size_t depth) {
    std::uint8_t marker = 0;
    if (!byte(marker)) return truncated();
    if (marker < 0x80) return Value(static_cast<std::int64_t>(marker));
    if (marker >= 0xF0) return Value(static_cast<std::int64_t>(static_cast<std::int8_t>(marker)));
    const std::uint8_t high = marker & 0xF0, low = marker & 0x0F;
    if (high == 0x80) return string(low);
    if (high == 0x90) return list(low, depth);
    if (high == 0xA0) return map(low, depth);
    if (high == 0xB0) return structure(low, depth);
    std::uint64_t n = 0;
    switch (marker) {
      case 0xC0:
        return Value(Null{});
      case 0xC1: {
        if (!be(8, n)) return truncated();
        return Value(std::bit_cast<double>(n));
      }
      case 0xC2:
        return Value(false);
      case 0xC3:
        return Value(true);
      case 0xC8:
      case 0xC9:
      case 0xCA:
      case 0xCB: {
        // The four integer markers are consecutive and each doubles the width: CA gives 1 << 2 = 4
        // bytes. The sized markers below use the same scheme from their own base.
        const int width = 1 << (marker - 0xC8);
        if (!be(width, n)) return truncated();
        const int shift = 64 - 8 * width;  // sign-extend from the width read
        // Moves the sign bit of the narrow number to bit 63, then shifts back arithmetically. For
        // C9 FF 38 the shift is 48 and the result is -200, where the raw bits would read as 65336.
        return Value(static_cast<std::int64_t>(n << shift) >> shift);
      }
      case 0xCC:
      case 0xCD:
      case 0xCE: {
        if (!be(1 << (marker - 0xCC), n)) return truncated();
        // Must come before the pointers are formed, since they would otherwise run past the end of
        // the input.
        if (n > left()) return truncated();
        Bytes b(reinterpret_cast<const std::uint8_t*>(data_.data() + pos_),
                reinterpret_cast<const std::uint8_t*>(data_.data() + pos_ + n));
        pos_ += n;
        return Value(std::move(b));
      }
      case 0xD0:
      case 0xD1:
      case 0xD2:
        if (!be(1 << (marker - 0xD0), n)) return truncated();
        return string(n);
      case 0xD4:
      case 0xD5:
      case 0xD6:
        if (!be(1 << (marker - 0xD4), n)) return truncated();
        return list(n, depth);
      case 0xD8:
      case 0xD9:
      case 0xDA:
        if (!be(1 << (marker - 0xD8), n)) return truncated();
        return map(n, depth);
      default:
        break;
    }
    return std::unexpected<std::string>("unknown PackStream marker 0x" + hex(marker));
  }

  // Cannot wrap below zero, because the cursor advances only after a check against the bytes that
  // remain.
  std::size_t left() const { return data_.size() - pos_; }

 private:
  static std::string hex(std::uint8_t b) {
    static constexpr char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 0xF]};
  }
  static std::unexpected<std::string> truncated() { return std::unexpected<std::string>("truncated PackStream value"); }
  static std::unexpected<std::string> too_deep() {
    return std::unexpected<std::string>("PackStream value nested too deeply");
  }

  bool byte(std::uint8_t& b) {
    if (pos_ >= data_.size()) return false;
    b = static_cast<std::uint8_t>(data_[pos_++]);
    return true;
  }
  bool be(int bytes, std::uint64_t& out) {
    // On a shortage neither the cursor nor `out` changes.
    if (left() < static_cast<std::size_t>(bytes)) return false;
    out = 0;
    for (int i = 0; i < bytes; ++i) out = (out << 8) | static_cast<std::uint8_t>(data_[pos_++]);
    return true;
  }

  std::expected<Value, std::string> string(std::uint64_t n) {
    // substr would quietly shorten an excessive length, so a cut-off string has to be caught here.
    if (n > left()) return truncated();
    std::string s(data_.substr(pos_, n));
    pos_ += n;
    return Value(std::move(s));
  }
  std::expected<Value, std::string> list(std::uint64_t n, std::size_t depth) {
    if (depth >= kMaxPackStreamDepth) return too_deep();
    if (n > left()) return truncated();  // every item takes at least one byte
    List l;
    l.reserve(std::min(n, kMaxReservedItems));
    for (std::uint64_t i = 0; i < n; ++i) {
      auto item = value(depth + 1);
      if (!item) return item;
      l.push_back(std::move(*item));
    }
    return Value(std::move(l));
  }
  std::expected<Value, std::string> map(std::uint64_t n, std::size_t depth) {
    if (depth >= kMaxPackStreamDepth) return too_deep();
    if (n > left() / 2) return truncated();  // every entry takes at least two bytes
    Map m;
    m.reserve(std::min(n, kMaxReservedItems));
    for (std::uint64_t i = 0; i < n; ++i) {
      auto key = value(depth + 1);
      if (!key) return key;
      // Points into `key`, which lives until the end of this round, so the text can still be moved
      // out after the item has been decoded.
      auto* text = key->get_if<std::string>();
      if (!text) return std::unexpected<std::string>("PackStream map key is not a string");
      auto item = value(depth + 1);
      if (!item) return item;
      // Repeated keys are all kept in input order; map_find then returns the first.
      m.emplace_back(std::move(*text), std::move(*item));
    }
    return Value(std::move(m));
  }
  std::expected<Value, std::string> structure(std::uint64_t n, std::size_t depth) {
    if (depth >= kMaxPackStreamDepth) return too_deep();
    Structure s;
    if (!byte(s.tag)) return truncated();
    if (n > left()) return truncated();
    // `n` comes from a marker's low nibble, so it is at most 15 and needs no cap on the
    // reservation.
    s.fields.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
      auto item = value(depth + 1);
      if (!item) return item;
      s.fields.push_back(std::move(*item));
    }
    return Value(std::move(s));
  }

  // A view only: the input must outlive the reader. Decoded strings and byte arrays are copies and
  // do not depend on it.
  std::string_view data_;
  std::size_t pos_ = 0;
};

}  // namespace

// Linear scan. The pointer refers into `map` and is invalid once the map is destroyed or its
// storage is reallocated.
const Value* map_find(const Map& map, std::string_view key) {
  for (const auto& [k, v] : map)
    if (k == key) return &v;
  return nullptr;
}

// Existing content of `out` is kept. After a failure it may end in a partial value, so a caller
// that reuses the buffer has to cut it back to its earlier length.
std::expected<void, std::string> pack(const Value& value, std::string& out) { return pack_into(value, out); }

std::expected<Value, std::string> unpack(std::string_view data) {
  Unpacker reader(data);
  auto value = reader.value(0);
  if (!value) return value;
  if (reader.left() != 0) return std::unexpected<std::string>("surplus bytes after a PackStream value");
  return value;
}

}  // namespace kiv::bolt
