/*
 * Builds the error text in one pass over the path; an empty path leaves just prefix and
 * description.
 */
#include "wire/decode_error.hpp"

namespace kiv::service::wire {

std::string DecodeError::display() const {
  std::string out = "failed to decode Protobuf message: ";
  for (const PathEntry& entry : path) {
    out.append(entry.message).append(".").append(entry.field).append(": ");
  }
  out += description;
  return out;
}

}  // namespace kiv::service::wire
