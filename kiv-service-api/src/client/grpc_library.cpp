#include "client/grpc_library.hpp"

#include <grpc/fork.h>
#include <grpc/grpc.h>
#include <grpc/support/log.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string_view>

namespace kiv::service {
namespace {

constexpr char kForkSupportVariable[] = "GRPC_ENABLE_FORK_SUPPORT";

constexpr char kRefusedText[] =
    "gRPC cannot be used in this process: it was forked while gRPC ran in its parent, and gRPC could not be "
    "prepared for the fork (its fork support is switched off, GRPC_POLL_STRATEGY names a poller without fork "
    "support, or gRPC was busy on a thread of its own)";
constexpr char kBusyText[] =
    "gRPC cannot be used in this process: it was forked while a ServiceSession call was in flight in its "
    "parent; fork while no call is in flight, or start the process without fork (multiprocessing's \"spawn\")";

// ServiceSession calls (and connects) in flight in this process, on any thread, and on
// this thread.
std::atomic<int> g_calls{0};
thread_local int t_calls = 0;
// Serializes starting and ending the library.
std::mutex g_library;
// How many forks away this process is from the one that loaded the module.
std::atomic<unsigned> g_generation{0};
// Set in a child whose gRPC could not be prepared for the fork; inherited by its children.
std::atomic<const char*> g_unusable{nullptr};
// Whether gRPC ran at the fork being prepared, and why it could not be prepared for it.
bool g_running_at_fork = false;
const char* g_not_prepared = nullptr;
// True on the forking thread while gRPC prepares for the fork: gRPC says why it refuses
// only in its log.
thread_local bool t_preparing_fork = false;

bool mentions_fork(const char* message) {
  if (message == nullptr) return false;
  const std::string_view text(message), word("fork");
  const auto same_letter = [](char a, char b) { return (a | 0x20) == b; };
  return !std::ranges::search(text, word, same_letter).empty();
}

// gRPC's own log lines (failed handshakes, refused connections) would go to stderr; the
// client reports its failures only as errors. The lines of a refused fork preparation are
// read here instead.
void log_line(gpr_log_func_args* args) {
  if (t_preparing_fork && args != nullptr && mentions_fork(args->message)) g_not_prepared = kRefusedText;
}

// A call in flight at the fork has gRPC objects in mid-use, which gRPC's fork hooks do not
// allow for: gRPC is then left alone, and the child does not use it. The forking thread
// holds the interpreter lock, so no call begins meanwhile; a call in flight is one that
// waits with the lock let go (or the forking thread's own, from a signal handler).
void prepare_fork() {
  g_not_prepared = nullptr;
  // A child whose gRPC is unusable never touches it again, not even to fork.
  g_running_at_fork = g_unusable.load() == nullptr && grpc_is_initialized() != 0;
  if (!g_running_at_fork) return;
  if (g_calls.load() > 0) {
    g_not_prepared = kBusyText;
    return;
  }
  t_preparing_fork = true;
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_INFO);
  grpc_prefork();
  gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
  t_preparing_fork = false;
}

void after_fork_in_parent() {
  if (g_running_at_fork && g_not_prepared != kBusyText) grpc_postfork_parent();
}

// Runs in the child, on its only thread.
void after_fork_in_child() {
  if (g_running_at_fork) {
    if (g_not_prepared != nullptr)
      g_unusable.store(g_not_prepared);
    else
      grpc_postfork_child();
  }
  g_generation.fetch_add(1);
  g_calls.store(t_calls);  // the other threads' calls go on in the parent alone
  new (&g_library) std::mutex;
}

// Once per process, before gRPC is first asked anything: gRPC's logging, its fork
// support, and the fork hooks.
void set_up_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    gpr_set_log_function(&log_line);
    gpr_set_log_verbosity(GPR_LOG_SEVERITY_ERROR);
    // gRPC reads its fork support switch once per process, as it is first asked anything
    // (here). The switch is set for that moment alone, so that the programs this process
    // starts see the environment it was given.
    const bool unset = std::getenv(kForkSupportVariable) == nullptr;
    if (unset) ::setenv(kForkSupportVariable, "true", 0);
    (void)grpc_is_initialized();
    if (unset) ::unsetenv(kForkSupportVariable);
    ::pthread_atfork(&prepare_fork, &after_fork_in_parent, &after_fork_in_child);
  });
}

}  // namespace

GrpcLibrary::GrpcLibrary() : generation_(g_generation.load()) {
  set_up_once();
  if (grpc_unusable_reason() != nullptr) {
    keeps_running_ = true;  // never started here: nothing to end
    return;
  }
  std::lock_guard lock(g_library);
  grpc_init();
}

GrpcLibrary::~GrpcLibrary() {
  if (keeps_running_ || inherited()) return;
  std::lock_guard lock(g_library);
  grpc_shutdown();
}

bool GrpcLibrary::inherited() const { return generation_ != g_generation.load(); }

void GrpcLibrary::adopt() {
  generation_ = g_generation.load();
  keeps_running_ = true;
}

const char* grpc_unusable_reason() { return g_unusable.load(); }

bool grpc_call_in_flight() { return g_calls.load() > 0; }

GrpcCallScope::GrpcCallScope() {
  ++t_calls;
  g_calls.fetch_add(1);
}

GrpcCallScope::~GrpcCallScope() {
  --t_calls;
  g_calls.fetch_sub(1);
}

}  // namespace kiv::service
