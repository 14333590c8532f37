/*
 * Turns one property value into text by testing which alternative it holds: scalars give text,
 * while null and containers give an error.
 */
#include "base/value/graph_value_text.hpp"

#include "base/value/float_text.hpp"

namespace kiv {

Result<std::string> value_to_graph_text(const GraphValue& value) {
  if (value.is_string()) return value.as_string();
  if (value.is_bool()) return std::string(value.as_bool() ? "true" : "false");
  if (value.is_u64()) return std::to_string(value.as_u64());
  if (value.is_i64()) return std::to_string(value.as_i64());
  if (value.is_f64()) return json_float_text(value.as_f64());
  if (value.is_null())
    return fail(BackendError::constraint("null property values are not supported by runtime operations"));
  // Only arrays and objects get this far, since the tests above cover the other alternatives.
  return fail(BackendError::constraint("structured property values are not supported by runtime operations"));
}

}  // namespace kiv
