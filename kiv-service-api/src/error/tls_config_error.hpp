#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/value/backend_error.hpp"

namespace kiv::service {

// Why TLS settings could not be made or turned into a TLS client configuration.
struct TlsConfigError {
  // Exactly one of two settings is set: "<first> and <second> must both be set when either
  // is configured".
  struct IncompletePair {
    std::string_view first;
    std::string_view second;
  };
  // "<required> is required when <configured> is configured".
  struct RequiredWhen {
    std::string_view required;
    std::string_view configured;
  };
  // "failed to read TLS file '<path>': <os error>"; the path is shown as text, with U+FFFD
  // in place of bytes that are not UTF-8.
  struct ReadFile {
    std::string path;
    std::string os_error;
  };

  std::variant<IncompletePair, RequiredWhen, ReadFile> error;

  std::string display() const;
};

// Appends the error's text to `out`.
void format_tls_config_error(const TlsConfigError& error, std::string& out);

// The Backend error of the session constructor: "backend error: " and the text.
BackendError to_backend_error(const TlsConfigError& error);

}  // namespace kiv::service
