/*
 * Checks that a NodeLabels list holds the same strings as a plain vector, however it was built,
 * filled, copied, moved or cleared. Each test makes the expected vector first, brings a list to
 * the same contents by one route and compares the two. The sizes matter because the list changes
 * its storage form as it grows, so copies and moves are tried between all pairs of them.
 */
#include "backend/node_labels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace kiv;

namespace {

// Labels past the short-string size, so that every move and copy of a label is seen by
// the sanitizers.
std::vector<std::string> labels_of(std::size_t n) {
  std::vector<std::string> out;
  // The number makes each label different, so a swapped or doubled label fails the comparison.
  for (std::size_t i = 0; i < n; ++i) out.push_back("label-" + std::to_string(i) + std::string(40, 'x'));
  return out;
}

NodeLabels pushed(const std::vector<std::string>& labels) {
  // Nothing is reserved here, so a list of 9 passes through the smaller sizes on its way.
  NodeLabels out;
  for (const std::string& label : labels) out.push_back(label);
  return out;
}

// Every size from empty through the inline label to the heap array and its regrowth.
constexpr std::size_t kSizes[] = {0, 1, 2, 4, 5, 9};

TEST(NodeLabels, HoldsLabelsInOrderAtEverySize) {
  for (const std::size_t n : kSizes) {
    const std::vector<std::string> expected = labels_of(n);
    const NodeLabels by_push = pushed(expected);
    const NodeLabels by_copy(expected);
    const NodeLabels by_move(labels_of(n));
    for (const NodeLabels* labels : {&by_push, &by_copy, &by_move}) {
      EXPECT_EQ(*labels, expected) << n;
      EXPECT_EQ(labels->size(), n);
      EXPECT_EQ(labels->empty(), n == 0);
      EXPECT_EQ(labels->end() - labels->begin(), static_cast<std::ptrdiff_t>(n));
    }
    NodeLabels reserved;
    reserved.reserve(n);
    for (const std::string& label : expected) reserved.push_back(label);
    EXPECT_EQ(reserved, expected) << n;
  }
  EXPECT_EQ((NodeLabels{"A", "B"}), (std::vector<std::string>{"A", "B"}));
  EXPECT_NE((NodeLabels{"A", "B"}), (std::vector<std::string>{"B", "A"}));
  EXPECT_NE((NodeLabels{"A"}), (NodeLabels{"A", "B"}));
}

TEST(NodeLabels, CopiesAndMovesBetweenInlineAndHeapForms) {
  for (const std::size_t from : kSizes) {
    for (const std::size_t to : kSizes) {
      const std::vector<std::string> source = labels_of(from);
      NodeLabels copied = pushed(labels_of(to));
      // The target already holds labels of its own, which the assignment from a temporary must
      // replace completely, for example 9 labels by none.
      copied = pushed(source);
      EXPECT_EQ(copied, source) << from << " over " << to;

      NodeLabels original = pushed(source);
      NodeLabels assigned = pushed(labels_of(to));
      assigned = original;
      EXPECT_EQ(assigned, source);
      EXPECT_EQ(original, source);

      NodeLabels moved_into = pushed(labels_of(to));
      moved_into = std::move(original);
      EXPECT_EQ(moved_into, source);
      EXPECT_TRUE(original.empty());  // NOLINT(bugprone-use-after-move): a moved list is left empty
      // A moved-from list must also accept new labels, not merely look empty.
      original.push_back("again");
      EXPECT_EQ(original, std::vector<std::string>{"again"});
    }
    NodeLabels self = pushed(labels_of(from));
    const NodeLabels& alias = self;
    // Both sides are one object: an assignment that dropped the target's labels before reading the
    // source would lose them.
    self = alias;
    EXPECT_EQ(self, labels_of(from));
    NodeLabels constructed(std::move(self));
    EXPECT_EQ(constructed, labels_of(from));
    EXPECT_TRUE(self.empty());  // NOLINT(bugprone-use-after-move)
  }
}

TEST(NodeLabels, AppendsItsOwnLabelAndIsReusableAfterClear) {
  for (const std::size_t n : {1, 2, 4}) {
    NodeLabels labels = pushed(labels_of(n));
    // The array may move while the label is appended; the label is taken first.
    labels.push_back(labels[0]);
    std::vector<std::string> expected = labels_of(n);
    expected.push_back(expected[0]);
    EXPECT_EQ(labels, expected) << n;
    labels.clear();
    EXPECT_TRUE(labels.empty());
    labels.push_back("A");
    EXPECT_EQ(labels, std::vector<std::string>{"A"});
  }
}

}  // namespace
