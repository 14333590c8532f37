/*
 * Moves the rows of a find result, nodes or else edges, into the structured rows form.
 */
#include "runtime/session/find_result.hpp"

#include <utility>

namespace kiv {

StructuredFindRows to_structured_rows(FindResult result) {
  if (auto* nodes = std::get_if<FindResultNodes>(&result)) return StructuredFindRows(std::move(nodes->nodes));
  return StructuredFindRows(std::move(std::get<FindResultEdges>(result).edges));
}

}  // namespace kiv
