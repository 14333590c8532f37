#include "runtime/ops/filter_predicate.hpp"

namespace kiv {

bool filter_value_holds(const GraphValue& stored, FilterOp op, const GraphValue& value) {
  switch (op) {
    // GraphValue equality compares kind and representation first, floats as floats,
    // arrays element by element and objects key by key.
    case FilterOp::Eq:
      return stored == value;
    case FilterOp::Ne:
      return !(stored == value);
    case FilterOp::Contains:
      return stored.is_string() && value.is_string() && stored.as_string().find(value.as_string()) != std::string::npos;
    case FilterOp::Gt:
    case FilterOp::Ge:
    case FilterOp::Lt:
    case FilterOp::Le:
      break;
  }
  if (!stored.is_number() || !value.is_number()) return false;
  const double a = stored.number_as_f64();
  const double b = value.number_as_f64();
  switch (op) {
    case FilterOp::Gt:
      return a > b;
    case FilterOp::Ge:
      return a >= b;
    case FilterOp::Lt:
      return a < b;
    case FilterOp::Le:
      return a <= b;
    default:
      return false;
  }
}

}  // namespace kiv
