#pragma once

#include <cstdint>
#include <string_view>

namespace kiv::service::wire {

// The six wire types of the protobuf encoding; a key's low three bits.
enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

// The name a decode error gives the wire type ("Varint", "LengthDelimited", ...).
constexpr std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::Varint:
      return "Varint";
    case WireType::SixtyFourBit:
      return "SixtyFourBit";
    case WireType::LengthDelimited:
      return "LengthDelimited";
    case WireType::StartGroup:
      return "StartGroup";
    case WireType::EndGroup:
      return "EndGroup";
    case WireType::ThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  return "";
}

// A field key: the field number and the wire type of the value that follows.
struct Key {
  std::uint32_t number;
  WireType wire_type;
};

}  // namespace kiv::service::wire
