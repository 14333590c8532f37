#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/client_error.hpp"
#include "client/tls_settings.hpp"

namespace kiv::service {

// The largest reply message a call reads.
inline constexpr std::size_t kMaxReplyBytes = 4194304;

// The method paths of the workspace service.
inline constexpr std::string_view kOpenWorkspacePath = "/kiv.service.v1.KivService/OpenWorkspace";
inline constexpr std::string_view kCreateWorkspacePath = "/kiv.service.v1.KivService/CreateWorkspace";
inline constexpr std::string_view kExecuteWorkspacePath = "/kiv.service.v1.KivService/ExecuteWorkspace";

// One gRPC channel to the workspace service that carries unary calls of raw message bytes:
// the messages are encoded and decoded by our own codec. Every call runs to completion on
// the caller's thread; there is no deadline, retry or compression, no proxy, and replies are
// limited to kMaxReplyBytes. A channel whose connection broke is dialled again, with the same
// target and TLS configuration, by the next call before it sends.
class ServiceChannel {
 public:
  // Parses the endpoint, reads and checks the TLS settings (whatever the scheme), then
  // connects and waits until the connection can take a call. TLS is used for "https" only.
  static ClientResult<std::unique_ptr<ServiceChannel>> connect(std::string endpoint,
                                                               const std::optional<TlsSettings>& tls);

  ~ServiceChannel();
  ServiceChannel(const ServiceChannel&) = delete;
  ServiceChannel& operator=(const ServiceChannel&) = delete;

  // One unary call of `method` with the encoded request: the reply message's bytes, or the
  // status that ended the call.
  std::expected<std::string, ServiceStatus> call(std::string_view method, const std::string& request);

 private:
  struct State;
  explicit ServiceChannel(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kiv::service
