/*
 * Checks the find that takes its window of rows from a property index in order instead of sorting.
 * A randomized test builds small stores, asks for a window under random filters, direction, offset
 * and limit, and compares it with a plain filter and sort of the same nodes; a refusal by the
 * index road is counted, not failed. A table test then fixes which values, orders and limits the
 * road accepts. Both tests reach the index through with_store_locked.
 */
#include "runtime/session/index_ordered_find.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "backend/inmemory/inmemory_backend.hpp"
#include "backend/inmemory/store_indexes.hpp"
#include "runtime/session/find_order.hpp"
#include "graph_store_test_seam.hpp"

using namespace kiv;

namespace {

// How the values of the ordered property "v" are drawn in one trial.
enum class Mix { Strings, Integers, Bools, StringsSomeMissing, Anything, IntegersOneFloat, StringsOneArray, Floats };

// Holds prefixes such as "a" and "ab" and bytes above 0x7f, so a comparison by length or by signed
// char would give another order.
GraphValue draw_string(std::mt19937& rng) {
  static const char* const kPool[] = {"", "a", "ab", "b", "A", "a b", "\x80", "\xff", "\xc3\xa9", "ab\x01", "z"};
  return GraphValue::string(kPool[rng() % std::size(kPool)]);
}

// Half the draws fall in 0 to 6, so ties are frequent. The others are 0 to -4, or lie at the far
// ends: the int64 minimum and its successor, and the three largest uint64 values, which no int64
// can hold.
GraphValue draw_integer(std::mt19937& rng) {
  switch (rng() % 6) {
    case 0:
      return GraphValue::integer(-static_cast<std::int64_t>(rng() % 5));
    case 1:
      return GraphValue::unsigned_integer(std::numeric_limits<std::uint64_t>::max() - rng() % 3);
    case 2:
      return GraphValue::integer(std::numeric_limits<std::int64_t>::min() + rng() % 2);
    default:
      return GraphValue::integer(static_cast<std::int64_t>(rng() % 7));
  }
}

GraphValue draw_float(std::mt19937& rng) {
  // 0.0 and -0.0 compare equal yet are distinct values, so an index and a sort can place them
  // differently.
  static const double kPool[] = {0.0, -0.0, 1.0, -1.5, 2.25, 1e300};
  return GraphValue::floating(kPool[rng() % std::size(kPool)]);
}

GraphValue draw_any(std::mt19937& rng) {
  switch (rng() % 7) {
    case 0:
      return draw_string(rng);
    case 1:
      return draw_integer(rng);
    case 2:
      return draw_float(rng);
    case 3:
      return GraphValue::boolean(rng() % 2 == 0);
    case 4:
      return GraphValue::null();
    case 5:
      return GraphValue::array({GraphValue::integer(1)});
    default:
      return GraphValue::string("1");
  }
}

// The value of "v" for one node of the trial's label, or none when the node lacks it.
std::optional<GraphValue> draw_value(Mix mix, std::mt19937& rng, bool first) {
  switch (mix) {
    case Mix::Strings:
      return draw_string(rng);
    case Mix::Integers:
      return draw_integer(rng);
    case Mix::Bools:
      return GraphValue::boolean(rng() % 2 == 0);
    case Mix::StringsSomeMissing:
      // The first labelled node always lacks the property, so the gap does not depend on the later
      // draws.
      if (first || rng() % 4 == 0) return std::nullopt;
      return draw_string(rng);
    case Mix::Anything:
      if (rng() % 6 == 0) return std::nullopt;
      return draw_any(rng);
    case Mix::IntegersOneFloat:
      // A single float among the integers is enough to mix the kinds.
      return first ? GraphValue::floating(1.0) : draw_integer(rng);
    case Mix::StringsOneArray:
      return first ? GraphValue::array({GraphValue::string("a")}) : draw_string(rng);
    case Mix::Floats:
      return draw_float(rng);
  }
  return std::nullopt;
}

std::vector<NodeId> ids_of(const std::vector<const StoredNode*>& rows) {
  std::vector<NodeId> ids;
  for (const StoredNode* row : rows) ids.push_back(row->id);
  return ids;
}

}  // namespace

// The index walk, where it is taken, gives exactly the window the plain sort of the
// labelled nodes (ascending ids, filtered) gives, over random values of every kind.
TEST(IndexOrderedFind, WalkedWindowEqualsTheSortedWindow) {
  // "v" is declared a String in every trial, also when integers or booleans are stored, so the
  // choice of road has to follow the stored values.
  const RuntimeNodeModel model{"P", "P", "pid", IdType::Int64, ModelOrigin::Declared,
                               {{"v", ValueType::String, false}, {"w", ValueType::Int, false}}};
  std::mt19937 rng(20261216);
  int walked = 0;
  int sorted = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const Mix mix = static_cast<Mix>(trial % 8);
    GraphStore store;
    const int count = 1 + static_cast<int>(rng() % 24);
    bool first = true;
    for (NodeId id = 1; id <= count; ++id) {
      StoredNode node{id, {}, {}};
      // 0 gives Q alone, 1 gives both labels, and 2 to 7 give P alone.
      const unsigned labels = rng() % 8;
      // Most nodes carry the find's label, some another one or both.
      if (labels != 0) node.labels.push_back("P");
      if (labels <= 1) node.labels.push_back("Q");
      const bool labelled = labels != 0;
      // Nodes without P draw from every kind, so values outside the label must neither enter the
      // window nor decide the road.
      const std::optional<GraphValue> v = labelled ? draw_value(mix, rng, first) : draw_any(rng);
      if (labelled) first = false;
      if (v) node.props.emplace("v", *v);
      if (rng() % 5 != 0) node.props.emplace("w", GraphValue::integer(static_cast<std::int64_t>(rng() % 10)));
      store_put_node(store, id, std::move(node));
    }
    // 5 and 8 share no factor, so in every 40 trials each mix meets a store with unbuilt indexes
    // once.
    if (trial % 5 == 0) {
      // A store whose property indexes were never built.
      GraphStoreTestSeam::label_property_index(store).clear();
      GraphStoreTestSeam::property_value_index(store).clear();
      GraphStoreTestSeam::property_indexes_stale(store) = true;
    }

    std::vector<CompiledFilter> filters;
    if (rng() % 2 == 0) filters.push_back({"w", FilterOp::Gt, GraphValue::integer(static_cast<std::int64_t>(rng() % 8))});
    if (rng() % 4 == 0) filters.push_back({"v", FilterOp::Ne, draw_string(rng)});
    const std::vector<OrderItem> order{{"v", rng() % 2 == 0}};
    std::optional<std::uint64_t> offset;
    if (rng() % 2 == 0) offset = rng() % 5;
    // The largest limit tests the window's arithmetic: with an offset of 4, a plain offset + limit
    // would wrap round to 3 and cut the window short.
    const std::uint64_t limit =
        rng() % 6 == 0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(rng() % 9);

    // The rows become ids while the lock is held, so no pointer into the store leaves the
    // callback. An empty optional means that the walk was refused.
    const auto window = with_store_locked(store, [&](LockedStore& locked) -> std::optional<std::vector<NodeId>> {
      auto walked_rows = index_ordered_window(locked, model, filters, order, offset, limit);
      if (!walked_rows) return std::nullopt;
      return ids_of(*walked_rows);
    });
    std::vector<const StoredNode*> rows;
    for (const auto& [id, node] : store.nodes())
      if (std::find(node.labels.begin(), node.labels.end(), "P") != node.labels.end() &&
          row_matches_filters(node.props, filters))
        rows.push_back(&node);
    auto expected = order_and_window_node_refs(rows, model, order, offset, limit);
    ASSERT_TRUE(expected);
    if (!window) {
      ++sorted;
      continue;
    }
    ++walked;
    EXPECT_EQ(*window, ids_of(*expected)) << "trial " << trial;
  }
  // Both roads were exercised: every all-boolean, all-integer and all-string trial
  // walks, every other trial sorts.
  EXPECT_GT(walked, 150);
  // Each mix gets 75 of the 600 trials: 225 for strings, integers and booleans, 375 for the other
  // five. Both bounds leave room below these numbers but fail when one road is hardly taken.
  EXPECT_GT(sorted, 150);
}

// The road is not taken where the index order is not the sort's order.
TEST(IndexOrderedFind, RefusedWhereTheIndexOrderIsNotTheSortOrder) {
  const RuntimeNodeModel model{"P", "P", "pid", IdType::Int64, ModelOrigin::Declared, {{"v", ValueType::Int, false}}};
  struct Case {
    std::vector<std::optional<GraphValue>> values;
    std::vector<OrderItem> order;
    std::optional<std::uint64_t> limit;
    bool walked;
  };
  // Only the first row walks. The later ones differ from it by having no limit, a second order
  // key, another order property, a node without the value, an integer beside an equal float, the
  // two float zeros, nulls, and an object beside a string.
  const std::vector<Case> cases{
      {{GraphValue::integer(2), GraphValue::integer(1)}, {{"v", false}}, 5, true},
      {{GraphValue::integer(2), GraphValue::integer(1)}, {{"v", false}}, std::nullopt, false},
      {{GraphValue::integer(2), GraphValue::integer(1)}, {{"v", false}, {"id", false}}, 5, false},
      {{GraphValue::integer(2), GraphValue::integer(1)}, {{"pid", false}}, 5, false},
      {{GraphValue::integer(2), std::nullopt}, {{"v", false}}, 5, false},
      {{GraphValue::integer(1), GraphValue::floating(1.0)}, {{"v", false}}, 5, false},
      {{GraphValue::floating(0.0), GraphValue::floating(-0.0)}, {{"v", true}}, 5, false},
      {{GraphValue::null(), GraphValue::null()}, {{"v", false}}, 5, false},
      {{GraphValue::string("a"), GraphValue::object({})}, {{"v", false}}, 5, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    GraphStore store;
    NodeId id = 1;
    for (const std::optional<GraphValue>& value : cases[i].values) {
      StoredNode node{id, {"P"}, {}};
      if (value) node.props.emplace("v", *value);
      store_put_node(store, id++, std::move(node));
    }
    const bool walked = with_store_locked(store, [&](LockedStore& locked) {
      return index_ordered_window(locked, model, {}, cases[i].order, std::nullopt, cases[i].limit).has_value();
    });
    EXPECT_EQ(walked, cases[i].walked)
        << "case " << i;
  }
}
