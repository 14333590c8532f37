/*
 * Checks the PackStream encoder and decoder against each other, against fixed bytes and against
 * broken input. Values go through pack and back through unpack, and must come out equal. Other
 * tests feed unpack bytes that are cut short, nested too deeply or claim more items than follow,
 * where it must return an error without using up the stack or memory. The last test repeats this
 * with random and altered input.
 */
#include "backend/neo4j/packstream.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace kiv::bolt {
namespace {

std::string packed(const Value& v) {
  std::string out;
  // A fatal assertion cannot be used in a function that returns a value, so a failed pack is
  // recorded and the test goes on with whatever was written.
  EXPECT_TRUE(pack(v, out));
  return out;
}

Value nested_lists(std::size_t depth) {
  // The empty list counts as the first level and each turn wraps it once more, so a depth of 3
  // gives [[[]]].
  Value v = List{};
  for (std::size_t i = 1; i < depth; ++i) v = List{std::move(v)};
  return v;
}

TEST(PackStream, EveryKindRoundTrips) {
  const std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
  const std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();
  std::vector<Value> values = {
      Null{}, true, false, 0.5, -0.0, 1e300, std::string(), "text", std::string(15, 'a'), std::string(16, 'b'),
      std::string(255, 'c'), std::string(256, 'd'), std::string(65536, 'e'), Bytes{}, Bytes{0, 1, 255},
      Bytes(70000, 7), List{}, List{1, "x", List{Null{}}}, Map{}, Map{{"a", 1}, {"b", Map{{"c", List{true}}}}},
      Structure{0x4E, {1, List{"Person"}, Map{{"name", "Ada"}}, "4:x:1"}}, Structure{0x44, {}},
  };
  // These integers lie on both sides of each change of width: -16 to 127 fit in the marker byte
  // itself, and the others take 1, 2, 4 or 8 bytes after it.
  for (std::int64_t i : {std::int64_t{0}, std::int64_t{-16}, std::int64_t{-17}, std::int64_t{127},
                         std::int64_t{128}, std::int64_t{-128}, std::int64_t{-129}, std::int64_t{32767},
                         std::int64_t{32768}, std::int64_t{-32768}, std::int64_t{-32769}, std::int64_t{2147483647},
                         std::int64_t{2147483648}, std::int64_t{-2147483648LL}, std::int64_t{-2147483649LL},
                         i64_min, i64_max})
    values.emplace_back(i);
  List many;
  for (int i = 0; i < 300; ++i) many.emplace_back(i);
  values.emplace_back(many);
  Map wide;
  // More than 65535 entries force the map header with a 4-byte size, as 300 items force the 2-byte
  // one for the list above.
  for (int i = 0; i < 70000; ++i) wide.emplace_back("k" + std::to_string(i), i);
  values.emplace_back(wide);
  for (const Value& v : values) {
    const std::string bytes = packed(v);
    auto back = unpack(bytes);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, v);
  }
}

TEST(PackStream, CompactEncodings) {
  // A round trip would also pass if both directions shared a mistake, so these rows fix the actual
  // bytes. The split literals keep a letter such as a from being read as part of the hex escape
  // before it, and the explicit lengths keep zero bytes.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Null{}, "\xC0"},
      {true, "\xC3"},
      {-16, "\xF0"},
      {-17, std::string("\xC8\xEF", 2)},
      {128, std::string("\xC9\x00\x80", 3)},
      {"ab", "\x82" "ab"},
      {List{1}, "\x91\x01"},
      {Map{{"a", 1}}, "\xA1\x81" "a\x01"},
      {Structure{0x70, {Map{}}}, "\xB1\x70\xA0"},
  };
  for (const auto& [value, bytes] : cases) EXPECT_EQ(packed(value), bytes);
}

TEST(PackStream, NestingDeeperThanTheBoundIsRefused) {
  auto ok = unpack(packed(nested_lists(kMaxPackStreamDepth)));
  ASSERT_TRUE(ok);
  // Packing the deeper list must succeed, so the refusal comes from unpack alone.
  auto deep = unpack(packed(nested_lists(kMaxPackStreamDepth + 1)));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "PackStream value nested too deeply");
  // A hostile header claiming ever deeper maps fails the same way, without recursion.
  std::string maps;
  // Each repeat opens a map with one entry, whose value is the next map. The innermost value never
  // comes, yet the depth error is expected, so the bound must stop the decoder before it reaches
  // the end of the input.
  for (int i = 0; i < 100000; ++i) maps += "\xA1\x81k";
  EXPECT_EQ(unpack(maps).error(), "PackStream value nested too deeply");
}

TEST(PackStream, MalformedInputIsAnError) {
  // The second row claims a string of 4294967295 bytes and supplies one. In the last row 01 is
  // already a whole value, which makes 02 surplus.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "truncated PackStream value"},
      {"\xD2\xFF\xFF\xFF\xFF" "a", "truncated PackStream value"},
      {"\xD6\xFF\xFF\xFF\xFF", "truncated PackStream value"},
      {"\xDA\xFF\xFF\xFF\xFF", "truncated PackStream value"},
      {"\xCB\x01", "truncated PackStream value"},
      {"\xC4", "unknown PackStream marker 0xC4"},
      {"\xA1\x01\x01", "PackStream map key is not a string"},
      {"\x01\x02", "surplus bytes after a PackStream value"},
  };
  for (const auto& [bytes, error] : cases) {
    auto out = unpack(bytes);
    ASSERT_FALSE(out) << bytes;
    EXPECT_EQ(out.error(), error);
  }
}

TEST(PackStream, SizesBeyondTheEncodingAreRefused) {
  // A structure's field count has only four bits in its marker, so 15 is the most it can carry and
  // 16 is the first count refused.
  Structure wide{0x01, std::vector<Value>(16, Value(1))};
  std::string out;
  EXPECT_FALSE(pack(wide, out));
}

// Random bytes and mutations of valid encodings decode to a value or an error, never a
// crash; every value decoded re-encodes to bytes that decode to the same value.
// A list or map header that claims many items reserves room for what arrives, not for
// the claim: 2^24 claimed items (640 MiB of values) followed by one 16 MiB string decode
// under an address-space limit far below the claim, in a child process.
TEST(PackStream, ClaimedSizesReserveOnlyWhatArrives) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves address space beyond any limit";
#else
  for (const char* header : {"\xD6\x01\x00\x00\x00", "\xDA\x00\x80\x00\x00\x81k"}) {
    // The headers contain zero bytes, so their lengths are given: a marker and four size bytes for
    // the list, and two more for the key "k" of the map.
    std::string input(header, header[0] == '\xD6' ? 5 : 7);
    const std::size_t text = std::size_t{1} << 24;
    input += "\xD2";
    // The length is written with its highest byte first, so 2^24 becomes 01 00 00 00.
    for (int shift : {24, 16, 8, 0}) input.push_back(static_cast<char>((text >> shift) & 0xFF));
    input.append(text, 'a');
    // The limit stays in force for the process that sets it, so it is set in a child and the later
    // tests are not affected.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      rlimit limit{};
      getrlimit(RLIMIT_AS, &limit);
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      // What the process holds now (the input among it) and 256 MiB more.
      std::FILE* statm = std::fopen("/proc/self/statm", "r");
      unsigned long pages = 0;
      // The first number in statm is the total program size in pages. Exit code 3 means it could
      // not be read, 2 an exception such as a failed allocation, 1 a wrong result and 0 the
      // expected error. _exit ends the child without running the parent's exit handlers a second
      // time.
      if (!statm || std::fscanf(statm, "%lu", &pages) != 1) _exit(3);
      std::fclose(statm);
      limit.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (std::size_t{256} << 20);
      setrlimit(RLIMIT_AS, &limit);
      try {
        auto value = unpack(input);
        // Only one item follows the header, so after the large string the decoder must report
        // truncated input.
        _exit(!value && value.error() == "truncated PackStream value" ? 0 : 1);
      } catch (...) {
        _exit(2);
      }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "header " << (header[0] == '\xD6' ? "list" : "map");
  }
#endif
}

TEST(PackStreamFuzz, RandomAndMutatedInputNeverCrashes) {
  // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937_64 rng(20261216);
  const std::vector<std::string> seeds = {
      packed(Map{{"fields", List{"n", "r"}}, {"qid", 0}}),
      packed(Structure{0x4E, {1, List{"A", "B"}, Map{{"x", 1.5}, {"y", Bytes{1, 2}}}, "e"}}),
      packed(List{Structure{0x49, {1, 2, 3600}}, Structure{0x69, {1, 2, "Europe/Paris"}}, Null{}, true}),
      packed(nested_lists(40)),
  };
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    if (round % 2 == 0) {
      input.resize(static_cast<std::size_t>(rng() % 64));
      for (char& c : input) c = static_cast<char>(byte(rng));
    } else {
      input = seeds[rng() % seeds.size()];
      const int edits = 1 + static_cast<int>(rng() % 4);
      // Erasing can leave the input empty, and the remainder by a size of zero below would be
      // undefined, so the loop stops then.
      for (int e = 0; e < edits && !input.empty(); ++e) {
        const std::size_t at = rng() % input.size();
        switch (rng() % 3) {
          case 0:
            input[at] = static_cast<char>(byte(rng));
            break;
          case 1:
            input.erase(at, 1);
            break;
          default:
            input.insert(at, 1, static_cast<char>(byte(rng)));
        }
      }
    }
    auto value = unpack(input);
    if (!value) continue;
    std::string again;
    if (pack(*value, again)) {
      auto back = unpack(again);
      ASSERT_TRUE(back);
      // NaN payloads compare unequal to themselves; compare the bytes instead.
      std::string twice;
      ASSERT_TRUE(pack(*back, twice));
      EXPECT_EQ(twice, again);
    }
  }
}

}  // namespace
}  // namespace kiv::bolt
