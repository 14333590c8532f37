// The PackStream decoder on any bytes: a value that decodes encodes again, and its
// encoding decodes to a value with the same encoding (bytes are compared, so that a NaN
// counts as equal to itself). A decoded value is then read as a property value, a node
// and a relationship, as the mapping reads what a server sends: hostile temporal
// values must give a mapping error, never overflow.
#include "backend/neo4j/bolt_value_mapping.hpp"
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

  (void)kiv::read_bolt_value(*value);
  if (const auto* s = value->get_if<Structure>()) {
    (void)kiv::neo4j_node_to_stored_node(*s);
    (void)kiv::neo4j_relation_to_stored_rel(*s);
  }
}
