// The number grammars and the float text forms: what a grammar reads, the system's
// forms write back to the same number; any eight bytes taken as a float round-trip
// through both forms and through the JSON reader.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json/json_reader.hpp"
#include "base/value/float_text.hpp"
#include "base/value/graph_value_text.hpp"
#include "base/value/text_grammar.hpp"
#include "fuzz_target.hpp"
#include "runtime/catalog/value_coercion.hpp"

namespace {

using namespace kiv;

template <class Int>
std::string decimal(Int v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

bool same_float(double a, double b) {
  return std::isnan(a) ? std::isnan(b) : std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void float_forms_round_trip(double d) {
  const auto positional = parse_float_text(positional_float_text(d));
  fuzz::check(positional && same_float(*positional, d), "the positional float form reads back");
  if (!std::isfinite(d)) return;
  const std::string json = json_float_text(d);
  const auto reread = parse_float_text(json);
  fuzz::check(reread && same_float(*reread, d), "the JSON float form reads back by the float grammar");
  const auto value = parse_json_value(json);
  fuzz::check(value && value->is_f64() && same_float(value->as_f64(), d), "the JSON float form reads back as JSON");
}

}  // namespace

KIV_FUZZ_TARGET(number_text) {
  if (auto i = parse_i64_text(input)) fuzz::check(parse_i64_text(decimal(*i)) == i, "i64 text round trip");
  if (auto u = parse_u64_text(input)) fuzz::check(parse_u64_text(decimal(*u)) == u, "u64 text round trip");
  if (auto d = parse_float_text(input)) float_forms_round_trip(*d);
  if (input.size() >= sizeof(double)) {
    double bits;
    std::memcpy(&bits, input.data(), sizeof bits);
    float_forms_round_trip(bits);
  }
  for (ValueType type : {ValueType::String, ValueType::Int, ValueType::Float, ValueType::Bool}) {
    auto value = coerce_field_value(type, input);
    // A float text that is not finite coerces to null, which has no text.
    if (!value || value->is_null()) continue;
    // A typed value's text reads back to the same value.
    auto text = value_to_graph_text(*value);
    fuzz::check(text.has_value(), "a coerced value has a text");
    auto again = coerce_field_value(type, *text);
    fuzz::check(again.has_value() && *again == *value, "a coerced value's text coerces back to it");
  }
  (void)parse_value_type(input);
}
