#include "fork_generation.hpp"

#include <pthread.h>

#include <atomic>

namespace kivpy {
namespace {

std::atomic<unsigned> g_generation{0};

// Runs in the child, on its only thread, before fork() returns there.
void count_child() { g_generation.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

unsigned fork_generation() { return g_generation.load(std::memory_order_relaxed); }

void count_forks() {
  static const bool counting = ::pthread_atfork(nullptr, nullptr, &count_child) == 0;
  (void)counting;
}

}  // namespace kivpy
