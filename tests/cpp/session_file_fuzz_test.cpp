// Mutated and random inputs for the session file readers: each returns a value or an
// error, never crashes, and the readers that must agree do.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "runtime/durability/binary_session.hpp"
#include "runtime/durability/persisted_session.hpp"
#include "test_values.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

// Both tests mutate this one state, so it spreads over many value shapes. Node ids 1 and 3 leave a
// gap below the next id 4, node 3 has no labels, and the string needs escaping (quote, backslash,
// control byte) and holds a two-byte UTF-8 character.
PersistedSession seed_session() {
  PersistedSession s;
  s.graph.next_node_id = 4;
  s.graph.next_rel_id = 2;
  s.graph.nodes[1] = StoredNode{1, {"A", "B"}, {{"n", num(-7)}, {"f", flt(0.25)}, {"s", str("x\"\\\x01\xc3\xa9")}}};
  const GraphValue list = GraphValue::array({GraphValue::null(), GraphValue::boolean(true)});
  // 2^63 is one above the largest signed 64-bit integer, so only an unsigned reading keeps it.
  const GraphValue object = GraphValue::object({{"k", GraphValue::unsigned_integer(1ull << 63)}});
  s.graph.nodes[3] = StoredNode{3, {}, {{"list", list}, {"obj", object}}};
  s.graph.rels[1] = StoredRel{1, "T", 1, 3, {{"w", flt(1.0)}}};
  s.catalog.edit_node_models()["A"] = RuntimeNodeModel{"A", "A", "id", IdType::Uuid, ModelOrigin::Inferred,
                                                {{"n", ValueType::Int, true}, {"f", ValueType::Float, false}}};
  s.catalog.edit_rel_models()["T"] = RuntimeRelModel{"T", "T", "A", "A", "tid", IdType::Int64, ModelOrigin::Declared,
                                              {{"w", ValueType::Float, false}}};
  return s;
}

// The encoder takes a GraphStore, so the saved records are first rebuilt into one with the same id
// counters.
BinaryPersistedSession seed_binary(const PersistedSession& s) {
  const GraphStore store = GraphStore::from_saved_records(s.graph.next_node_id, s.graph.next_rel_id,
                                                         RecordTable<StoredNode>(s.graph.nodes),
                                                         RecordTable<StoredRel>(s.graph.rels));
  return BinaryPersistedSession{encode_binary_graph_store(store).value(), s.catalog};
}

// One random edit: flip, overwrite, insert or delete bytes, cut the end, repeat a slice,
// or splice in deep nesting.
std::string mutate(std::string input, std::mt19937_64& rng) {
  // Gives 0 to n - 1, and 0 for n = 0, where the modulo would be undefined.
  auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    // Drawn anew for each edit, since the one before may have changed the length. It can equal the
    // size, which lets inserts append but must be kept from indexing.
    const std::size_t at = pick(input.size() + 1);
    switch (rng() % 7) {
      case 0:
        if (at < input.size()) input[at] = static_cast<char>(input[at] ^ (1 << (rng() % 8)));
        break;
      case 1:
        if (at < input.size()) input[at] = static_cast<char>(rng());
        break;
      case 2:
        input.insert(at, 1, static_cast<char>(rng()));
        break;
      case 3:
        // Removes 1 to 16 bytes, fewer near the end and none at it.
        input.erase(at, pick(16) + 1);
        break;
      case 4:
        input.resize(at);
        break;
      case 5: {
        const std::size_t from = pick(input.size() + 1);
        // substr returns a copy, so the string can be inserted into itself.
        input.insert(at, input.substr(from, pick(64)));
        break;
      }
      default:
        input.insert(at, std::string(pick(300), rng() % 2 ? '[' : '{'));
        break;
    }
  }
  return input;
}

// The binary load's one-pass reader must agree with reading the form and decoding it.
void expect_binary_readers_agree(const std::string& bytes) {
  auto one_pass = read_binary_session_store(bytes);
  auto form = read_binary_persisted_session(bytes);
  if (!form) {
    // Checked before error() is called, which is undefined on a result that holds a value.
    ASSERT_FALSE(one_pass);
    EXPECT_EQ(one_pass.error(), BinaryLoadFailure::Unreadable);
    return;
  }
  auto store = decode_binary_graph_store(form->graph);
  // The form was read but its graph does not decode, so the one-pass reader must report the other
  // failure.
  if (!store) {
    ASSERT_FALSE(one_pass);
    EXPECT_EQ(one_pass.error(), BinaryLoadFailure::UndecodableValue);
    return;
  }
  ASSERT_TRUE(one_pass);
  EXPECT_EQ(one_pass->store.nodes(), store->nodes());
  EXPECT_EQ(one_pass->store.rels(), store->rels());
  EXPECT_EQ(one_pass->store.next_node_id(), store->next_node_id());
  EXPECT_EQ(one_pass->catalog, form->catalog);
}

}  // namespace

TEST(SessionFileFuzz, MutatedJsonSessionFiles) {
  // A fixed seed makes a failing input come up again on the next run.
  std::mt19937_64 rng(12);
  const std::string seed = write_persisted_session_json(seed_session());
  int accepted = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string text = mutate(seed, rng);
    auto read = parse_persisted_session_json(text);
    if (!read) {
      EXPECT_FALSE(read.error().message.empty());
      continue;
    }
    ++accepted;
    // Whatever reads writes out again and reads back equal.
    EXPECT_EQ(parse_persisted_session_json(write_persisted_session_json(*read)).value(), *read);
  }
  // Without an accepted input the round trip above would never have been checked.
  EXPECT_GT(accepted, 0);
}

TEST(SessionFileFuzz, MutatedBinarySessionFiles) {
  std::mt19937_64 rng(34);
  const std::string seed = write_binary_persisted_session(seed_binary(seed_session()));
  expect_binary_readers_agree(seed);
  for (int i = 0; i < 3000; ++i) {
    const std::string bytes = mutate(seed, rng);
    expect_binary_readers_agree(bytes);
    // A failed ASSERT leaves only the helper, so the loop has to stop itself.
    if (::testing::Test::HasFatalFailure()) return;
  }
  for (int i = 0; i < 500; ++i) {
    std::string bytes(rng() % 200, '\0');
    // About three bytes in four are 0, 1 or 2, the rest arbitrary.
    for (char& c : bytes) c = static_cast<char>(rng() % 4 == 0 ? rng() : rng() % 3);
    expect_binary_readers_agree(bytes);
  }
}
