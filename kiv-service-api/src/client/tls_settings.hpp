#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "error/client_error.hpp"
#include "error/tls_config_error.hpp"

namespace kiv::service {

// How the connection to the workspace service is secured. Paths are native path bytes and need
// not be UTF-8; the files are read only when the channel is built. There are no settings
// without a CA path: no TLS is the absence of settings.
struct TlsSettings {
  std::string ca_cert;
  std::string domain_name = "localhost";
  std::optional<std::string> client_cert;  // set together with client_key
  std::optional<std::string> client_key;

  // Settings trusting the CA file at `path`, for the server name "localhost".
  static TlsSettings from_ca_cert(std::string path) {
    TlsSettings settings;
    settings.ca_cert = std::move(path);
    return settings;
  }

  friend bool operator==(const TlsSettings&, const TlsSettings&) = default;
};

// Sets the client certificate and key, replacing any earlier pair.
TlsSettings with_client_identity(TlsSettings settings, std::string cert, std::string key);

inline constexpr std::string_view kTlsCaCertVar = "KIV_SERVICE_TLS_CA_CERT";
inline constexpr std::string_view kTlsClientCertVar = "KIV_SERVICE_TLS_CLIENT_CERT";
inline constexpr std::string_view kTlsClientKeyVar = "KIV_SERVICE_TLS_CLIENT_KEY";
inline constexpr std::string_view kTlsDomainNameVar = "KIV_SERVICE_TLS_DOMAIN_NAME";

// Settings from the four environment variables (a variable counts as set even when empty), no
// settings when the CA variable is unset and no client pair is, or the error of an incomplete
// combination.
std::expected<std::optional<TlsSettings>, TlsConfigError> tls_settings_from_env();

// What the TLS client of the channel is given: the PEM bytes of the trusted CA certificates
// (the only trust anchors), the server name to verify, and the optional PEM client identity.
struct TlsClientConfig {
  std::string ca_pem;
  std::string server_name;
  std::optional<std::pair<std::string, std::string>> identity;  // certificate, key
};

// The largest TLS file read: PEM certificates and keys are a few KiB, a CA bundle well
// under a MiB.
inline constexpr std::size_t kMaxTlsFileBytes = 4194304;

// Reads the settings' files whole: the CA file, then the client certificate, then its key.
std::expected<TlsClientConfig, TlsConfigError> client_tls_config(const TlsSettings& settings);

// Checks the configuration's PEM contents before any connection, so that the transport never
// falls back to other trust anchors: the CA bytes must hold at least one certificate, the
// client certificate must parse and the key file must hold a private key that matches it.
// A refusal is the transport error a TLS client gives for a configuration it cannot use.
std::expected<void, ClientError> check_tls_client_config(const TlsClientConfig& config);

}  // namespace kiv::service
