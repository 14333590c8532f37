/*
 * Checks IdSet against std::set: the same inserts and erases go to both, and after each write
 * their reads must agree. The id counts are chosen around two, where the set changes its layout.
 * Fixed sequences come first, then random writes, then copies, moves and equality, where the
 * layout must not show. All tests but the one for equality share one comparison helper.
 */
#include "backend/inmemory/id_set.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace kiv;

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::vector<std::int64_t> walk(const IdSet& s) { return {s.begin(), s.end()}; }

// Compares every read of the set with the reference set.
void expect_same(const IdSet& s, const std::set<std::int64_t>& expected, const std::string& where) {
  // Fatal, since the remaining reads say little once the contents differ. It leaves only this
  // helper, not the test that called it.
  ASSERT_EQ(walk(s), std::vector<std::int64_t>(expected.begin(), expected.end())) << where;
  EXPECT_EQ(s.size(), expected.size()) << where;
  EXPECT_EQ(s.empty(), expected.empty()) << where;
  for (const std::int64_t probe : {kMin, std::int64_t{-1}, std::int64_t{0}, std::int64_t{1}, std::int64_t{2},
                                   std::int64_t{3}, std::int64_t{4}, std::int64_t{7}, kMax}) {
    EXPECT_EQ(s.contains(probe), expected.contains(probe)) << where << " probe " << probe;
    EXPECT_EQ(s.count(probe), expected.count(probe)) << where << " probe " << probe;
    const auto bound = s.lower_bound(probe);
    const auto expected_bound = expected.lower_bound(probe);
    if (expected_bound == expected.end()) {
      EXPECT_EQ(bound, s.end()) << where << " probe " << probe;
    } else {
      // Guards the dereference that follows, which is undefined at the end.
      ASSERT_NE(bound, s.end()) << where << " probe " << probe;
      EXPECT_EQ(*bound, *expected_bound) << where << " probe " << probe;
    }
    EXPECT_EQ(s.find(probe) != s.end(), expected.contains(probe)) << where << " probe " << probe;
  }
}

}  // namespace

TEST(IdSet, SequencesOfWritesMatchAnOrderedSet) {
  // Each step inserts (+) or erases (-) one id; the sequences cross between the inline
  // layout (up to two ids) and the tree, in both directions.
  struct Step {
    bool insert;
    std::int64_t id;
  };
  // In the first case the insert of 3 makes {1, 3, 5} and so passes two ids. The second 3 is a
  // duplicate, the erase of 9 finds nothing, and the last erase of 5 meets an empty set.
  const std::vector<std::vector<Step>> cases = {
      {{true, 5}, {true, 1}, {true, 3}, {true, 3}, {false, 1}, {false, 9}, {false, 3}, {false, 5}, {false, 5}},
      {{true, kMax}, {true, kMin}, {true, 0}, {true, -1}, {false, kMin}, {false, kMax}, {true, kMax}},
      {{true, 2}, {true, 1}, {false, 2}, {true, 0}, {true, 4}, {true, 3}, {false, 0}, {false, 4}, {false, 3}},
      {{true, 7}, {true, 7}, {false, 7}, {true, 7}, {true, 8}, {true, 6}, {false, 8}, {false, 6}, {false, 7}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    IdSet s;
    std::set<std::int64_t> expected;
    for (std::size_t i = 0; i < cases[c].size(); ++i) {
      const Step& step = cases[c][i];
      const std::string where = "case " + std::to_string(c) + " step " + std::to_string(i);
      if (step.insert) {
        const auto [at, inserted] = s.insert(step.id);
        EXPECT_EQ(inserted, expected.insert(step.id).second) << where;
        EXPECT_EQ(*at, step.id) << where;
      } else {
        EXPECT_EQ(s.erase(step.id), expected.erase(step.id)) << where;
      }
      expect_same(s, expected, where);
    }
  }
}

TEST(IdSet, RandomWritesMatchAnOrderedSet) {
  // Few distinct ids, so the set keeps growing past two and shrinking back.
  std::mt19937_64 random(15);
  IdSet s;
  std::set<std::int64_t> expected;
  for (int i = 0; i < 3000; ++i) {
    const std::int64_t id = static_cast<std::int64_t>(random() % 8);
    if (random() % 2 == 0) {
      EXPECT_EQ(s.insert(id).second, expected.insert(id).second);
    } else {
      EXPECT_EQ(s.erase(id), expected.erase(id));
    }
    expect_same(s, expected, "step " + std::to_string(i));
    // A fatal failure inside the helper does not stop this loop, so it is asked for here;
    // otherwise one divergence would be reported again at the later steps.
    if (HasFatalFailure()) return;
  }
}

TEST(IdSet, CopiesAndMovesAreIndependentInBothLayouts) {
  // Zero, one and two ids fit inline; three and ten need the tree.
  for (const std::vector<std::int64_t>& ids :
       {std::vector<std::int64_t>{}, {4}, {4, 2}, {4, 2, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}) {
    const std::string where = std::to_string(ids.size()) + " ids";
    IdSet original(ids.begin(), ids.end());
    const std::set<std::int64_t> expected(ids.begin(), ids.end());
    IdSet copy = original;
    // Starts with three ids, so the assignment also has to replace a tree.
    IdSet assigned{100, 200, 300};
    assigned = original;
    // Changing the source after copying shows that nothing is shared: the copies must not gain 50,
    // nor lose 4 where they had it.
    original.insert(50);
    original.erase(4);
    expect_same(copy, expected, where + " copy");
    expect_same(assigned, expected, where + " assigned");
    EXPECT_EQ(copy, assigned) << where;

    IdSet moved = std::move(copy);
    expect_same(moved, expected, where + " moved");
    // The test holds the set to being empty after a move, which is more than a valid but
    // unspecified state.
    EXPECT_TRUE(copy.empty()) << where;  // NOLINT(bugprone-use-after-move)
    IdSet move_assigned{1};
    move_assigned = std::move(assigned);
    expect_same(move_assigned, expected, where + " move-assigned");
    copy.insert(3);  // a moved-from set is usable again
    expect_same(copy, {3}, where + " reused");
  }
}

TEST(IdSet, EqualityIgnoresTheLayout) {
  IdSet shrunk{1, 2, 3, 4};
  shrunk.erase(3);
  shrunk.erase(4);
  // Both hold {1, 2}, one by shrinking from four ids, the other built from two ids in reverse
  // order.
  EXPECT_EQ(shrunk, (IdSet{2, 1}));
  EXPECT_NE(shrunk, (IdSet{1, 3}));
  EXPECT_NE(shrunk, (IdSet{1, 2, 3}));
  EXPECT_EQ(IdSet{}, IdSet());
  EXPECT_EQ((std::vector<std::int64_t>{shrunk.begin(), shrunk.end()}), (std::vector<std::int64_t>{1, 2}));
  shrunk.clear();
  EXPECT_TRUE(shrunk.empty());
}
