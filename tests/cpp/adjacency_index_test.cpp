/*
 * Checks AdjacencyIndex, which keeps a sorted set of relationship ids per node id, first on
 * hand-picked nodes and then by comparing seeded random writes with a std::map of std::set. Both
 * tests read the index through ids_at, which gives an empty list for a node without an entry.
 */
#include "backend/inmemory/adjacency_index.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

using namespace kiv;

namespace {

using Ids = std::vector<std::int64_t>;

Ids ids_at(const AdjacencyIndex& index, std::int64_t node) {
  const IdSet* ids = index.find(node);
  return ids == nullptr ? Ids{} : Ids(ids->begin(), ids->end());
}

}  // namespace

TEST(AdjacencyIndex, DenseFarAndNegativeNodesKeepTheirSets) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  AdjacencyIndex index;
  for (const std::int64_t node : {std::int64_t{1}, std::int64_t{-4}, kMax, std::int64_t{5000}, std::int64_t{2}}) {
    index.add(node, 30);
    index.add(node, 10);
    index.add(node, 20);
  }
  EXPECT_EQ(index.size(), 5u);
  for (const std::int64_t node : {std::int64_t{1}, std::int64_t{-4}, kMax, std::int64_t{5000}, std::int64_t{2}})
    EXPECT_EQ(ids_at(index, node), (Ids{10, 20, 30})) << node;
  EXPECT_EQ(index.find(3), nullptr);
  EXPECT_THROW(index.at(3), std::out_of_range);

  // Taking away the last id must drop the node's entry too, so the size falls from 5 to 4 and find
  // gives null.
  index.remove(kMax, 10);
  index.remove(kMax, 20);
  index.remove(kMax, 30);
  index.remove(2, 99);  // not there: nothing changes
  EXPECT_EQ(index.size(), 4u);
  EXPECT_EQ(index.find(kMax), nullptr);
  index.clear();
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.find(1), nullptr);
}

TEST(AdjacencyIndex, RandomWritesMatchAMapOfSets) {
  // Node ids spread over a range wider than the dense part at first, so that entries
  // start far away and are taken over as the vector grows.
  std::mt19937_64 random(7);
  AdjacencyIndex index;
  std::map<std::int64_t, std::set<std::int64_t>> expected;
  for (int step = 0; step < 20000; ++step) {
    // Gives -10 to 5989, just the range the final loop walks; the cast comes before the
    // subtraction, which must be signed.
    const std::int64_t node = static_cast<std::int64_t>(random() % 6000) - 10;
    const std::int64_t rel = static_cast<std::int64_t>(random() % 8);
    if (random() % 3 == 0) {
      index.remove(node, rel);
      // The expected map erases a node with its last relationship; an empty set left behind would
      // make the two sizes differ.
      if (auto it = expected.find(node); it != expected.end() && it->second.erase(rel) != 0 && it->second.empty())
        expected.erase(it);
    } else {
      index.add(node, rel);
      expected[node].insert(rel);
    }
  }
  ASSERT_EQ(index.size(), expected.size());
  for (std::int64_t node = -10; node < 5990; ++node) {
    const auto it = expected.find(node);
    const Ids want = it == expected.end() ? Ids{} : Ids(it->second.begin(), it->second.end());
    ASSERT_EQ(ids_at(index, node), want) << node;
  }
  AdjacencyIndex copy = index;
  EXPECT_TRUE(copy == index);
  // Removes an id known to be there; had the copy shared its sets with the index, the two would
  // still compare equal.
  copy.remove(expected.begin()->first, *expected.begin()->second.begin());
  EXPECT_FALSE(copy == index);
}
