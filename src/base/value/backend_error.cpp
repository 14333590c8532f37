/*
 * Builds an error's message from a fixed prefix for its kind and the stored text.
 */
#include "base/value/backend_error.hpp"

namespace kiv {

std::string BackendError::display() const {
  switch (kind) {
    case ErrorKind::Backend:
      return "backend error: " + text;
    case ErrorKind::Mapping:
      return "mapping error: " + text;
    case ErrorKind::NotFound:
      // This message is complete in itself, so the text is ignored, as for TxClosed.
      return "not found";
    case ErrorKind::Constraint:
      return "constraint violation: " + text;
    case ErrorKind::TxClosed:
      return "tx already committed/rolled back";
    case ErrorKind::Unsupported:
      return "operation not supported by backend: " + text;
    case ErrorKind::CannotSave:
      return "cannot save to file: " + text;
    case ErrorKind::CannotLoad:
      return "cannot load from file: " + text;
  }
  // Reached only when kind holds a value outside the enumerators.
  return text;
}

}  // namespace kiv
