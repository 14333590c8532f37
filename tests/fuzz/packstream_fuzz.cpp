// The PackStream decoder on any bytes: a value that decodes encodes again, and its
// encoding decodes to a value with the same encoding (bytes are compared, so that a NaN
// counts as equal to itself).
#include "backend/neo4j/packstream.hpp"
#include "fuzz_target.hpp"

KIV_FUZZ_TARGET(packstream) {
  using namespace kiv::bolt;
  auto value = unpack(input);
  if (!value) return;
  std::string bytes;
  kiv::fuzz::check(pack(*value, bytes).has_value(), "a decoded value encodes");
  auto again = unpack(bytes);
  kiv::fuzz::check(again.has_value(), "an encoded value decodes");
  std::string bytes_again;
  kiv::fuzz::check(pack(*again, bytes_again).has_value(), "a value decoded from an encoding encodes");
  kiv::fuzz::check(bytes_again == bytes, "a value decodes back to the same value");
}
