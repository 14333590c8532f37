#include "base/value/filter_predicate.hpp"

#include "base/value/number_compare.hpp"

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
  const std::partial_ordering order = compare_numbers(stored, value);
  switch (op) {
    case FilterOp::Gt:
      return order > 0;
    case FilterOp::Ge:
      return order >= 0;
    case FilterOp::Lt:
      return order < 0;
    case FilterOp::Le:
      return order <= 0;
    default:
      return false;
  }
}

}  // namespace kiv
