#include "runtime/session/find_result.hpp"

#include <utility>

namespace kiv {

StructuredFindRows to_structured_rows(FindResult result) {
  if (auto* nodes = std::get_if<FoundNodes>(&result)) return StructuredFindRows(std::move(nodes->nodes));
  return StructuredFindRows(std::move(std::get<FoundEdges>(result).edges));
}

}  // namespace kiv
