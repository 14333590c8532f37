#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kiv {

class GraphValue;

// Ordered by the UTF-8 bytes of the key (std::string compares as unsigned bytes).
using GraphObject = std::map<std::string, GraphValue>;
using GraphArray = std::vector<GraphValue>;
// A property map: property name to value, in byte order of the name.
using Props = GraphObject;
// A property map whose values are still text, before coercion against a model.
using TextProps = std::map<std::string, std::string>;

struct GraphNull {
  friend bool operator==(GraphNull, GraphNull) { return true; }
};

// The value of a property: a JSON value whose numbers keep their representation.
// A non-negative integer is always held unsigned, so one integer has one form; a
// float is always finite (non-finite floats become null). 1 and 1.0 are different.
class GraphValue {
 public:
  using Storage =
      std::variant<GraphNull, bool, std::uint64_t, std::int64_t, double, std::string, GraphArray, GraphObject>;

  GraphValue() = default;
  static GraphValue null() { return GraphValue(); }
  static GraphValue boolean(bool b) { return GraphValue(Storage(std::in_place_type<bool>, b)); }
  static GraphValue integer(std::int64_t i) {
    return i >= 0 ? GraphValue(Storage(std::in_place_type<std::uint64_t>, static_cast<std::uint64_t>(i)))
                  : GraphValue(Storage(std::in_place_type<std::int64_t>, i));
  }
  static GraphValue unsigned_integer(std::uint64_t u) {
    return GraphValue(Storage(std::in_place_type<std::uint64_t>, u));
  }
  // NaN and the infinities become null.
  static GraphValue floating(double d);
  static GraphValue string(std::string s) { return GraphValue(Storage(std::in_place_type<std::string>, std::move(s))); }
  static GraphValue array(GraphArray a) { return GraphValue(Storage(std::in_place_type<GraphArray>, std::move(a))); }
  static GraphValue object(GraphObject o) { return GraphValue(Storage(std::in_place_type<GraphObject>, std::move(o))); }

  bool is_null() const { return std::holds_alternative<GraphNull>(v_); }
  bool is_bool() const { return std::holds_alternative<bool>(v_); }
  bool is_u64() const { return std::holds_alternative<std::uint64_t>(v_); }
  bool is_i64() const { return std::holds_alternative<std::int64_t>(v_); }
  bool is_f64() const { return std::holds_alternative<double>(v_); }
  bool is_number() const { return is_u64() || is_i64() || is_f64(); }
  bool is_string() const { return std::holds_alternative<std::string>(v_); }
  bool is_array() const { return std::holds_alternative<GraphArray>(v_); }
  bool is_object() const { return std::holds_alternative<GraphObject>(v_); }

  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_u64() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_i64() const { return std::get<std::int64_t>(v_); }
  double as_f64() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const GraphArray& as_array() const { return std::get<GraphArray>(v_); }
  const GraphObject& as_object() const { return std::get<GraphObject>(v_); }
  GraphArray& as_array() { return std::get<GraphArray>(v_); }
  GraphObject& as_object() { return std::get<GraphObject>(v_); }

  // Any number as a 64-bit float; integers beyond 2^53 round. Comparisons use
  // compare_numbers (runtime/ops/number_compare.hpp), which never rounds.
  double number_as_f64() const;

  const Storage& storage() const { return v_; }

  friend bool operator==(const GraphValue& a, const GraphValue& b) { return a.v_ == b.v_; }

 private:
  explicit GraphValue(Storage v) : v_(std::move(v)) {}
  Storage v_;
};

// The declared type of a model field; the codes are part of the file formats.
enum class ValueType : std::uint32_t { String = 0, Int = 1, Float = 2, Bool = 3 };
// The type of a model's id.
enum class IdType : std::uint32_t { Int64 = 0, Uuid = 1 };
// How a model came to exist.
enum class ModelOrigin : std::uint32_t { Declared = 0, Inferred = 1 };

// The JSON forms: "String", "Int64", "declared", ...
const char* value_type_json_name(ValueType t);
const char* id_type_json_name(IdType t);
const char* model_origin_json_name(ModelOrigin o);

}  // namespace kiv
