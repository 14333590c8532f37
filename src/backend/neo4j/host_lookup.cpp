#include "backend/neo4j/host_lookup.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"

namespace kiv::bolt {
namespace {

std::atomic<test_only::Resolver> g_resolver{&getaddrinfo};
std::atomic<int> g_threads_running{0};

// What one resolver call answered.
struct Answer {
  int code = 0;
  int os_error = 0;
  addrinfo* found = nullptr;
};

Answer resolve(test_only::Resolver resolver, const char* host, const char* port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  Answer answer;
  answer.code = resolver(host, port, &hints, &answer.found);
  answer.os_error = errno;
  return answer;
}

std::expected<HostAddresses, LookupFailure> outcome(const Answer& answer) {
  if (answer.code != 0) return std::unexpected(LookupFailure{false, answer.code, answer.os_error});
  return HostAddresses(answer.found, &freeaddrinfo);
}

// One lookup, shared by its thread and its caller. The caller either takes the answer
// once it is done or marks the lookup abandoned; the thread frees an abandoned lookup's
// answer itself. Nothing here belongs to the interpreter.
struct Lookup {
  Lookup(const std::string& host, const std::string& port, test_only::Resolver resolver)
      : host(host), port(port), resolver(resolver) {}

  const std::string host;
  const std::string port;
  const test_only::Resolver resolver;
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;       // guarded by mutex
  bool abandoned = false;  // guarded by mutex
  Answer answer;           // guarded by mutex; the caller's once done
};

void run_lookup(std::shared_ptr<Lookup> lookup) {
  const Answer answer = resolve(lookup->resolver, lookup->host.c_str(), lookup->port.c_str(), 0);
  bool abandoned = false;
  {
    std::lock_guard lock(lookup->mutex);
    abandoned = lookup->abandoned;
    if (!abandoned) {
      lookup->answer = answer;
      lookup->done = true;
      lookup->answered.notify_one();
    }
  }
  if (abandoned && answer.code == 0) freeaddrinfo(answer.found);
  lookup.reset();
  g_threads_running.fetch_sub(1, std::memory_order_acq_rel);
}

// Starts the lookup's thread with every signal blocked, so that a signal meant for the
// process (Ctrl-C) reaches a thread that can act on it; false when no thread can be had.
bool start_lookup(const std::shared_ptr<Lookup>& lookup) {
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  g_threads_running.fetch_add(1, std::memory_order_acq_rel);
  bool started = true;
  try {
    std::thread(run_lookup, lookup).detach();
  } catch (const std::system_error&) {
    g_threads_running.fetch_sub(1, std::memory_order_acq_rel);
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started;
}

}  // namespace

std::expected<HostAddresses, LookupFailure> look_up_host(const std::string& host, const std::string& port) {
  // A numeric address needs no resolver and never waits.
  const Answer numeric = resolve(&getaddrinfo, host.c_str(), port.c_str(), AI_NUMERICHOST);
  if (numeric.code == 0) return outcome(numeric);

  const auto lookup = std::make_shared<Lookup>(host, port, g_resolver.load(std::memory_order_acquire));
  if (!start_lookup(lookup)) {
    Answer answer;
    {
      // The resolver may wait on the network; the interpreter's other threads run meanwhile.
      UnlockedWait unlocked;
      answer = resolve(lookup->resolver, host.c_str(), port.c_str(), 0);
    }
    return outcome(answer);
  }
  while (true) {
    {
      // The interpreter's other threads run while this call waits for its own lookup.
      UnlockedWait unlocked;
      std::unique_lock lock(lookup->mutex);
      if (lookup->answered.wait_for(lock, std::chrono::milliseconds(kInterruptPollMillis),
                                    [&] { return lookup->done; }))
        return outcome(lookup->answer);
    }
    if (interrupt_requested()) {
      // The caller stops here; the lookup's answer, now or later, is freed unread.
      std::lock_guard lock(lookup->mutex);
      if (lookup->done) {
        if (lookup->answer.code == 0) freeaddrinfo(lookup->answer.found);
      } else {
        lookup->abandoned = true;
      }
      return std::unexpected(LookupFailure{true, 0, 0});
    }
  }
}

namespace test_only {

void set_resolver(Resolver resolver) {
  g_resolver.store(resolver ? resolver : &getaddrinfo, std::memory_order_release);
}

int lookup_threads_running() { return g_threads_running.load(std::memory_order_acquire); }

}  // namespace test_only

}  // namespace kiv::bolt
