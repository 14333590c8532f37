/*
 * Checks the way from TLS settings to a usable client configuration in three stages: settings read
 * from environment variables, files read into memory, and PEM texts parsed and matched. Each stage
 * has its own kind of failure, so a file may be read without complaint and still be refused later
 * as PEM. One fixture guards the process environment, which all tests of the program share; the
 * other makes a scratch folder and fresh certificates.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/tls_settings.hpp"

namespace kiv::service {
namespace {

// Sets the four TLS variables for one test and restores them afterwards.
class ServiceTlsEnvironment : public ::testing::Test {
 protected:
  // Saves each variable and then clears it, so values set on the developer's machine cannot leak
  // into a test. The value is copied before unsetenv, because the pointer from getenv may not
  // outlive that call.
  void SetUp() override {
    for (auto name : kNames) {
      const char* value = std::getenv(std::string(name).c_str());
      // An unset variable is saved as nullopt, not as an empty text, because the tests treat an
      // empty variable as set.
      saved_.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(std::string(name).c_str());
    }
  }
  void TearDown() override {
    // Relies on saved_ having the same order as kNames, which holds because SetUp adds one entry
    // for each name.
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (saved_[i]) {
        ::setenv(std::string(kNames[i]).c_str(), saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(std::string(kNames[i]).c_str());
      }
    }
  }
  static void set(std::string_view name, const std::string& value) { ::setenv(std::string(name).c_str(), value.c_str(), 1); }

  static constexpr std::array<std::string_view, 4> kNames = {kTlsCaCertVar, kTlsClientCertVar, kTlsClientKeyVar,
                                                             kTlsDomainNameVar};
  std::vector<std::optional<std::string>> saved_;
};

// Goes through to_backend_error, so the expected texts carry the "backend error: " prefix.
std::string env_error() {
  auto settings = tls_settings_from_env();
  return settings ? "<ok>" : to_backend_error(settings.error()).display();
}

TEST_F(ServiceTlsEnvironment, SettingsFromTheEnvironment) {
  // Nothing set, or only the domain: no settings.
  auto none = tls_settings_from_env();
  // There are two layers: the outer result says whether reading worked, the inner optional whether
  // TLS was configured at all.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  set(kTlsDomainNameVar, "example.org");
  none = tls_settings_from_env();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // Only the key: the pair error comes before the CA error; an empty value counts as set.
  set(kTlsClientKeyVar, "");
  // The certificate and the CA are both missing here, and the message names the pair.
  EXPECT_EQ(env_error(),
            "backend error: KIV_SERVICE_TLS_CLIENT_CERT and KIV_SERVICE_TLS_CLIENT_KEY must both be set when either is "
            "configured");
  set(kTlsClientCertVar, "c.pem");
  // The pair is complete now, which brings the missing CA to the front.
  EXPECT_EQ(env_error(), "backend error: KIV_SERVICE_TLS_CA_CERT is required when KIV_SERVICE_TLS_CLIENT_CERT is configured");
  set(kTlsCaCertVar, "");
  auto full = tls_settings_from_env();
  ASSERT_TRUE(full && *full);
  // Empty texts for the CA and the key are kept as they are; no file is opened at this stage.
  EXPECT_EQ(**full, (TlsSettings{"", "example.org", "c.pem", ""}));
  // A domain that is not valid UTF-8 becomes localhost.
  set(kTlsDomainNameVar, "bad\xFF");
  full = tls_settings_from_env();
  ASSERT_TRUE(full && *full);
  EXPECT_EQ((*full)->domain_name, "localhost");
}

// A scratch folder with PEM files made by OpenSSL.
class ServiceTlsFiles : public ::testing::Test {
 protected:
  // The process id and the test name go into the folder name, so tests running side by side in
  // separate processes do not share files.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("kiv_tls_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = (dir_ / name).string();
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // A self-signed certificate and its key, as PEM texts.
  static std::pair<std::string, std::string> certificate_and_key() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // The validity runs from now for 3600 seconds, one hour.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer and subject are the same name, and the certificate is signed with its own key;
    // together that makes it self-signed and lets it serve as its own CA.
    X509_set_issuer_name(cert, name);
    // Signing comes last because the signature covers the fields set above; a later change would
    // make it invalid.
    X509_sign(cert, key, EVP_sha256());
    // Lets a writer fill a memory BIO and returns the content. The data pointer leads into the
    // BIO, so the bytes are copied out before BIO_free.
    auto pem = [](auto write) {
      BIO* bio = BIO_new(BIO_s_mem());
      write(bio);
      char* data = nullptr;
      const long n = BIO_get_mem_data(bio, &data);
      std::string out(data, static_cast<std::size_t>(n));
      BIO_free(bio);
      return out;
    };
    std::string cert_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, cert); });
    // No cipher is given, so the key is written unencrypted and can be read back without a
    // password.
    std::string key_pem = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(cert);
    EVP_PKEY_free(key);
    return {cert_pem, key_pem};
  }

  std::filesystem::path dir_;
};

std::string config_error(const TlsSettings& settings) {
  auto config = client_tls_config(settings);
  return config ? "<ok>" : ClientError(config.error()).display();
}

TEST_F(ServiceTlsFiles, ReadsTheFilesWhole) {
  const auto [cert, key] = certificate_and_key();
  const std::string ca_path = write("ca.pem", cert);
  const std::string cert_path = write("client.pem", cert);
  const std::string key_path = write("client.key", key);
  TlsSettings settings = TlsSettings::from_ca_cert(ca_path);
  settings.domain_name = "svc.test";
  // with_client_identity returns new settings and leaves its argument without an identity, which
  // the later cases rely on.
  auto config = client_tls_config(with_client_identity(settings, cert_path, key_path));
  ASSERT_TRUE(config);
  EXPECT_EQ(config->ca_pem, cert);
  EXPECT_EQ(config->server_name, "svc.test");
  ASSERT_TRUE(config->identity);
  EXPECT_EQ(config->identity->second, key);
  EXPECT_TRUE(check_tls_client_config(*config));

  // Read errors name the path; the key is read after the certificate.
  const std::string missing = (dir_ / "missing.pem").string();
  EXPECT_EQ(config_error(TlsSettings::from_ca_cert(missing)),
            "failed to read TLS file '" + missing + "': No such file or directory (os error 2)");
  // The certificate path is good here, so the error can come only from reading the key.
  EXPECT_EQ(config_error(with_client_identity(settings, cert_path, missing)),
            "failed to read TLS file '" + missing + "': No such file or directory (os error 2)");
  EXPECT_EQ(config_error(TlsSettings::from_ca_cert("")),
            "failed to read TLS file '': No such file or directory (os error 2)");
  // A path that is not UTF-8 shows U+FFFD; a path with a NUL byte is never cut short.
  EXPECT_EQ(config_error(TlsSettings::from_ca_cert(dir_.string() + "/\xFF")),
            "failed to read TLS file '" + dir_.string() + "/\xEF\xBF\xBD': No such file or directory (os error 2)");
  // ca_path exists, so a path cut at the NUL byte would open the wrong file and succeed. The NUL
  // is added as a one-character string because a plain literal would end there.
  EXPECT_EQ(config_error(TlsSettings::from_ca_cert(ca_path + std::string(1, '\0') + "x")),
            "failed to read TLS file '" + ca_path + std::string(1, '\0') +
                "x': file name contained an unexpected NUL byte");
  // A file past the bound is refused once that much was read: a device that never ends, and a
  // file one byte too long; a file of exactly the bound is read.
  const std::string too_long = write("long.pem", std::string(kMaxTlsFileBytes + 1, 'x'));
  const std::string just_fits = write("fits.pem", std::string(kMaxTlsFileBytes, 'x'));
  // /dev/zero never reaches its end, so a reader without a bound would not return; the other file
  // is over by a single byte.
  for (const std::string& path : {std::string("/dev/zero"), too_long}) {
    EXPECT_EQ(config_error(TlsSettings::from_ca_cert(path)),
              "failed to read TLS file '" + path + "': the file is larger than 4194304 bytes");
    EXPECT_EQ(config_error(with_client_identity(settings, cert_path, path)),
              "failed to read TLS file '" + path + "': the file is larger than 4194304 bytes");
  }
  // The content is no PEM at all and still passes, since this stage only reads files and leaves
  // parsing to check_tls_client_config.
  EXPECT_EQ(config_error(TlsSettings::from_ca_cert(just_fits)), "<ok>");
  // Only half of the client pair.
  TlsSettings half = settings;
  half.client_cert = cert_path;
  EXPECT_EQ(config_error(half),
            "KIV_SERVICE_TLS_CLIENT_CERT and KIV_SERVICE_TLS_CLIENT_KEY must both be set when either is configured");
}

TEST_F(ServiceTlsFiles, UnusablePemIsRefusedBeforeAnyConnection) {
  const auto [cert, key] = certificate_and_key();
  // The second pair has its own key, which the mismatch cases below need.
  const auto [other_cert, other_key] = certificate_and_key();
  auto refusal = [](const TlsClientConfig& config) {
    auto checked = check_tls_client_config(config);
    return checked ? std::string("<ok>") : checked.error().display();
  };
  EXPECT_EQ(refusal({"", "localhost", std::nullopt}), "gRPC transport error: transport error");
  EXPECT_EQ(refusal({"not a certificate", "localhost", std::nullopt}), "gRPC transport error: transport error");
  // A private key is valid PEM, but it holds no certificate, so it cannot stand in for the CA.
  EXPECT_EQ(refusal({key, "localhost", std::nullopt}), "gRPC transport error: transport error");
  // The CA text may hold several certificates one after the other.
  EXPECT_EQ(refusal({cert + other_cert, "localhost", std::nullopt}), "<ok>");
  EXPECT_EQ(refusal({cert, "localhost", std::pair{std::string("garbage"), key}}), "gRPC transport error: transport error");
  EXPECT_EQ(refusal({cert, "localhost", std::pair{cert, cert}}), "gRPC transport error: transport error");
  // Both parts parse on their own; the refusal comes from the key not belonging to the
  // certificate.
  EXPECT_EQ(refusal({cert, "localhost", std::pair{cert, other_key}}), "gRPC transport error: transport error");
  // The client identity does not have to be issued by the CA given here, which is for judging the
  // server.
  EXPECT_EQ(refusal({cert, "localhost", std::pair{other_cert, other_key}}), "<ok>");
}

}  // namespace
}  // namespace kiv::service
