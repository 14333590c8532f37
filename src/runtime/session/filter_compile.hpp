#pragma once

#include <string>
#include <vector>

#include "base/value/backend_error.hpp"
#include "base/value/find_request.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/catalog/model.hpp"
#include "runtime/session/find_prepare.hpp"

namespace kiv {

// A property filter whose value has been typed by its field's value type.
struct CompiledFilter {
  std::string field;
  FilterOp op = FilterOp::Eq;
  GraphValue value;

  friend bool operator==(const CompiledFilter&, const CompiledFilter&) = default;
};

// Types each text filter by the declared field of its name, in order. Errors:
// "unknown field '<field>' for model '<model>'" and the coercion messages.
Result<std::vector<CompiledFilter>> compile_node_filters(const std::vector<TextFilter>& filters,
                                                         const RuntimeNodeModel& model);

// The same against a link's declared fields: "unknown field '<field>' for link '<link>'".
Result<std::vector<CompiledFilter>> compile_link_filters(const std::vector<TextFilter>& filters,
                                                         const RuntimeRelModel& link);

// Whether one filter holds for a row's props. A missing property never holds; the
// ordering operators need two numbers (compared exactly, as compare_numbers does); Contains needs two
// strings.
bool filter_matches(const Props& props, const CompiledFilter& filter);

// Whether the row passes every filter; stops at the first that does not hold.
bool row_matches_filters(const Props& props, const std::vector<CompiledFilter>& filters);

}  // namespace kiv
