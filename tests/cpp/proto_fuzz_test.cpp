// Random and mutated replies for every message decoder: each returns a message or a decode
// error, never a crash, and whatever decodes writes and reads back to the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "proto_message_list.hpp"
#include "proto_reference_random.hpp"
#include "proto_test_support.hpp"
#include "wire/message_codec.hpp"

namespace kiv::service {
namespace {

using namespace kiv::service::testing;

// One mutation of a valid reply: flipped, inserted, deleted or overwritten bytes, a cut, a
// spliced copy of a run, or a run of continuation bytes.
std::string mutate(std::string bytes, std::mt19937_64& rng) {
  auto below = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
  const int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    const std::size_t at = below(bytes.size() + 1);
    switch (rng() % 7) {
      case 0:
        if (at < bytes.size()) bytes[at] = static_cast<char>(bytes[at] ^ (1 << below(8)));
        break;
      case 1:
        bytes.insert(at, 1, static_cast<char>(rng()));
        break;
      case 2:
        if (at < bytes.size()) bytes.erase(at, 1 + below(4));
        break;
      case 3:
        bytes.resize(at);
        break;
      case 4:
        if (at < bytes.size()) bytes[at] = static_cast<char>(rng());
        break;
      case 5: {
        const std::size_t from = below(bytes.size() + 1);
        bytes.insert(at, bytes.substr(from, below(16)));
        break;
      }
      default:
        bytes.insert(at, std::string(1 + below(12), '\xFF'));
        break;
    }
  }
  return bytes;
}

template <class M>
void expect_clean(std::string_view bytes, int& decoded, int& refused) {
  auto result = wire::decode<M>(bytes);
  if (!result) {
    ++refused;
    ASSERT_TRUE(result.error().display().starts_with("failed to decode Protobuf message: ")) << M::kName;
    return;
  }
  ++decoded;
  // Whatever decodes is a well-formed message: its bytes read back to the same bytes.
  const std::string again = wire::encode(*result);
  auto back = wire::decode<M>(again);
  ASSERT_TRUE(back) << M::kName << ": " << back.error().display();
  ASSERT_EQ(wire::encode(*back), again) << M::kName;
}

TEST(ProtoFuzz, RandomAndMutatedRepliesDecodeOrFailCleanly) {
  std::mt19937_64 rng(1612);
  RandomFiller random(99);
  int decoded = 0;
  int refused = 0;
  for_each_message([&]<class M>() {
    // Random bytes.
    for (int round = 0; round < 300; ++round) {
      std::string bytes(rng() % 48, '\0');
      for (char& c : bytes) c = static_cast<char>(rng());
      expect_clean<M>(bytes, decoded, refused);
    }
    // Mutations of valid replies, unknown fields included.
    const gp::Descriptor* d = reference_descriptor(M::kName);
    ASSERT_NE(d, nullptr);
    for (int round = 0; round < 60; ++round) {
      auto ref = new_reference(d);
      random.fill(*ref, 0, true);
      const std::string valid = ref->SerializeAsString();
      for (int m = 0; m < 10; ++m) expect_clean<M>(mutate(valid, rng), decoded, refused);
    }
  });
  // Both roads were taken many times.
  EXPECT_GT(decoded, 5000);
  EXPECT_GT(refused, 5000);
}

}  // namespace
}  // namespace kiv::service
