/*
 * Builds finite-only floats, widens any number to a double and names the enums for JSON.
 */
#include "base/value/graph_value.hpp"

#include <cmath>

namespace kiv {

GraphValue GraphValue::floating(double d) {
  // An infinity from an overflowed calculation therefore arrives as null, and is_number() is false
  // for it.
  if (!std::isfinite(d)) return GraphValue();
  return GraphValue(Storage(std::in_place_type<double>, d));
}

double GraphValue::number_as_f64() const {
  if (is_u64()) return static_cast<double>(as_u64());
  if (is_i64()) return static_cast<double>(as_i64());
  return as_f64();
}

const char* value_type_json_name(ValueType t) {
  switch (t) {
    case ValueType::String:
      return "String";
    case ValueType::Int:
      return "Int";
    case ValueType::Float:
      return "Float";
    case ValueType::Bool:
      return "Bool";
  }
  // Reached only by a number outside the enumerators, for instance one cast from a raw code.
  return "String";
}

const char* id_type_json_name(IdType t) { return t == IdType::Int64 ? "Int64" : "Uuid"; }

const char* model_origin_json_name(ModelOrigin o) { return o == ModelOrigin::Declared ? "declared" : "inferred"; }

}  // namespace kiv
