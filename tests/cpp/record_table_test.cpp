#include "backend/inmemory/record_table.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "backend/storednode.hpp"

using namespace kiv;

namespace {

using Table = RecordTable<StoredNode>;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

StoredNode node(NodeId id, std::string label = "A") { return StoredNode{id, {std::move(label)}, {}}; }

// Compares every read of the table with the reference map: the walk in ascending id
// order, the lookups by id and the positions from lower_bound.
void expect_same(const Table& t, const std::map<std::int64_t, StoredNode>& expected, const std::string& where) {
  std::vector<std::pair<std::int64_t, StoredNode>> walked;
  for (const auto& [id, record] : t) walked.emplace_back(id, record);
  ASSERT_EQ(walked, (std::vector<std::pair<std::int64_t, StoredNode>>(expected.begin(), expected.end()))) << where;
  EXPECT_EQ(t.size(), expected.size()) << where;
  EXPECT_EQ(t.empty(), expected.empty()) << where;
  std::vector<std::int64_t> probes = {-1, 0, 1, 2, 63, 64, 65, 255, 256, 257, 1023, 1024, 5000, kMax - 1, kMax};
  for (const auto& [id, record] : expected) {
    probes.push_back(id);
    if (id < kMax) probes.push_back(id + 1);
  }
  for (const std::int64_t probe : probes) {
    const auto it = expected.find(probe);
    const StoredNode* got = t.get(probe);
    ASSERT_EQ(got != nullptr, it != expected.end()) << where << " probe " << probe;
    EXPECT_EQ(t.contains(probe), it != expected.end()) << where << " probe " << probe;
    if (got != nullptr) {
      EXPECT_EQ(*got, it->second) << where << " probe " << probe;
      EXPECT_EQ(&t.find(probe)->second, got) << where << " probe " << probe;
      EXPECT_EQ(&t.at(probe), got) << where << " probe " << probe;
    } else {
      EXPECT_EQ(t.find(probe), t.end()) << where << " probe " << probe;
    }
    const auto bound = t.lower_bound(probe);
    const auto expected_bound = expected.lower_bound(probe);
    if (expected_bound == expected.end()) {
      EXPECT_EQ(bound, t.end()) << where << " probe " << probe;
    } else {
      ASSERT_NE(bound, t.end()) << where << " probe " << probe;
      EXPECT_EQ(bound->first, expected_bound->first) << where << " probe " << probe;
    }
  }
  if (!expected.empty()) {
    EXPECT_EQ(t.back().first, expected.rbegin()->first) << where;
  }
}

}  // namespace

TEST(RecordTable, DenseAndFarIdsWalkInOneAscendingOrder) {
  // Each case stores its ids in the given order and then erases some of them. Ids far
  // above the record count go to the ordered map; later records can make the dense range
  // reach past such an id, which must then still be found and walked in its place.
  struct Case {
    std::vector<std::int64_t> put;
    std::vector<std::int64_t> erase;
  };
  std::vector<std::int64_t> dense_after_far = {3000};
  for (std::int64_t id = 1; id <= 2100; ++id) dense_after_far.push_back(id);
  dense_after_far.push_back(3001);  // dense by now, on both sides of the far 3000
  dense_after_far.push_back(2999);
  const std::vector<Case> cases = {
      {{}, {}},
      {{1, 2, 3}, {2}},
      {{0, 63, 64, 127, 128, 255, 256, 511, 512}, {64, 256, 0}},
      {{kMax, 7, -5, 1, std::int64_t{1} << 20, kMax - 1}, {7, kMax}},
      {{5000, 4, 3, 2}, {3, 5000}},
      {dense_after_far, {3000, 1, 2100}},
      {dense_after_far, {3001, 2999}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    Table t;
    std::map<std::int64_t, StoredNode> expected;
    for (const std::int64_t id : cases[c].put) {
      const auto [at, inserted] = t.try_emplace(id, node(id));
      EXPECT_TRUE(inserted) << "case " << c << " id " << id;
      EXPECT_EQ(at->first, id);
      expected.emplace(id, node(id));
    }
    expect_same(t, expected, "case " + std::to_string(c) + " filled");
    for (const std::int64_t id : cases[c].put) {
      const auto [at, inserted] = t.try_emplace(id, node(id, "other"));  // taken: not replaced
      EXPECT_FALSE(inserted);
      EXPECT_EQ(at->second.labels, std::vector<std::string>{"A"});
    }
    for (const std::int64_t id : cases[c].erase) {
      EXPECT_EQ(t.erase(id), 1u);
      EXPECT_EQ(t.erase(id), 0u);
      expected.erase(id);
    }
    expect_same(t, expected, "case " + std::to_string(c) + " erased");
  }
}

TEST(RecordTable, RandomWritesMatchAnOrderedMap) {
  // Ids from a dense range and a few far ones; erasing by position and by id; whole
  // chunks empty out and fill again.
  std::mt19937_64 random(15);
  Table t;
  std::map<std::int64_t, StoredNode> expected;
  const std::int64_t far_ids[] = {-3, 4096, 1 << 30, kMax};
  for (int i = 0; i < 4000; ++i) {
    const std::uint64_t pick = random() % 100;
    const std::int64_t id = pick < 4 ? far_ids[pick] : static_cast<std::int64_t>(random() % 700);
    if (random() % 3 != 0) {
      EXPECT_EQ(t.try_emplace(id, node(id)).second, expected.emplace(id, node(id)).second);
    } else if (const auto at = t.find(id); at != t.end() && random() % 2 == 0) {
      const auto next = t.erase(at);
      const auto expected_next = expected.erase(expected.find(id));
      if (expected_next == expected.end()) {
        EXPECT_EQ(next, t.end());
      } else {
        ASSERT_NE(next, t.end());
        EXPECT_EQ(next->first, expected_next->first);
      }
    } else {
      EXPECT_EQ(t.erase(id), expected.erase(id));
    }
    if (i % 97 == 0) expect_same(t, expected, "step " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
  expect_same(t, expected, "end");
}

TEST(RecordTable, RecordsStayInPlaceAndCopiesHaveTheirOwn) {
  Table t;
  for (std::int64_t id : {std::int64_t{1}, std::int64_t{2}, std::int64_t{1} << 40, kMax}) t.try_emplace(id, node(id));
  const StoredNode* first = t.get(1);
  const StoredNode* far = t.get(kMax);
  for (std::int64_t id = 3; id < 5000; ++id) t.try_emplace(id, node(id));
  for (std::int64_t id = 3; id < 5000; id += 2) t.erase(id);
  EXPECT_EQ(t.get(1), first);  // never moved by later writes
  EXPECT_EQ(t.get(kMax), far);

  Table copy = t;
  const std::map<std::int64_t, StoredNode> expected = t;  // read out as a plain map
  EXPECT_EQ(copy, t);
  expect_same(copy, expected, "copy");
  for (const auto& [id, record] : t) EXPECT_NE(copy.get(id), &record) << id;
  t.at(1).labels = {"changed"};
  t.erase(2);
  expect_same(copy, expected, "copy after writes to the original");
  EXPECT_FALSE(copy == t);

  Table assigned;
  assigned = copy;
  EXPECT_EQ(assigned, copy);
  const StoredNode* copied_first = copy.get(1);
  Table moved = std::move(copy);
  EXPECT_EQ(moved.get(1), copied_first);  // a move keeps the records where they are
  expect_same(moved, expected, "moved");

  Table from_map(expected);
  expect_same(from_map, expected, "from a map");
  Table assigned_map;
  assigned_map = std::map<std::int64_t, StoredNode>(expected);
  expect_same(assigned_map, expected, "assigned from a map");
  assigned_map.clear();
  expect_same(assigned_map, {}, "cleared");
}

namespace {

// A record that counts the live copies and can be set to fail its copy.
struct Counted {
  static inline int live = 0;
  static inline int copies_left = -1;  // negative: copies never fail
  Counted() { ++live; }
  Counted(const Counted&) {
    if (copies_left == 0) throw std::runtime_error("copy fails");
    if (copies_left > 0) --copies_left;
    ++live;
  }
  Counted& operator=(const Counted&) = default;
  ~Counted() { --live; }
  friend bool operator==(const Counted&, const Counted&) { return true; }
};

}  // namespace

TEST(RecordTable, EndsEveryRecordsLifeIncludingAfterACopyFailsPartWay) {
  {
    RecordTable<Counted> t;
    for (std::int64_t id = 0; id < 300; ++id) t.try_emplace(id);
    t.try_emplace(kMax);
    for (std::int64_t id = 0; id < 300; id += 3) t.erase(id);
    ASSERT_EQ(Counted::live, 201);

    // The copy fails at its 91st record, chunks in; the records it made end with it.
    Counted::copies_left = 90;
    EXPECT_THROW(RecordTable<Counted>{t}, std::runtime_error);
    Counted::copies_left = -1;
    EXPECT_EQ(Counted::live, 201);

    RecordTable<Counted> other;
    other.try_emplace(5);
    other = t;  // the replaced record ends
    EXPECT_EQ(Counted::live, 402);
    other.clear();
    EXPECT_EQ(Counted::live, 201);
  }
  EXPECT_EQ(Counted::live, 0);
}
