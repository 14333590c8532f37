#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/tls_settings.hpp"
#include "error/client_error.hpp"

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
// limited to kMaxReplyBytes. Every call names the endpoint's host and port as its authority,
// over TLS too.
//
// Before it sends, a call looks at the channel's connection: when there is none, or gRPC no
// longer reports it ready (it noticed a closed connection between calls), the call first
// dials a new one with the same target and TLS configuration; a dial that fails ends the
// call as UNKNOWN "Service was not ready: transport error", with nothing sent. Each wait (a
// dial, a call) sleeps on the channel's own completion queue with the caller's interpreter
// lock given up, and wakes every kInterruptPollMillis to ask interrupt_requested(). When it
// answers true the wait ends: a dial fails with kInterruptedText, a call is cancelled and
// ends as CANCELLED with kInterruptedText. A call that was interrupted, or that ended as
// UNAVAILABLE, then drops the connection: its peer may have stopped reading while the
// connection still looks ready. The channel object itself stays usable either way: the
// next call dials a new connection instead of queueing behind the dropped one.
//
// Forks (see GrpcLibrary): a fork with no call in flight drops every channel's connection first,
// and each dials anew on its next call, in the parent as in the child; in a forked child a
// channel made before the fork leaves its parent's gRPC objects behind untouched; a call whose
// own thread forked (from a signal handler) ends in the child as CANCELLED at once. Where the
// child cannot use gRPC, connecting fails and every call ends as FAILED_PRECONDITION at once,
// with grpc_unusable_reason()'s text.
class ServiceChannel {
 public:
  // Parses the endpoint, reads and checks the TLS settings (whatever the scheme), then
  // connects and waits until the connection can take a call. TLS is used for "https" only.
  // An interrupted wait gives the backend error kInterruptedText.
  static ClientResult<std::unique_ptr<ServiceChannel>> connect(std::string endpoint,
                                                               const std::optional<TlsSettings>& tls);

  ~ServiceChannel();
  ServiceChannel(const ServiceChannel&) = delete;
  ServiceChannel& operator=(const ServiceChannel&) = delete;

  // One unary call of `method` with the encoded request: the reply message's bytes, or the
  // status that ended the call. A reply of more than one message ends as INTERNAL, a status
  // code outside 0 to 16 reads as UNKNOWN, and an interrupted call ends as CANCELLED with
  // kInterruptedText. Once the request was sent, a call that fails (interrupted, or its
  // connection lost) may or may not have been carried out by the service.
  std::expected<std::string, ServiceStatus> call(std::string_view method, const std::string& request);

 private:
  struct State;
  explicit ServiceChannel(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kiv::service
