/*
 * Serves a value tree in memory through the pull calls of JsonSource. One pointer, next_, names
 * the value to read next; a read consumes it, and next_element, next_key and next_i64_key point it
 * at the next child of the innermost open container. The stack of open containers is frames_:
 * beginning one pushes, ending one pops, so the calls must nest as the values do. Frames and next_
 * point into the caller's tree, which is never changed.
 */
#include "backend/persisted/graph_value_source.hpp"

#include "base/json/json_record.hpp"
#include "base/value/text_grammar.hpp"

namespace kiv {
namespace {

// The JSON integer grammar: an optional "-", then 0 or a digit string without a leading 0.
bool is_json_integer_text(std::string_view s) {
  // At least one digit must remain after the sign: "-" fails, "0" and "-0" pass, "01" and "+1"
  // fail.
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (s.empty() || (s[0] == '0' && s.size() > 1)) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

GraphValueSource::GraphValueSource(const GraphValue& value, ExtraElements extra) : next_(&value), extra_(extra) {}

JsonReadError GraphValueSource::error(std::string message) const {
  return JsonReadError{std::move(message), std::nullopt};
}

// Clears the pending value as it hands it out, so a second read without a step to the next child
// fails with "expected value".
JsonResult<const GraphValue*> GraphValueSource::take() {
  if (next_ == nullptr) return std::unexpected(error("expected value"));
  const GraphValue* v = next_;
  next_ = nullptr;
  return v;
}

// Consumes the value it complains about. With none pending the result is "expected value" instead,
// which lets the typed reads test for null and for a wrong type in one condition.
JsonReadError GraphValueSource::invalid_type(std::string_view expected) {
  auto v = take();
  if (!v) return std::move(v.error());
  return error(invalid_type_message(found_text(**v), expected));
}

JsonResult<JsonKind> GraphValueSource::peek_kind() {
  if (next_ == nullptr) return std::unexpected(error("expected value"));
  if (next_->is_null()) return JsonKind::Null;
  if (next_->is_bool()) return JsonKind::Bool;
  if (next_->is_number()) return JsonKind::Number;
  if (next_->is_string()) return JsonKind::String;
  if (next_->is_array()) return JsonKind::Array;
  return JsonKind::Object;
}

JsonStatus GraphValueSource::read_null() {
  if (next_ != nullptr && next_->is_null()) {
    next_ = nullptr;
    return {};
  }
  return std::unexpected(invalid_type("unit"));
}

JsonResult<bool> GraphValueSource::read_bool() {
  if (next_ == nullptr || !next_->is_bool()) return std::unexpected(invalid_type("a boolean"));
  // The check above proved that a value is pending, so take() cannot fail and its result needs no
  // test.
  return (*take())->as_bool();
}

JsonResult<GraphValue> GraphValueSource::read_number() {
  if (next_ == nullptr || !next_->is_number()) return std::unexpected(invalid_type("a number"));
  return **take();
}

JsonResult<std::string> GraphValueSource::read_string() {
  if (next_ == nullptr || !next_->is_string()) return std::unexpected(invalid_type("a string"));
  return (*take())->as_string();
}

JsonStatus GraphValueSource::begin_array() {
  if (next_ == nullptr || !next_->is_array()) return std::unexpected(invalid_type("a sequence"));
  Frame f;
  f.array = &(*take())->as_array();
  frames_.push_back(f);
  return {};
}

JsonResult<bool> GraphValueSource::next_element() {
  // Needs an open array: back() on an empty stack is undefined.
  Frame& f = frames_.back();
  if (f.index >= f.array->size()) {
    next_ = nullptr;
    return false;
  }
  next_ = &(*f.array)[f.index++];
  return true;
}

JsonStatus GraphValueSource::end_array() {
  // Copied, not referenced, because pop_back destroys the frame while its array and index are
  // still needed.
  const Frame f = frames_.back();
  frames_.pop_back();
  next_ = nullptr;
  const std::size_t len = f.array->size();
  // The index counts the elements handed out, so a reader need not have seen next_element return
  // false. Stopping after 2 of 3 elements fails with length 3.
  if (f.index >= len) return {};
  if (extra_ == ExtraElements::FewerElementsInArray)
    return std::unexpected(error(invalid_length_message(len, "fewer elements in array")));
  std::string expected = std::to_string(f.index) + (f.index == 1 ? " element in sequence" : " elements in sequence");
  return std::unexpected(error(invalid_length_message(len, expected)));
}

JsonStatus GraphValueSource::begin_object() {
  if (next_ == nullptr || !next_->is_object()) return std::unexpected(invalid_type("a map"));
  Frame f;
  f.object = &(*take())->as_object();
  f.member = f.object->begin();
  frames_.push_back(f);
  return {};
}

JsonResult<std::optional<std::string>> GraphValueSource::next_key() {
  Frame& f = frames_.back();
  if (f.member == f.object->end()) {
    next_ = nullptr;
    return std::optional<std::string>();
  }
  next_ = &f.member->second;
  return std::optional<std::string>((f.member++)->first);
}

JsonResult<std::optional<std::int64_t>> GraphValueSource::next_i64_key() {
  Frame& f = frames_.back();
  if (f.member == f.object->end()) {
    next_ = nullptr;
    return std::optional<std::int64_t>();
  }
  // The reference stays valid after the iterator moves on, since the string belongs to the object.
  // The error below still needs it.
  const std::string& key = f.member->first;
  next_ = &f.member->second;
  ++f.member;
  std::optional<std::int64_t> id;
  if (is_json_integer_text(key)) id = parse_i64_text(key);
  if (!id) return std::unexpected(error(invalid_type_message(found_string_text(key), "i64")));
  return id;
}

// Members left unvisited are no error here, unlike elements in end_array.
JsonStatus GraphValueSource::end_object() {
  frames_.pop_back();
  next_ = nullptr;
  return {};
}

JsonStatus GraphValueSource::skip_value() {
  auto v = take();
  if (!v) return std::unexpected(std::move(v.error()));
  return {};
}

JsonResult<GraphValue> GraphValueSource::read_value() {
  auto v = take();
  if (!v) return std::unexpected(std::move(v.error()));
  return **v;
}

JsonResult<std::size_t> GraphValueSource::read_unit_variant(std::span<const std::string_view> names) {
  auto v = take();
  if (!v) return std::unexpected(std::move(v.error()));
  const GraphValue& value = **v;
  auto find = [&](const std::string& name) -> JsonResult<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return i;
    return std::unexpected(error(unknown_variant_message(name, names)));
  };
  if (value.is_string()) return find(value.as_string());
  if (!value.is_object()) return std::unexpected(error(invalid_type_message(found_text(value), "string or map")));
  const GraphObject& members = value.as_object();
  if (members.size() != 1) return std::unexpected(error(invalid_value_message("map", "map with a single key")));
  const auto& [name, unit] = *members.begin();
  // The name is looked up before its value is checked, so an unknown name with a non-null value is
  // reported as an unknown variant.
  auto index = find(name);
  if (!index) return index;
  if (!unit.is_null()) return std::unexpected(error(invalid_type_message(found_text(unit), "unit")));
  return index;
}

}  // namespace kiv
