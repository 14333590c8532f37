// The binary model record readers on any bytes: a record that reads writes back to
// exactly the bytes it was read from.
#include "fuzz_target.hpp"
#include "runtime/catalog/model_binary.hpp"

namespace {

using namespace kiv;

template <class Read, class Write>
void read_and_write_back(std::string_view input, Read read, Write write) {
  BinaryReader reader(input);
  auto record = read(reader);
  if (!record) return;
  BinaryWriter writer;
  write(writer, *record);
  fuzz::check(writer.take() == input.substr(0, reader.offset()), "a record writes back to the bytes it was read from");
}

}  // namespace

KIV_FUZZ_TARGET(binary_records) {
  read_and_write_back(input, read_node_model_binary, write_node_model_binary);
  read_and_write_back(input, read_rel_model_binary, write_rel_model_binary);
  read_and_write_back(input, read_field_binary, write_field_binary);
  BinaryReader reader(input);
  (void)read_value_type_binary(reader);
  (void)reader.text();
  (void)reader.boolean();
}
