#include "client/service_channel.hpp"

#include <grpc/byte_buffer.h>
#include <grpc/byte_buffer_reader.h>
#include <grpc/compression.h>
#include <grpc/grpc.h>
#include <grpc/grpc_security.h>
#include <grpc/slice.h>
#include <grpc/support/time.h>

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"
#include "client/endpoint_uri.hpp"
#include "client/grpc_library.hpp"

namespace kiv::service {
namespace {

// The error of a call whose process forked while it waited, seen in the child.
constexpr char kForkedDuringCallText[] =
    "the process forked while this call waited: the call goes on in the parent alone";

constexpr int kCancelled = 1, kUnknown = 2, kResourceExhausted = 8, kFailedPrecondition = 9, kOutOfRange = 11,
              kInternal = 13, kUnavailable = 14;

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

// The moment one poll interval from now: every wait wakes at least this often to ask
// whether the caller wants to stop.
gpr_timespec next_poll() {
  return gpr_time_add(gpr_now(GPR_CLOCK_MONOTONIC), gpr_time_from_millis(kInterruptPollMillis, GPR_TIMESPAN));
}

std::string slice_text(const grpc_slice& slice) {
  return std::string(reinterpret_cast<const char*>(GRPC_SLICE_START_PTR(slice)), GRPC_SLICE_LENGTH(slice));
}

// A slice of `text` that the slice owns.
grpc_slice copied_slice(std::string_view text) { return grpc_slice_from_copied_buffer(text.data(), text.size()); }

// The bytes of a received message, all its slices joined.
std::string message_bytes(grpc_byte_buffer* buffer) {
  std::string bytes;
  grpc_byte_buffer_reader reader;
  if (!grpc_byte_buffer_reader_init(&reader, buffer)) return bytes;
  bytes.reserve(grpc_byte_buffer_length(buffer));
  grpc_slice piece;
  while (grpc_byte_buffer_reader_next(&reader, &piece) != 0) {
    bytes.append(slice_text(piece));
    grpc_slice_unref(piece);
  }
  grpc_byte_buffer_reader_destroy(&reader);
  return bytes;
}

// A metadata array that the call fills and this object releases.
struct MetadataArray {
  grpc_metadata_array array;
  MetadataArray() { grpc_metadata_array_init(&array); }
  ~MetadataArray() { grpc_metadata_array_destroy(&array); }
  MetadataArray(const MetadataArray&) = delete;
  MetadataArray& operator=(const MetadataArray&) = delete;
};

// What one call's operations write into: its received metadata, messages and status,
// and the tags that name its batches. Released with whatever the call received.
struct CallSlots {
  MetadataArray initial_metadata, trailing_metadata;
  grpc_byte_buffer* reply = nullptr;
  grpc_byte_buffer* extra = nullptr;
  // The status code is read as the raw number the peer sent: a code outside the known
  // ones is never loaded as the library's enumeration.
  grpc_status_code status;
  grpc_slice status_message = grpc_empty_slice();
  int send_tag = 0, extra_tag = 0, status_tag = 0;

  CallSlots() { std::memset(&status, 0, sizeof status); }
  ~CallSlots() {
    if (reply != nullptr) grpc_byte_buffer_destroy(reply);
    if (extra != nullptr) grpc_byte_buffer_destroy(extra);
    grpc_slice_unref(status_message);
  }
  CallSlots(const CallSlots&) = delete;
  CallSlots& operator=(const CallSlots&) = delete;
};

// One channel argument whose name and text value this list keeps alive.
class ChannelArgs {
 public:
  void set_int(const char* key, int value) {
    grpc_arg arg{};
    arg.type = GRPC_ARG_INTEGER;
    arg.key = const_cast<char*>(key);
    arg.value.integer = value;
    args_.push_back(arg);
  }
  void set_text(const char* key, std::string value) {
    texts_.push_back(std::make_unique<std::string>(std::move(value)));
    grpc_arg arg{};
    arg.type = GRPC_ARG_STRING;
    arg.key = const_cast<char*>(key);
    arg.value.string = texts_.back()->data();
    args_.push_back(arg);
  }
  grpc_channel_args view() { return grpc_channel_args{args_.size(), args_.data()}; }

 private:
  std::vector<grpc_arg> args_;
  std::vector<std::unique_ptr<std::string>> texts_;
};

}  // namespace

struct ServiceChannel::State {
  GrpcLibrary library;    // first in, last out
  std::string target;     // "dns:///host:port"
  std::string authority;  // host and port of the endpoint URI: the :authority of every call
  grpc_channel_credentials* credentials = nullptr;
  ChannelArgs arguments;
  grpc_channel* channel = nullptr;
  grpc_completion_queue* queue = grpc_completion_queue_create_for_next(nullptr);

  State() {
    // After the library's: the fork handlers that prepare run in the reverse order of
    // their making, so the connections are dropped before gRPC prepares for the fork.
    static const bool handlers = ::pthread_atfork(&drop_connections_for_fork, &unlock_live, &unlock_live) == 0;
    (void)handlers;
    std::lock_guard guard(live_mutex());
    live().insert(this);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The channels of this process, for the fork handlers.
  static std::mutex& live_mutex() {
    static auto* mutex = new std::mutex();  // never destroyed: channels may outlive exit
    return *mutex;
  }
  static std::set<State*>& live() {
    static auto* states = new std::set<State*>();
    return *states;
  }
  static void unlock_live() { live_mutex().unlock(); }

  // Before a fork with no call in flight, every channel's connection is dropped, as after
  // an interrupted call: the next call dials anew, in the parent as in the child. A channel
  // left to the child would be its parent's there, and its timers (reconnection,
  // keepalive), which gRPC starts again in the child, would go on firing on state that is
  // no longer the child's. Where a call is in flight, nothing is touched (the child does
  // not use gRPC then).
  static void drop_connections_for_fork() {
    live_mutex().lock();
    if (grpc_unusable_reason() != nullptr || grpc_call_in_flight()) return;
    for (State* state : live()) state->drop_connection();
  }

  enum class Dial { Ready, Failed, Interrupted };

  // Whether the channel and its queue were made before a fork that led to this process.
  bool inherited() const { return library.inherited(); }

  // In a forked child: the channel, its connection and the queue are the parent's. They
  // are left behind untouched (gRPC closed the child's copy of the connection's socket as
  // the child started), and this channel goes on with a queue of its own, where the child
  // can use gRPC; its next call dials anew. The credentials hold no socket and no thread,
  // and stay.
  void leave_parent_objects() {
    if (grpc_unusable_reason() != nullptr) return;  // then no gRPC object is made here
    library.adopt();
    channel = nullptr;
    queue = grpc_completion_queue_create_for_next(nullptr);
  }

  // The next event of the queue, waking every poll interval; nullopt when the interval
  // passed without one.
  std::optional<grpc_event> next_event() {
    grpc_event event = wait_on_queue();
    if (event.type == GRPC_QUEUE_TIMEOUT) return std::nullopt;
    return event;
  }

  // Sleeps on this channel's own queue until its next event or one poll interval passed.
  // The queue is the only thing touched meanwhile, and gRPC's core needs no interpreter
  // lock: the interpreter's other threads run while it sleeps.
  grpc_event wait_on_queue() {
    UnlockedWait unlocked;
    return grpc_completion_queue_next(queue, next_poll(), nullptr);
  }

  // Destroys the channel and with it its connection (the channel has a subchannel pool of
  // its own, so no other channel shares it); the next call dials a new channel.
  void drop_connection() {
    if (channel != nullptr) grpc_channel_destroy(channel);
    channel = nullptr;
  }

  // Whether the channel exists and its connection can take a call now.
  bool ready() const {
    return channel != nullptr && grpc_channel_check_connectivity_state(channel, 0) == GRPC_CHANNEL_READY;
  }

  // A new channel with its own connection, connected eagerly: Ready once it can take a
  // call, Failed when the connection attempt failed (or the process forked meanwhile, in
  // the child), Interrupted when the caller asked to stop while it waited.
  Dial dial() {
    drop_connection();
    auto args = arguments.view();
    channel = grpc_channel_create(target.c_str(), credentials, &args);
    for (grpc_connectivity_state state = grpc_channel_check_connectivity_state(channel, 1);
         state != GRPC_CHANNEL_READY; state = grpc_channel_check_connectivity_state(channel, 1)) {
      if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) return Dial::Failed;
      // The watch ends at the next change or after one poll interval, whichever is first.
      int watch_tag = 0;
      grpc_channel_watch_connectivity_state(channel, state, next_poll(), queue, &watch_tag);
      for (;;) {
        // A signal handler run by the check below may have forked: in the child the
        // watch is the parent's, and never waited for.
        if (inherited()) {
          leave_parent_objects();
          return Dial::Failed;
        }
        auto event = next_event();
        if (event && event->type == GRPC_OP_COMPLETE && event->tag == &watch_tag) break;
      }
      if (interrupt_requested()) {
        if (inherited()) leave_parent_objects();
        return Dial::Interrupted;
      }
    }
    return Dial::Ready;
  }

  ~State() {
    {
      std::lock_guard guard(live_mutex());
      live().erase(this);
    }
    if (inherited()) return;  // the parent's objects are left as they are
    GrpcCallScope in_use;
    drop_connection();
    if (credentials != nullptr) grpc_channel_credentials_release(credentials);
    grpc_completion_queue_shutdown(queue);
    while (grpc_completion_queue_next(queue, gpr_inf_future(GPR_CLOCK_MONOTONIC), nullptr).type !=
           GRPC_QUEUE_SHUTDOWN) {
    }
    grpc_completion_queue_destroy(queue);
  }
};

ServiceChannel::ServiceChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}
ServiceChannel::~ServiceChannel() = default;

ClientResult<std::unique_ptr<ServiceChannel>> ServiceChannel::connect(std::string endpoint,
                                                                     const std::optional<TlsSettings>& tls) {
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

  if (const char* reason = grpc_unusable_reason()) return std::unexpected(ClientError(BackendError::backend(reason)));
  GrpcCallScope in_flight;
  auto state = std::make_unique<State>();
  state->target = "dns:///" + uri->host + ":" + std::to_string(port);
  state->authority = uri->host + (uri->port ? ":" + std::to_string(*uri->port) : "");
  auto& args = state->arguments;
  args.set_int(GRPC_ARG_ENABLE_RETRIES, 0);
  args.set_int(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  // Its own connection pool: a redial never waits out a back-off shared with other channels.
  args.set_int(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  args.set_int(GRPC_COMPRESSION_CHANNEL_ENABLED_ALGORITHMS_BITSET, 1);  // identity only
  args.set_int(GRPC_ARG_MAX_RECEIVE_MESSAGE_LENGTH, static_cast<int>(kMaxReplyBytes));
  args.set_int(GRPC_ARG_MAX_SEND_MESSAGE_LENGTH, -1);
  if (secure) {
    // The CA file's certificates are the only trust anchors, the server's certificate is
    // checked against the settings' name (the target-name override), and each call names
    // the endpoint's own authority (State::authority). That authority is not a name of the
    // certificate, so the per-call check of the authority against the certificate is off:
    // the connection's peer was already checked against the settings' name.
    grpc_tls_identity_pairs* identity = nullptr;
    if (tls_config->identity) {
      identity = grpc_tls_identity_pairs_create();
      grpc_tls_identity_pairs_add_pair(identity, tls_config->identity->second.c_str(),
                                       tls_config->identity->first.c_str());
    }
    grpc_tls_certificate_provider* provider =
        grpc_tls_certificate_provider_static_data_create(tls_config->ca_pem.c_str(), identity);
    grpc_tls_credentials_options* options = grpc_tls_credentials_options_create();
    grpc_tls_credentials_options_set_certificate_provider(options, provider);
    grpc_tls_certificate_provider_release(provider);
    grpc_tls_credentials_options_watch_root_certs(options);
    if (tls_config->identity) grpc_tls_credentials_options_watch_identity_key_cert_pairs(options);
    grpc_tls_credentials_options_set_verify_server_cert(options, 1);
    grpc_tls_credentials_options_set_check_call_host(options, 0);
    state->credentials = grpc_tls_credentials_create(options);
    args.set_text(GRPC_SSL_TARGET_NAME_OVERRIDE_ARG, tls_config->server_name);
    args.set_text(GRPC_ARG_DEFAULT_AUTHORITY, state->authority);
  } else {
    state->credentials = grpc_insecure_credentials_create();
  }
  switch (state->dial()) {
    case State::Dial::Ready:
      return std::unique_ptr<ServiceChannel>(new ServiceChannel(std::move(state)));
    case State::Dial::Interrupted:
      return std::unexpected(ClientError(BackendError::backend(kInterruptedText)));
    case State::Dial::Failed:
      break;
  }
  return transport_failure(TransportError::Kind::Transport, "the connection failed");
}

std::expected<std::string, ServiceStatus> ServiceChannel::call(std::string_view method, const std::string& request) {
  State& s = *state_;
  if (const char* reason = grpc_unusable_reason())
    return std::unexpected(ServiceStatus{kFailedPrecondition, reason, {}, {}});
  GrpcCallScope in_flight;
  if (s.inherited()) s.leave_parent_objects();
  if (!s.ready()) {
    switch (s.dial()) {
      case State::Dial::Ready:
        break;
      case State::Dial::Interrupted:
        return std::unexpected(ServiceStatus{kCancelled, kInterruptedText, {}, {}});
      case State::Dial::Failed:
        return std::unexpected(ServiceStatus{kUnknown, "Service was not ready: transport error", {}, {}});
    }
  }

  grpc_slice method_slice = copied_slice(method);
  grpc_slice host_slice = copied_slice(s.authority);
  grpc_call* call = grpc_channel_create_call(s.channel, nullptr, GRPC_PROPAGATE_DEFAULTS, s.queue, method_slice,
                                             &host_slice, gpr_inf_future(GPR_CLOCK_REALTIME), nullptr);
  grpc_slice_unref(method_slice);
  grpc_slice_unref(host_slice);

  grpc_slice request_slice = copied_slice(request);
  grpc_byte_buffer* request_buffer = grpc_raw_byte_buffer_create(&request_slice, 1);
  grpc_slice_unref(request_slice);

  // What the call's operations write into: on the heap, so that a call left behind in a
  // forked child (see below) never writes into a stack that is gone.
  auto slots = std::make_unique<CallSlots>();
  CallSlots& c = *slots;

  // The call sends its request and reads the first message in one batch, and waits for
  // the status in another; the status only arrives once every message was read, so each
  // further message is read (and refused) until it does.
  grpc_op send_ops[5] = {};
  send_ops[0].op = GRPC_OP_SEND_INITIAL_METADATA;
  send_ops[1].op = GRPC_OP_SEND_MESSAGE;
  send_ops[1].data.send_message.send_message = request_buffer;
  send_ops[2].op = GRPC_OP_SEND_CLOSE_FROM_CLIENT;
  send_ops[3].op = GRPC_OP_RECV_INITIAL_METADATA;
  send_ops[3].data.recv_initial_metadata.recv_initial_metadata = &c.initial_metadata.array;
  send_ops[4].op = GRPC_OP_RECV_MESSAGE;
  send_ops[4].data.recv_message.recv_message = &c.reply;
  grpc_op status_op{};
  status_op.op = GRPC_OP_RECV_STATUS_ON_CLIENT;
  status_op.data.recv_status_on_client.trailing_metadata = &c.trailing_metadata.array;
  status_op.data.recv_status_on_client.status = &c.status;
  status_op.data.recv_status_on_client.status_details = &c.status_message;

  int pending = 0;
  if (grpc_call_start_batch(call, send_ops, 5, &c.send_tag, nullptr) == GRPC_CALL_OK) ++pending;
  if (grpc_call_start_batch(call, &status_op, 1, &c.status_tag, nullptr) == GRPC_CALL_OK) ++pending;
  bool interrupted = false, surplus = false, status_received = false;
  auto read_next = [&] {
    grpc_op read_op{};
    read_op.op = GRPC_OP_RECV_MESSAGE;
    read_op.data.recv_message.recv_message = &c.extra;
    if (grpc_call_start_batch(call, &read_op, 1, &c.extra_tag, nullptr) == GRPC_CALL_OK) ++pending;
  };
  while (pending > 0) {
    if (s.inherited()) {
      // A signal handler run by the interrupt check forked, and this is the child: the
      // call, its queue and its buffers are the parent's, whose thread goes on with them.
      // They are left behind as they are.
      (void)slots.release();
      s.leave_parent_objects();
      return std::unexpected(ServiceStatus{kCancelled, kForkedDuringCallText, {}, {}});
    }
    auto event = s.next_event();
    if (!event) {
      if (!interrupted && interrupt_requested()) {
        interrupted = true;
        if (!s.inherited()) grpc_call_cancel(call, nullptr);
      }
      continue;
    }
    if (event->type != GRPC_OP_COMPLETE) continue;
    --pending;
    if (event->tag == &c.status_tag) {
      status_received = event->success != 0;
    } else if (event->tag == &c.send_tag) {
      if (event->success && c.reply != nullptr && !interrupted) read_next();
    } else if (event->tag == &c.extra_tag) {
      if (c.extra != nullptr) {
        grpc_byte_buffer_destroy(c.extra);
        c.extra = nullptr;
        if (!surplus) {
          // A unary reply holds one message: the call ends here, whatever else would come.
          surplus = true;
          grpc_call_cancel(call, nullptr);
        }
      }
    }
  }
  grpc_byte_buffer_destroy(request_buffer);

  int code = kUnknown;
  if (status_received) std::memcpy(&code, &c.status, sizeof code);
  std::string message = slice_text(c.status_message);
  grpc_call_unref(call);
  std::optional<std::string> reply_bytes;
  if (c.reply != nullptr) reply_bytes = message_bytes(c.reply);

  // The connection of an interrupted call may be the reason it waited (a peer that stopped
  // reading, a network that stopped passing bytes), and one that ended as UNAVAILABLE may be
  // broken while it still looks ready: either way the next call must not go onto it.
  if (interrupted || code == kUnavailable) s.drop_connection();
  if (interrupted) return std::unexpected(ServiceStatus{kCancelled, kInterruptedText, {}, {}});
  if (surplus)
    return std::unexpected(ServiceStatus{kInternal, "Protocol error: a unary reply held more than one message", {}, {}});
  if (code != 0) {
    if (code < 0 || code > 16) code = kUnknown;
    ServiceStatus failure{code, std::move(message), {}, {}};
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
    for (const auto* array : {&c.initial_metadata.array, &c.trailing_metadata.array}) {
      for (std::size_t i = 0; i < array->count; ++i) {
        std::string key = slice_text(array->metadata[i].key);
        std::string value = slice_text(array->metadata[i].value);
        if (array == &c.trailing_metadata.array && key == "grpc-status-details-bin") failure.details = value;
        failure.metadata.emplace_back(std::move(key), std::move(value));
      }
    }
    return std::unexpected(std::move(failure));
  }
  // An OK status without any message; an empty message is valid.
  if (!reply_bytes) return std::unexpected(ServiceStatus{kInternal, "Missing response message.", {}, {}});
  return std::move(*reply_bytes);
}

}  // namespace kiv::service
