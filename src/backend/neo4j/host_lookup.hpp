#pragma once

#include <netdb.h>

#include <expected>
#include <memory>
#include <string>

namespace kiv::bolt {

// The addresses of a host for a stream connection, as getaddrinfo lists them; the list is
// freed with its owner.
using HostAddresses = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

// Why a lookup gave no addresses: the interrupt check asked to stop, or the resolver
// failed with `code` (getaddrinfo's EAI_ value; `os_error` is errno for EAI_SYSTEM).
struct LookupFailure {
  bool interrupted = false;
  int code = 0;
  int os_error = 0;
};

// Looks `host` up for a TCP connection to `port` (getaddrinfo with any address family).
// A numeric address is answered at once. A name is looked up on a thread of its own while
// the caller waits with its interpreter lock let go, waking every kInterruptPollMillis to
// ask the interrupt check: when the check answers true the caller stops waiting, and the
// lookup, left to finish alone, frees its answer when it comes. With no check (or one that
// answers false, as on a worker thread) the caller waits for the resolver's answer, as
// long as it takes. When no thread can be started the lookup blocks the caller instead.
std::expected<HostAddresses, LookupFailure> look_up_host(const std::string& host, const std::string& port);

namespace test_only {

// For tests only: the resolver that lookups call instead of getaddrinfo (nullptr restores
// getaddrinfo), and how many lookup threads have not yet ended.
using Resolver = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
void set_resolver(Resolver resolver);
int lookup_threads_running();

}  // namespace test_only

}  // namespace kiv::bolt
