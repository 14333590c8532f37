#include "client/service_channel.hpp"

#include <grpc/compression.h>
#include <grpc/support/log.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>

#include <charconv>
#include <chrono>
#include <mutex>
#include <vector>

#include "client/endpoint_uri.hpp"

namespace kiv::service {
namespace {

constexpr int kOutOfRange = 11, kInternal = 13, kUnknown = 2, kResourceExhausted = 8;

// gRPC's own log lines (failed handshakes, refused connections) would go to stderr; the
// client reports its failures only as errors.
void silence_grpc_logging() {
  static std::once_flag once;
  std::call_once(once, [] {
    gpr_set_log_function([](gpr_log_func_args*) {});
    gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
  });
}

std::unexpected<ClientError> transport_failure(TransportError::Kind kind, std::string cause) {
  return std::unexpected(ClientError(TransportError{kind, std::move(cause)}));
}

// A server name the TLS client can verify: a DNS name or an IP address literal.
bool is_usable_server_name(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == ':';
    if (!ok) return false;
  }
  return true;
}

std::string to_string(grpc::string_ref ref) { return std::string(ref.data(), ref.size()); }

}  // namespace

struct ServiceChannel::State {
  std::string target;
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  grpc::ChannelArguments arguments;
  std::shared_ptr<grpc::Channel> channel;
  std::unique_ptr<grpc::GenericStub> stub;
  grpc::CompletionQueue queue;

  // A new channel with its own connection, connected eagerly: true once it can take a call,
  // false when the connection attempt failed.
  bool dial() {
    channel = grpc::CreateCustomChannel(target, credentials, arguments);
    stub = std::make_unique<grpc::GenericStub>(channel);
    for (grpc_connectivity_state state = channel->GetState(true); state != GRPC_CHANNEL_READY;
         state = channel->GetState(true)) {
      if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) return false;
      channel->WaitForStateChange(state, std::chrono::system_clock::time_point::max());
    }
    return true;
  }

  ~State() {
    stub.reset();
    channel.reset();
    queue.Shutdown();
    void* tag = nullptr;
    bool ok = false;
    while (queue.Next(&tag, &ok)) {
    }
  }
};

ServiceChannel::ServiceChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}
ServiceChannel::~ServiceChannel() = default;

ClientResult<std::unique_ptr<ServiceChannel>> ServiceChannel::connect(std::string endpoint,
                                                                     const std::optional<TlsSettings>& tls) {
  silence_grpc_logging();
  auto uri = parse_endpoint_uri(endpoint);
  if (!uri) return transport_failure(TransportError::Kind::InvalidUri, "the endpoint is not a URI");

  std::optional<TlsClientConfig> tls_config;
  if (tls) {
    auto config = client_tls_config(*tls);
    if (!config) return std::unexpected(ClientError(std::move(config.error())));
    if (auto checked = check_tls_client_config(*config); !checked) return std::unexpected(std::move(checked.error()));
    if (!is_usable_server_name(config->server_name))
      return transport_failure(TransportError::Kind::Transport, "the server name is not usable");
    tls_config = std::move(*config);
  }

  if (uri->scheme.empty() || uri->host.empty())
    return transport_failure(TransportError::Kind::Transport, "the endpoint has no scheme or no host");
  const bool secure = uri->scheme == "https";
  if (secure && !tls_config) return transport_failure(TransportError::Kind::Transport, "https needs TLS settings");
  const std::uint32_t port = uri->port.value_or(secure ? 443 : 80);
  if (port > 65535) return transport_failure(TransportError::Kind::Transport, "the port is out of range");

  auto state = std::make_unique<State>();
  state->target = "dns:///" + uri->host + ":" + std::to_string(port);
  auto& args = state->arguments;
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  // Its own connection pool: a redial never waits out a back-off shared with other channels.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  args.SetInt(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1);  // identity only
  args.SetMaxReceiveMessageSize(static_cast<int>(kMaxReplyBytes));
  args.SetMaxSendMessageSize(-1);
  if (secure) {
    grpc::SslCredentialsOptions options;
    options.pem_root_certs = tls_config->ca_pem;
    if (tls_config->identity) {
      options.pem_cert_chain = tls_config->identity->first;
      options.pem_private_key = tls_config->identity->second;
    }
    state->credentials = grpc::SslCredentials(options);
    // The certificate is checked against the settings' name; the calls keep the endpoint's
    // own authority.
    args.SetSslTargetNameOverride(tls_config->server_name);
    args.SetString(GRPC_ARG_DEFAULT_AUTHORITY, uri->host + (uri->port ? ":" + std::to_string(port) : ""));
  } else {
    state->credentials = grpc::InsecureChannelCredentials();
  }
  if (!state->dial()) return transport_failure(TransportError::Kind::Transport, "the connection failed");
  return std::unique_ptr<ServiceChannel>(new ServiceChannel(std::move(state)));
}

std::expected<std::string, ServiceStatus> ServiceChannel::call(std::string_view method, const std::string& request) {
  State& s = *state_;
  if (s.channel->GetState(false) != GRPC_CHANNEL_READY && !s.dial())
    return std::unexpected(ServiceStatus{kUnknown, "Service was not ready: transport error", {}, {}});

  grpc::ClientContext context;
  grpc::Slice slice(request);
  grpc::ByteBuffer request_buffer(&slice, 1);
  auto reader = s.stub->PrepareUnaryCall(&context, std::string(method), request_buffer, &s.queue);
  reader->StartCall();
  grpc::ByteBuffer reply;
  grpc::Status status;
  int call_tag = 0;
  reader->Finish(&reply, &status, &call_tag);
  void* tag = nullptr;
  bool ok = false;
  while (s.queue.Next(&tag, &ok) && tag != &call_tag) {
  }

  if (!status.ok()) {
    ServiceStatus failure{static_cast<int>(status.error_code()), status.error_message(), status.error_details(), {}};
    // The receive limit's refusal reads "Received message larger than max (<n> vs. <limit>)".
    constexpr std::string_view kTooLarge = "Received message larger than max (";
    if (failure.code == kResourceExhausted && failure.message.starts_with(kTooLarge)) {
      const char* begin = failure.message.data() + kTooLarge.size();
      std::uint64_t found = 0;
      if (std::from_chars(begin, failure.message.data() + failure.message.size(), found).ec == std::errc()) {
        return std::unexpected(ServiceStatus{kOutOfRange,
                                             "Error, decoded message length too large: found " +
                                                 std::to_string(found) + " bytes, the limit is: " +
                                                 std::to_string(kMaxReplyBytes) + " bytes",
                                             {},
                                             {}});
      }
    }
    for (const auto& [key, value] : context.GetServerInitialMetadata())
      failure.metadata.emplace_back(to_string(key), to_string(value));
    for (const auto& [key, value] : context.GetServerTrailingMetadata())
      failure.metadata.emplace_back(to_string(key), to_string(value));
    return std::unexpected(std::move(failure));
  }
  // An OK status without any message leaves the buffer invalid; an empty message is valid.
  if (!reply.Valid()) return std::unexpected(ServiceStatus{kInternal, "Missing response message.", {}, {}});
  std::vector<grpc::Slice> slices;
  if (!reply.Dump(&slices).ok()) return std::unexpected(ServiceStatus{kInternal, "Missing response message.", {}, {}});
  std::string bytes;
  bytes.reserve(reply.Length());
  for (const auto& piece : slices) bytes.append(reinterpret_cast<const char*>(piece.begin()), piece.size());
  return bytes;
}

}  // namespace kiv::service
