/*
 * Checks the combined filter, order and window call against doing the same steps one after
 * another. Each trial draws random rows, filters, order items, offset and limit, filters the rows
 * with row_matches_filters, hands the rest to order_and_window_node_refs and expects the combined
 * call to agree. The generator has a fixed seed, so a failing trial number can be reproduced.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "runtime/session/find_order.hpp"

using namespace kiv;

namespace {

// The kinds argument sets how many cases can be drawn, counted from the first: 1 gives integers
// from -3 to 3, 3 adds one-letter strings and zeros of both signs, and 6 also reaches booleans,
// 1.0 and the empty array. The small ranges make equal values common, which exercises ties.
GraphValue draw_value(std::mt19937& rng, unsigned kinds) {
  switch (rng() % kinds) {
    case 0:
      // The cast must come before the subtraction, because an unsigned 0 - 3 would wrap to a huge
      // number.
      return GraphValue::integer(static_cast<std::int64_t>(rng() % 7) - 3);
    case 1:
      return GraphValue::string(std::string(1, static_cast<char>('a' + rng() % 4)));
    case 2:
      return GraphValue::floating(rng() % 2 == 0 ? 0.0 : -0.0);
    case 3:
      return GraphValue::boolean(rng() % 2 == 0);
    case 4:
      return GraphValue::floating(1.0);
    default:
      return GraphValue::array({});
  }
}

}  // namespace

// The one-pass road gives the window that filtering all rows and then ordering and
// cutting them gives: random values of one kind or of several, missing values, several
// order items, both directions, offsets and limits.
TEST(FilterOrderWindow, EqualsFilteringThenOrdering) {
  const RuntimeNodeModel model{"P", "P", "pid", IdType::Int64, ModelOrigin::Declared,
                               {{"a", ValueType::Int, false}, {"b", ValueType::Int, false}}};
  std::mt19937 rng(99);
  for (int trial = 0; trial < 1500; ++trial) {
    // One kind (integers) in a third of the trials, floats and integers or every kind
    // in the others.
    const unsigned kinds = trial % 3 == 0 ? 1 : (trial % 3 == 1 ? 3 : 6);
    std::vector<StoredNode> nodes;
    const int count = static_cast<int>(rng() % 30);
    for (int i = 0; i < count; ++i) {
      // Ids are drawn from 1 to 50 with repeats possible, so rows can tie on id too.
      StoredNode node{static_cast<NodeId>(1 + rng() % 50), {"P"}, {}};
      if (rng() % 5 != 0) node.props.emplace("a", draw_value(rng, kinds));
      if (rng() % 5 != 0) node.props.emplace("b", draw_value(rng, kinds));
      nodes.push_back(std::move(node));
    }
    // Pointers are taken only once nodes is complete, since a further push_back could move the
    // elements and leave them dangling.
    std::vector<const StoredNode*> rows;
    for (const StoredNode& node : nodes) rows.push_back(&node);
    std::vector<CompiledFilter> filters;
    if (rng() % 2 == 0) filters.push_back({"b", FilterOp::Ge, GraphValue::integer(-1)});
    std::vector<OrderItem> order;
    static const char* const kFields[] = {"a", "b", "id", "pid"};
    for (unsigned k = rng() % 3; k > 0; --k) order.push_back({kFields[rng() % 4], rng() % 2 == 0});
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> limit;
    if (rng() % 2 == 0) offset = rng() % 6;
    // A quarter of the trials have no limit. Of the others, about a third get the largest 64-bit
    // value or one less, so that adding an offset of 2 or more would wrap around; the rest stay
    // between 0 and 11, which includes an empty window.
    if (rng() % 4 != 0) limit = rng() % 3 == 0 ? std::numeric_limits<std::uint64_t>::max() - rng() % 2 : rng() % 12;

    std::vector<const StoredNode*> passing;
    for (const StoredNode* row : rows)
      if (row_matches_filters(row->props, filters)) passing.push_back(row);
    auto expected = order_and_window_node_refs(passing, model, order, offset, limit);
    auto got = filter_order_and_window_node_refs(rows, filters, model, order, offset, limit);
    ASSERT_TRUE(expected);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *expected) << "trial " << trial;
  }
  // There are no rows to compare, yet the unknown field must still be reported.
  const auto unknown = filter_order_and_window_node_refs({}, {}, model, {{"c", false}}, std::nullopt, 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), BackendError::constraint("unknown order field 'c' for model 'P'"));
}
