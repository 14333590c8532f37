// The JSON reader on any bytes, the record readers on the same text and on the value it
// gives, and the writer's round trip: what was read is written, read back equal and
// written to the same text again.
#include "backend/persisted/graph_value_source.hpp"
#include "base/json/json_reader.hpp"
#include "base/json/json_writer.hpp"
#include "fuzz_target.hpp"
#include "runtime/catalog/model_json.hpp"

namespace {

using namespace kiv;

template <class Read>
void read_records(std::string_view text, const GraphValue* value, Read read) {
  auto from_text = read_json_text(text, read);
  if (!from_text) (void)from_text.error().display();
  if (value == nullptr) return;
  GraphValueSource source(*value);
  auto from_value = read(static_cast<JsonSource&>(source));
  if (!from_value) (void)from_value.error().display();
}

void round_trip(const GraphValue& value, JsonLayout layout) {
  const std::string text = write_json(value, layout);
  auto again = parse_json_value(text);
  fuzz::check(again.has_value(), "a written text reads back");
  fuzz::check(*again == value, "a written text reads back equal");
  fuzz::check(write_json(*again, layout) == text, "a value read back writes the same text");
}

}  // namespace

KIV_FUZZ_TARGET(json_reader) {
  auto value = parse_json_value(input);
  if (!value) (void)value.error().display();
  const GraphValue* read = value ? &*value : nullptr;
  read_records(input, read, read_node_model_json);
  read_records(input, read, read_rel_model_json);
  read_records(input, read, read_field_json);
  if (!read) return;
  round_trip(*value, JsonLayout::Compact);
  round_trip(*value, JsonLayout::Pretty);
}
