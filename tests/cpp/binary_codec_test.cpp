/*
 * Checks the binary format at three levels: single items from BinaryWriter, enumeration codes, and
 * whole node and link model records. Records are written first to a measuring writer and then to a
 * real one, and read back in the same order, since a reader simply moves forward through its
 * bytes. Damaged, truncated or oversized input must end in a specific error. BinaryReader only
 * views its input, so each test keeps the bytes in a named string or parameter that outlives the
 * reader.
 */
#include "backend/persisted/binary_codec.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "runtime/catalog/model_binary.hpp"

using namespace kiv;

namespace {

// Gives the four encoded bytes of one code, used below as input for the enumeration readers.
std::string u32_bytes(std::uint32_t v) {
  BinaryWriter w;
  w.u32(v);
  return w.take();
}

RuntimeRelModel knows() {
  return RuntimeRelModel{"Knows",
                         "Knows",
                         "Person",
                         "City",
                         "kid",
                         IdType::Uuid,
                         ModelOrigin::Inferred,
                         {{"since", ValueType::Float, false}, {"close", ValueType::Bool, true}}};
}

}  // namespace

// The reader views its input, so it cannot be built from a temporary string.
static_assert(!std::is_constructible_v<BinaryReader, std::string>);
static_assert(std::is_constructible_v<BinaryReader, const std::string&>);
static_assert(std::is_constructible_v<BinaryReader, std::string_view>);

TEST(BinaryCodec, LittleEndianItems) {
  BinaryWriter w;
  // The lowest byte goes first, so 0x01020304 is stored as 04 03 02 01.
  w.u32(0x01020304);
  w.i64(-2);
  w.boolean(true);
  // The length prefix takes eight bytes and counts bytes, not characters: the two characters here
  // take three bytes, so it holds 3.
  w.text("h\xC3\xA9");
  // The explicit length is needed because the expected bytes contain zeros, at which a plain
  // literal would end.
  EXPECT_EQ(w.take(), std::string("\x04\x03\x02\x01"
                                  "\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
                                  "\x01"
                                  "\x03\0\0\0\0\0\0\0h\xC3\xA9",
                                  4 + 8 + 1 + 8 + 3));
}

TEST(BinaryCodec, EnumerationCodes) {
  for (std::uint32_t code : {0u, 1u, 2u, 3u}) {
    const std::string bytes = u32_bytes(code);
    BinaryReader r(bytes);
    EXPECT_EQ(*read_value_type_binary(r), static_cast<ValueType>(code));
  }
  // The bytes are taken by value so that they live until the reader is done.
  auto value_type = [](std::string bytes) {
    BinaryReader r(bytes);
    auto v = read_value_type_binary(r);
    return v ? std::string("<ok>") : v.error().message;
  };
  auto id_type = [](std::string bytes) {
    BinaryReader r(bytes);
    auto v = read_id_type_binary(r);
    return v ? std::string("<ok>") : v.error().message;
  };
  auto origin = [](std::string bytes) {
    BinaryReader r(bytes);
    auto v = read_model_origin_binary(r);
    return v ? std::string("<ok>") : v.error().message;
  };
  // 4 is the first code past the four value types; the other two enumerations stop at 2.
  EXPECT_EQ(value_type(u32_bytes(4)), "invalid value: integer `4`, expected variant index 0 <= i < 4");
  EXPECT_EQ(id_type(u32_bytes(2)), "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(origin(u32_bytes(2)), "invalid value: integer `2`, expected variant index 0 <= i < 2");
  // Three of the four bytes are present, so the read fails before any range check.
  EXPECT_EQ(id_type(std::string("\x01\0\0", 3)), "unexpected end of input");
  const std::string uuid_bytes = u32_bytes(1);
  BinaryReader uuid(uuid_bytes);
  EXPECT_EQ(*read_id_type_binary(uuid), IdType::Uuid);
}

TEST(BinaryCodec, ModelRecordsRoundTrip) {
  RuntimeNodeModel person{
      "Person", "Person", "pid", IdType::Int64, ModelOrigin::Declared, {{"name", ValueType::String, true}}};
  // The same write functions run against the measuring writer, and its size is then given to the
  // real one. Both passes must write the same items in the same order, or the sizes drift apart.
  BinaryWriter measure = BinaryWriter::measuring();
  write_node_model_binary(measure, person);
  write_rel_model_binary(measure, knows());
  BinaryWriter w(measure.size());
  write_node_model_binary(w, person);
  write_rel_model_binary(w, knows());
  std::string bytes = w.take();
  EXPECT_EQ(bytes.size(), measure.size());
  // Node: texts 14 + 14 + 11, codes 4 + 4, count 8, field 12 + 4 + 1.
  // Link: texts 13 + 13 + 14 + 12 + 11, codes 4 + 4, count 8, fields 2 * (13 + 4 + 1).
  EXPECT_EQ(measure.size(), 72u + 115u);

  bytes += "tail";  // bytes after the last item are left alone
  BinaryReader r(bytes);
  EXPECT_EQ(*read_node_model_binary(r), person);
  EXPECT_EQ(*read_rel_model_binary(r), knows());
  // Only the four bytes of "tail" are left, so both records consumed exactly what was written.
  EXPECT_EQ(r.remaining(), 4u);

  // Cut anywhere before the end, the input fails.
  for (std::size_t len = 0; len < measure.size(); ++len) {
    // Lengths stay below 187, so the tail is never included. Up to 71 bytes the node record fails;
    // from 72 on it reads fully and the link record must fail.
    BinaryReader cut(std::string_view(bytes).substr(0, len));
    auto a = read_node_model_binary(cut);
    bool ok = a && read_rel_model_binary(cut);
    EXPECT_FALSE(ok) << len;
  }
}

TEST(BinaryCodec, RefusedInputs) {
  // The flag is written as a raw byte so that a value such as 2, which is no boolean, can be
  // encoded.
  auto field_bytes = [](std::string name, std::uint32_t code, std::uint8_t required) {
    BinaryWriter w;
    w.text(name);
    w.u32(code);
    w.u8(required);
    return w.take();
  };
  // In the second case C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte. In
  // the last, a huge length is followed by a single byte.
  const std::pair<std::string, const char*> cases[] = {
      {field_bytes("a", 0, 2), "invalid value: integer `2`, expected a boolean"},
      {field_bytes("\xC3\x28", 0, 1), "invalid UTF-8 in string"},
      {field_bytes("a", 9, 1), "invalid value: integer `9`, expected variant index 0 <= i < 4"},
      {std::string("\0\0\0\0\0\0\0\x80x", 9), "unexpected end of input"},  // length 2^63
  };
  for (const auto& [bytes, message] : cases) {
    BinaryReader r(bytes);
    auto f = read_field_binary(r);
    ASSERT_FALSE(f) << message;
    EXPECT_EQ(f.error().message, message);
  }
  // A field count far beyond the input fails at the end of the input, reserving little.
  BinaryWriter w;
  // These are the three texts of a node record; two zero codes follow for id type and origin, then
  // the field count with no fields behind it.
  for (const char* s : {"N", "N", "id"}) w.text(s);
  w.u32(0);
  w.u32(0);
  w.count(std::uint64_t{1} << 60);
  const std::string huge_count = w.take();
  BinaryReader r(huge_count);
  EXPECT_EQ(read_node_model_binary(r).error().message, "unexpected end of input");
  // At size 64 the reservation stops at 2^20 / 64 = 16384 items, however large the count read from
  // the input.
  EXPECT_EQ(BinaryReader::reserve_ahead(std::uint64_t{1} << 60, 64), (std::size_t{1} << 20) / 64);
  // A count below that cap is reserved in full.
  EXPECT_EQ(BinaryReader::reserve_ahead(3, 64), 3u);
}
