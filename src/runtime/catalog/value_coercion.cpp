#include "runtime/catalog/value_coercion.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "base/value/graph_value_text.hpp"

#include "base/value/text_grammar.hpp"

namespace kiv {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool declares_field(const std::vector<RuntimeField>& fields, const std::string& key) {
  return std::any_of(fields.begin(), fields.end(), [&](const RuntimeField& f) { return f.name == key; });
}

// Checks the props of a write against the fields and coerces each field given, handing
// each coerced value to `keep` with the entry it came from: unknown keys first (every key
// is checked before any value, and the map's order makes the smallest unknown key the
// one reported), then each field in declaration order (malformed or missing-required,
// whichever comes first). `model_kind` and `model_name` name the model in the
// unknown-field message ("model 'Person'" or "relationship model 'Knows'").
template <class Values, class Coerce, class Keep>
Status coerce_declared_fields(const std::vector<RuntimeField>& fields, Values& props, std::string_view model_kind,
                              const std::string& model_name, Coerce coerce, Keep keep) {
  for (const auto& entry : props) {
    if (!declares_field(fields, entry.first))
      return fail(BackendError::constraint("unknown field '" + entry.first + "' for " + std::string(model_kind) + " '" +
                                           model_name + "'"));
  }
  for (const RuntimeField& field : fields) {
    auto it = props.find(field.name);
    if (it == props.end()) {
      if (field.required) return fail(BackendError::constraint("missing required field '" + field.name + "'"));
      continue;
    }
    auto value = coerce(field.value_type, it->second);
    if (!value) return fail(std::move(value.error()));
    keep(field, it->second, std::move(*value));
  }
  return {};
}

// The typed props of a write: the coerced value of each field given.
template <class Values, class Coerce>
Result<Props> validate_props(const std::vector<RuntimeField>& fields, const Values& props,
                             std::string_view model_kind, const std::string& model_name, Coerce coerce) {
  Props typed;
  auto checked = coerce_declared_fields(fields, props, model_kind, model_name, coerce,
                                        [&typed](const RuntimeField& field, const auto&, GraphValue value) {
                                          typed.emplace(field.name, std::move(value));
                                        });
  if (!checked) return fail(std::move(checked.error()));
  return typed;
}

// `validate_props` on values the caller gives away: the same checks in the same order,
// with each coerced value put back in its own entry. The entries left are the fields
// given, each holding what `validate_props` would have stored under it.
template <class Coerce>
Result<Props> validate_props_in_place(const std::vector<RuntimeField>& fields, GraphObject&& props,
                                      std::string_view model_kind, const std::string& model_name, Coerce coerce) {
  auto checked = coerce_declared_fields(
      fields, props, model_kind, model_name, coerce,
      [](const RuntimeField&, GraphValue& slot, GraphValue value) { slot = std::move(value); });
  if (!checked) return fail(std::move(checked.error()));
  return std::move(props);
}

Result<GraphValue> coerce_text(ValueType type, const std::string& text) { return coerce_field_value(type, text); }

}  // namespace

std::optional<ValueType> parse_value_type(std::string_view text) {
  const std::string name = ascii_lower(trim_white_space(text));
  if (name == "string") return ValueType::String;
  if (name == "int") return ValueType::Int;
  if (name == "float") return ValueType::Float;
  if (name == "bool") return ValueType::Bool;
  return std::nullopt;
}

Result<GraphValue> coerce_field_value(ValueType type, std::string_view text) {
  switch (type) {
    case ValueType::Int:
      if (auto i = parse_i64_text(trim_white_space(text))) return GraphValue::integer(*i);
      return fail(BackendError::constraint("expected int value"));
    case ValueType::Float:
      if (auto d = parse_float_text(trim_white_space(text))) return GraphValue::floating(*d);
      return fail(BackendError::constraint("expected float value"));
    case ValueType::Bool: {
      const std::string word = ascii_lower(trim_white_space(text));
      if (word == "true") return GraphValue::boolean(true);
      if (word == "false") return GraphValue::boolean(false);
      return fail(BackendError::constraint("expected bool value (true/false)"));
    }
    case ValueType::String:
      break;
  }
  // String values are kept exactly as given, spaces included.
  return GraphValue::string(std::string(text));
}

Result<Props> validate_node_props(const RuntimeNodeModel& model, const TextProps& props) {
  return validate_props(model.fields, props, "model", model.name, coerce_text);
}

Result<Props> validate_rel_props(const RuntimeRelModel& model, const TextProps& props) {
  return validate_props(model.fields, props, "relationship model", model.name, coerce_text);
}

Result<GraphValue> coerce_field_graph_value(ValueType type, const GraphValue& value) {
  switch (type) {
    case ValueType::String:
      if (value.is_string()) return value;
      break;
    case ValueType::Int:
      // A negative integer is held signed, a non-negative one unsigned; both read back
      // from their decimal text as themselves while they fit the signed range.
      if ((value.is_i64() && value.as_i64() > std::numeric_limits<std::int64_t>::min()) ||
          (value.is_u64() && value.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
        return value;
      break;
    case ValueType::Bool:
      if (value.is_bool()) return value;
      break;
    case ValueType::Float:
      break;
  }
  auto text = value_to_graph_text(value);
  if (!text) return fail(std::move(text.error()));
  return coerce_field_value(type, *text);
}

Result<Props> validate_node_values(const RuntimeNodeModel& model, const GraphObject& values) {
  return validate_props(model.fields, values, "model", model.name, coerce_field_graph_value);
}

Result<Props> validate_node_values(const RuntimeNodeModel& model, GraphObject&& values) {
  return validate_props_in_place(model.fields, std::move(values), "model", model.name, coerce_field_graph_value);
}

Result<Props> validate_rel_values(const RuntimeRelModel& model, const GraphObject& values) {
  return validate_props(model.fields, values, "relationship model", model.name, coerce_field_graph_value);
}

}  // namespace kiv
