/*
 * Gives each traversal direction its fixed name, and "Out" for a value outside the enumeration.
 */
#include "base/value/find_request.hpp"

namespace kiv {

const char* fmt_traversal_direction(TraversalDirection dir) {
  switch (dir) {
    case TraversalDirection::Out:
      return "Out";
    case TraversalDirection::In:
      return "In";
    case TraversalDirection::Both:
      return "Both";
  }
  return "Out";
}

}  // namespace kiv
