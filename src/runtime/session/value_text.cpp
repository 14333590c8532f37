/*
 * Converts property values to texts with value_to_graph_text, or only looks for the first
 * conversion error.
 */
#include "runtime/session/value_text.hpp"

namespace kiv {

Result<TextProps> values_to_property_map(const GraphObject& values) {
  TextProps texts;
  for (const auto& [name, value] : values) {
    auto text = value_to_graph_text(value);
    if (!text) return fail(std::move(text.error()));
    texts.emplace_hint(texts.end(), name, std::move(*text));
  }
  return texts;
}

Status check_values_have_texts(const GraphObject& values) {
  for (const auto& [name, value] : values) {
    // Scalars are passed over without a conversion; the call itself decides whether a null, array
    // or object fails.
    if (value.is_null() || value.is_array() || value.is_object()) {
      auto text = value_to_graph_text(value);
      if (!text) return fail(std::move(text.error()));
    }
  }
  return {};
}

}  // namespace kiv
