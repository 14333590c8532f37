/*
 * Turns TLS settings, taken from the environment or built by a caller, into the PEM bytes a
 * connection uses, and checks those bytes with OpenSSL. tls_settings_from_env looks only at which
 * variables are set and opens no file. client_tls_config then reads the named files into memory,
 * and check_tls_client_config parses that result without touching the disk again, so what is
 * checked is what was read. Unusable settings or files come back as TlsConfigError, while unusable
 * contents come back as a transport ClientError.
 */
#include "client/tls_settings.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/value/utf8.hpp"

namespace kiv::service {
namespace {

// The name is copied into a std::string because getenv needs a terminating NUL, which a
// string_view does not promise. The value is copied too, so a later change to the environment
// cannot alter it.
std::optional<std::string> env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// The whole file, or the ReadFile error for its path. A path holding a NUL byte is refused,
// never cut short at the NUL; a file past kMaxTlsFileBytes (a device that never ends, say)
// is refused once that many bytes were read.
std::expected<std::string, TlsConfigError> read_whole_file(const std::string& path) {
  auto failure = [&](std::string text) {
    return std::unexpected(TlsConfigError{TlsConfigError::ReadFile{path, std::move(text)}});
  };
  if (path.find('\0') != std::string::npos) return failure("file name contained an unexpected NUL byte");
  // O_CLOEXEC keeps the descriptor from leaking into a program started by another thread while the
  // file is open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure(os_error_text(errno));
  std::string bytes;
  char buffer[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal that arrived before any data was read is no failure, so the read is tried again.
      if (errno == EINTR) continue;
      // close may overwrite errno, so the read's error is saved first.
      const int error = errno;
      ::close(fd);
      return failure(os_error_text(error));
    }
    // The limit is tested before appending, so bytes never grows past it. A file of exactly
    // 4194304 bytes passes, for example as 256 full reads of 16384; one more byte makes the next
    // read fail here.
    if (bytes.size() + static_cast<std::size_t>(n) > kMaxTlsFileBytes) {
      ::close(fd);
      return failure("the file is larger than " + std::to_string(kMaxTlsFileBytes) + " bytes");
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::unique_ptr<BIO, BioFree> memory_bio(const std::string& bytes) {
  // The BIO reads straight from the string's memory without copying, so bytes must outlive the
  // returned pointer and stay unmodified.
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

std::unexpected<ClientError> refused(std::string cause) {
  // OpenSSL keeps its errors in a per-thread queue; emptying it stops a failed parse here from
  // being blamed on a later OpenSSL call.
  ERR_clear_error();
  return std::unexpected(ClientError(TransportError{TransportError::Kind::Transport, std::move(cause)}));
}

}  // namespace

TlsSettings with_client_identity(TlsSettings settings, std::string cert, std::string key) {
  settings.client_cert = std::move(cert);
  settings.client_key = std::move(key);
  return settings;
}

std::expected<std::optional<TlsSettings>, TlsConfigError> tls_settings_from_env() {
  auto ca = env(kTlsCaCertVar);
  auto cert = env(kTlsClientCertVar);
  auto key = env(kTlsClientKeyVar);
  if (cert.has_value() != key.has_value()) {
    return std::unexpected(TlsConfigError{TlsConfigError::IncompletePair{kTlsClientCertVar, kTlsClientKeyVar}});
  }
  if (!ca) {
    // The pair check above has passed, so testing cert covers the key as well.
    if (cert) return std::unexpected(TlsConfigError{TlsConfigError::RequiredWhen{kTlsCaCertVar, kTlsClientCertVar}});
    return std::optional<TlsSettings>();
  }
  TlsSettings settings = TlsSettings::from_ca_cert(std::move(*ca));
  // A name that is not valid UTF-8 is ignored without an error, and the default "localhost" stays.
  if (auto domain = env(kTlsDomainNameVar); domain && is_valid_utf8(*domain)) settings.domain_name = std::move(*domain);
  if (cert) settings = with_client_identity(std::move(settings), std::move(*cert), std::move(*key));
  return std::optional<TlsSettings>(std::move(settings));
}

std::expected<TlsClientConfig, TlsConfigError> client_tls_config(const TlsSettings& settings) {
  auto ca = read_whole_file(settings.ca_cert);
  if (!ca) return std::unexpected(std::move(ca.error()));
  TlsClientConfig config{std::move(*ca), settings.domain_name, std::nullopt};
  // Settings need not come from tls_settings_from_env, so the pair is checked again; the code
  // below dereferences client_key after testing client_cert alone.
  if (settings.client_cert.has_value() != settings.client_key.has_value()) {
    return std::unexpected(TlsConfigError{TlsConfigError::IncompletePair{kTlsClientCertVar, kTlsClientKeyVar}});
  }
  if (settings.client_cert) {
    auto cert = read_whole_file(*settings.client_cert);
    if (!cert) return std::unexpected(std::move(cert.error()));
    auto key = read_whole_file(*settings.client_key);
    if (!key) return std::unexpected(std::move(key.error()));
    config.identity.emplace(std::move(*cert), std::move(*key));
  }
  return config;
}

std::expected<void, ClientError> check_tls_client_config(const TlsClientConfig& config) {
  int certificates = 0;
  {
    auto bio = memory_bio(config.ca_pem);
    // Reads one certificate per pass and stops at the first read that yields none, whether at the
    // end of the data or at a block that does not parse.
    while (std::unique_ptr<X509, X509Free> cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
      ++certificates;
    }
  }
  if (certificates == 0) return refused("the CA file holds no PEM certificate");
  // The read that ended the loop left an error in the queue even though certificates were found.
  ERR_clear_error();
  if (!config.identity) return {};
  auto cert_bio = memory_bio(config.identity->first);
  std::unique_ptr<X509, X509Free> cert{PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr)};
  if (!cert) return refused("the client certificate does not parse");
  auto key_bio = memory_bio(config.identity->second);
  // No passphrase callback: an encrypted key is not usable either.
  std::unique_ptr<EVP_PKEY, KeyFree> key{
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)};
  if (!key) return refused("the client key file holds no private key");
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return refused("the client key does not match its certificate");
  }
  ERR_clear_error();
  return {};
}

}  // namespace kiv::service
