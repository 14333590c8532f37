#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace kiv {

// A measured span of time as whole seconds and nanoseconds (0 to 999,999,999), read from
// the monotonic clock. Sums are exact.
struct Elapsed {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;

  friend bool operator==(const Elapsed&, const Elapsed&) = default;
};

Elapsed operator+(Elapsed a, Elapsed b);

// A monotonic clock duration (never negative) as seconds and nanoseconds.
Elapsed elapsed_from(std::chrono::steady_clock::duration duration);

// The time since `start` on the monotonic clock.
Elapsed elapsed_since(std::chrono::steady_clock::time_point start);

// Whole microseconds: seconds * 1,000,000 + nanoseconds / 1,000, rounded down; empty
// when the count does not fit 64 bits.
std::optional<std::uint64_t> whole_micros(Elapsed elapsed);

}  // namespace kiv
