/*
 * Adds, measures and converts time spans held as seconds plus a nanosecond remainder below one
 * second, a range that the addition relies on in its inputs and keeps in its result.
 */
#include "backend/plan/elapsed.hpp"

namespace kiv {
namespace {
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
}

Elapsed operator+(Elapsed a, Elapsed b) {
  std::uint32_t nanos = a.nanos + b.nanos;  // below 2 * 10^9, fits
  std::uint64_t carry = 0;
  if (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    carry = 1;
  }
  // One carry is enough for two remainders: 1 s 600,000,000 ns plus 2 s 700,000,000 ns gives 4 s
  // 300,000,000 ns.
  return Elapsed{a.seconds + b.seconds + carry, nanos};
}

Elapsed elapsed_from(std::chrono::steady_clock::duration duration) {
  const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  // Zero or less becomes a zero span, so the cast to unsigned below cannot wrap.
  if (count <= 0) return Elapsed{};
  const auto ns = static_cast<std::uint64_t>(count);
  return Elapsed{ns / kNanosPerSecond, static_cast<std::uint32_t>(ns % kNanosPerSecond)};
}

Elapsed elapsed_since(std::chrono::steady_clock::time_point start) {
  return elapsed_from(std::chrono::steady_clock::now() - start);
}

std::optional<std::uint64_t> whole_micros(Elapsed elapsed) {
  std::uint64_t micros = 0;
  // This fails from 18,446,744,073,710 seconds on; one second less can still overflow in the
  // addition below.
  if (__builtin_mul_overflow(elapsed.seconds, std::uint64_t{1'000'000}, &micros)) return std::nullopt;
  if (__builtin_add_overflow(micros, std::uint64_t{elapsed.nanos / 1000u}, &micros)) return std::nullopt;
  return micros;
}

}  // namespace kiv
