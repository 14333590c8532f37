#pragma once

// One fuzz target per file: tests/fuzz/<name>_fuzz.cpp holds
//
//   KIV_FUZZ_TARGET(<name>) { ... use `input` (a std::string_view of bytes) ... }
//
// and tests/fuzz/corpus/<name>/ its seed inputs. Built for libFuzzer (scripts/fuzz.sh,
// KIV_FUZZ_LIBFUZZER defined) the body becomes LLVMFuzzerTestOneInput; built into the
// C++ tests it registers itself under <name>, and the corpus replay test runs it on every
// file of its corpus. A target checks its properties with kiv::fuzz::check: a failed
// check aborts the fuzzer with a report, and fails the replay test with the file's name.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kiv::fuzz {

using Entry = void (*)(std::string_view input);

// The targets built into this program, by name.
inline std::map<std::string, Entry>& registered_targets() {
  static std::map<std::string, Entry> targets;
  return targets;
}

struct Registration {
  Registration(const char* name, Entry entry) { registered_targets().emplace(name, entry); }
};

// A property a target checks did not hold.
struct CheckFailure : std::logic_error {
  using std::logic_error::logic_error;
};

inline void check(bool holds, const char* what) {
  if (holds) return;
#ifdef KIV_FUZZ_LIBFUZZER
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
#else
  throw CheckFailure(what);
#endif
}

}  // namespace kiv::fuzz

#ifdef KIV_FUZZ_LIBFUZZER
#define KIV_FUZZ_TARGET(name)                                                                \
  static void kiv_fuzz_##name(std::string_view input);                                       \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {        \
    kiv_fuzz_##name(std::string_view(reinterpret_cast<const char*>(data), size));            \
    return 0;                                                                                \
  }                                                                                          \
  static void kiv_fuzz_##name(std::string_view input)
#else
#define KIV_FUZZ_TARGET(name)                                                                \
  static void kiv_fuzz_##name(std::string_view input);                                       \
  static const ::kiv::fuzz::Registration kiv_fuzz_registration_##name(#name, &kiv_fuzz_##name); \
  static void kiv_fuzz_##name(std::string_view input)
#endif
