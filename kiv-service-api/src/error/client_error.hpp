#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/value/backend_error.hpp"
#include "error/tls_config_error.hpp"

namespace kiv::service {

// A failure of the transport: the endpoint text is not a URI, or connecting failed (the TLS
// client's refusal of its configuration included). The cause is kept but never shown.
struct TransportError {
  enum class Kind { InvalidUri, Transport };
  Kind kind = Kind::Transport;
  std::string cause;
};

// A gRPC status that ended a call instead of a reply.
struct ServiceStatus {
  int code = 0;
  std::string message;
  std::string details;                                        // binary
  std::vector<std::pair<std::string, std::string>> metadata;  // in the order received
};

// The name of a status code: "Ok", "Cancelled", ... "Unauthenticated"; codes outside 0 to 16
// are "Unknown".
std::string_view status_code_name(int code);

// "status: <code name>, message: <quoted message>, details: [<bytes>], metadata: <listing>".
std::string render_status(const ServiceStatus& status);

// The one error of every operation of the workspace service client.
struct ClientError {
  // A reply lacks a message field the operation needs; names "Message.field".
  struct MissingField {
    std::string_view field;
  };
  // The reply's response case is not the one the operation expects; names the operation.
  struct UnexpectedResponse {
    std::string_view operation;
  };

  std::variant<TransportError, TlsConfigError, std::unique_ptr<ServiceStatus>, MissingField, BackendError,
               UnexpectedResponse>
      error;

  ClientError(TransportError e) : error(std::move(e)) {}
  ClientError(TlsConfigError e) : error(std::move(e)) {}
  ClientError(BackendError e) : error(std::move(e)) {}
  ClientError(std::unique_ptr<ServiceStatus> status) : error(std::move(status)) {}
  ClientError(MissingField e) : error(e) {}
  ClientError(UnexpectedResponse e) : error(e) {}

  // The complete message a caller sees.
  std::string display() const;
};

// The Status variant, with the status moved into its own box.
ClientError client_error_from_status(ServiceStatus status);

// Appends the error's display text to `out`.
void format_client_error(const ClientError& error, std::string& out);

template <class T>
using ClientResult = std::expected<T, ClientError>;

}  // namespace kiv::service
