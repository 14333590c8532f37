/*
 * Writes the message for whichever TLS configuration error the variant holds, either appended to a
 * caller's string or as a new string that can also be wrapped in a BackendError.
 */
#include "error/tls_config_error.hpp"

#include "base/value/utf8.hpp"

namespace kiv::service {
namespace {

// The bytes as UTF-8 text, each malformed sequence shown as U+FFFD.
void append_lossy(std::string& out, std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    auto [c, length] = decode_utf8(bytes, pos);
    append_utf8(out, c);
    // Advances by the bytes consumed, not the bytes written, as a replacement character can be
    // longer than what it replaces.
    pos += length;
  }
}

}  // namespace

void format_tls_config_error(const TlsConfigError& error, std::string& out) {
  if (const auto* pair = std::get_if<TlsConfigError::IncompletePair>(&error.error)) {
    out.append(pair->first).append(" and ").append(pair->second).append(" must both be set when either is configured");
  } else if (const auto* when = std::get_if<TlsConfigError::RequiredWhen>(&error.error)) {
    out.append(when->required).append(" is required when ").append(when->configured).append(" is configured");
  } else {
    // The two get_if tests leave ReadFile as the remaining alternative; a fourth one would need
    // its own branch, or std::get would throw.
    const auto& read = std::get<TlsConfigError::ReadFile>(error.error);
    out.append("failed to read TLS file '");
    append_lossy(out, read.path);
    out.append("': ").append(read.os_error);
  }
}

std::string TlsConfigError::display() const {
  std::string out;
  format_tls_config_error(*this, out);
  return out;
}

BackendError to_backend_error(const TlsConfigError& error) { return BackendError::backend(error.display()); }

}  // namespace kiv::service
