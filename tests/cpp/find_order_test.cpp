/*
 * Tests how found rows are put in order and cut to a window. Property values are compared first by
 * kind and then, where kinds do not match, by display text; the row comparisons apply that to each
 * order item in turn, and the sorts run a stable merge sort on top. Order fields are checked
 * against the model before any row moves. The finishing functions at the end join filtering,
 * ordering, offset and limit, and a seek chooser picks the filter to look up by.
 */
#include "runtime/session/find_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "runtime/session/find_rows.hpp"
#include "runtime/session/stable_merge_sort.hpp"
#include "test_values.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

std::string constraint(const std::string& text) { return constraint_text(text); }

const RuntimeNodeModel kPerson{"Person",
                               "Person",
                               "user_id",
                               IdType::Int64,
                               ModelOrigin::Declared,
                               {{"name", ValueType::String, false}, {"age", ValueType::Int, false}}};
const RuntimeRelModel kKnows{"Knows",
                             "KNOWS",
                             "Person",
                             "Person",
                             "kid",
                             IdType::Int64,
                             ModelOrigin::Declared,
                             {{"w", ValueType::Float, false}}};

StoredNode node(std::int64_t id, Props props) { return StoredNode{id, {"Person"}, std::move(props)}; }

// Works for nodes and edges alike, as both carry an id; the tests compare these ids instead of
// whole rows.
std::vector<std::int64_t> ids(const auto& rows) {
  std::vector<std::int64_t> out;
  for (const auto& row : rows) out.push_back(row.id);
  return out;
}

// Each id equals the row's position, so an expected window can be read as a list of positions.
std::vector<StoredNode> numbered_rows(std::int64_t n) {
  std::vector<StoredNode> rows;
  for (std::int64_t i = 0; i < n; ++i) rows.push_back(node(i, {}));
  return rows;
}

}  // namespace

TEST(FindOrder, ComparePropertyValues) {
  using W = std::weak_ordering;
  const GraphValue a_b = str("a b");
  struct Case {
    std::optional<GraphValue> a, b;
    W expected;
  };
  // A missing value sorts after a present one, and that is not the same as a null, which is
  // present and compares by its text. In the text cases "10" comes before 9 because '1' is below
  // '9', and "a b" comes before 1 because its display text starts with a quote mark, which is
  // below the digits.
  const Case cases[] = {
      {std::nullopt, std::nullopt, W::equivalent},
      {std::nullopt, num(1), W::greater},
      {num(1), std::nullopt, W::less},
      {str("ab"), str("abc"), W::less},
      {str("b"), str("abc"), W::greater},
      {str("\xC3\xA9"), str("z"), W::greater},  // bytes, not code points or locale
      {num(2), flt(2.5), W::less},
      {flt(3.0), num(3), W::equivalent},
      {num(-1), num(0), W::less},
      // Numbers order exactly, even where 64-bit floats would tie.
      {GraphValue::unsigned_integer((1ULL << 53) + 1), num(1LL << 53), W::greater},
      {GraphValue::unsigned_integer(UINT64_MAX), GraphValue::unsigned_integer(UINT64_MAX - 1), W::greater},
      {num((1LL << 53) + 1), flt(9007199254740992.0), W::greater},
      {GraphValue::boolean(false), GraphValue::boolean(true), W::less},
      // Other pairs compare by display text.
      {str("10"), num(9), W::less},
      {num(9), GraphValue::null(), W::less},
      {a_b, num(1), W::less},
      {GraphValue::null(), GraphValue::null(), W::equivalent},
      {GraphValue::boolean(true), str("s"), W::greater},
      {GraphValue::array({num(1)}), str("[1]"), W::equivalent},
  };
  for (const Case& c : cases) {
    // A null pointer stands for the missing property, so the optional is unwrapped into an address
    // here.
    const GraphValue* a = c.a ? &*c.a : nullptr;
    const GraphValue* b = c.b ? &*c.b : nullptr;
    EXPECT_TRUE(compare_property_values(a, b) == c.expected) << "case " << (&c - cases);
  }
}

TEST(FindOrder, ValueDisplayText) {
  // A top-level string is put in quotes only when it contains whitespace, and that includes the
  // no-break space and the ideographic space. The content is not escaped: the tab stays a raw tab,
  // and a quote mark alone does not cause quoting. Floats keep their ".0", so 1.0 and the integer
  // 1 have different texts.
  const std::pair<GraphValue, const char*> cases[] = {
      {str("plain"), "plain"},
      {str(""), ""},
      {str("a b"), "\"a b\""},
      {str("tab\there"), "\"tab\there\""},
      {str("nb\xC2\xA0sp"), "\"nb\xC2\xA0sp\""},
      {str("ideo\xE3\x80\x80"), "\"ideo\xE3\x80\x80\""},
      {str("q\"uote"), "q\"uote"},
      {GraphValue::null(), "null"},
      {GraphValue::boolean(false), "false"},
      {num(-3), "-3"},
      {flt(1.0), "1.0"},
      {flt(1e16), "1e16"},
      {GraphValue::array({num(1), str("x y")}), "[1,\"x y\"]"},
      {GraphValue::object({{"k", GraphValue::boolean(true)}}), "{\"k\":true}"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value_display_text(value), text) << text;
}

TEST(FindOrder, OrderFieldChecks) {
  EXPECT_TRUE(check_node_order_fields(kPerson, {{"id", false}, {"user_id", true}, {"age", false}}));
  EXPECT_TRUE(check_node_order_fields(kPerson, {}));
  // Two fields are unknown here and the first one listed is named. For nodes, from is just another
  // unknown name, while links accept it.
  auto bad = check_node_order_fields(kPerson, {{"age", false}, {"from", false}, {"zip", false}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), constraint("unknown order field 'from' for model 'Person'"));

  EXPECT_TRUE(
      check_link_order_fields(kKnows, {{"from", false}, {"to", true}, {"id", false}, {"kid", false}, {"w", false}}));
  auto bad_link = check_link_order_fields(kKnows, {{"", false}});
  ASSERT_FALSE(bad_link);
  EXPECT_EQ(bad_link.error().display(), constraint("unknown order field '' for link 'Knows'"));

  // A failed sort leaves the rows as they were, also when there are none.
  std::vector<StoredNode> rows = {node(2, {}), node(1, {})};
  auto status = sort_node_rows(rows, kPerson, {{"zip", false}});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), constraint("unknown order field 'zip' for model 'Person'"));
  EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{2, 1}));
  std::vector<StoredNode> none;
  EXPECT_FALSE(sort_node_rows(none, kPerson, {{"zip", false}}));
}

TEST(FindOrder, SortNodeRows) {
  const std::vector<StoredNode> input = {
      node(1, {{"age", num(3)}, {"name", str("b")}}),
      node(2, {{"name", str("a")}}),
      node(3, {{"age", flt(2.5)}, {"name", str("a")}}),
      node(4, {{"age", num(2)}, {"name", str("b")}}),
      node(5, {}),
      node(6, {{"age", num(3)}, {"name", str("a")}}),
  };
  // Descending reverses the order of the values but not that of equal rows: with age falling, rows
  // 1 and 6 both hold 3 and keep their arrival order. For name rising and age falling, the a rows
  // come out as 2 (no age), 6 (3) and 3 (2.5), then the b rows as 1 (3) and 4 (2), and last row 5,
  // which has no name.
  const std::pair<std::vector<OrderItem>, std::vector<std::int64_t>> cases[] = {
      // Present values first in value order (ints and floats interleave), then missing
      // ones in arrival order; equal values keep arrival order.
      {{{"age", false}}, {4, 3, 1, 6, 2, 5}},
      {{{"age", true}}, {2, 5, 1, 6, 3, 4}},
      // The second item decides only between rows the first leaves equal.
      {{{"age", false}, {"name", false}}, {4, 3, 6, 1, 2, 5}},
      // Descending puts the rows that lack the property first.
      {{{"name", false}, {"age", true}}, {2, 6, 3, 1, 4, 5}},
      {{{"user_id", true}}, {6, 5, 4, 3, 2, 1}},
      {{{"id", true}}, {6, 5, 4, 3, 2, 1}},
      {{}, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& [order, expected] : cases) {
    std::vector<StoredNode> rows = input;
    ASSERT_TRUE(sort_node_rows(rows, kPerson, order));
    EXPECT_EQ(ids(rows), expected) << ::testing::PrintToString(order_items_text(order));
    // Rows move whole.
    for (const StoredNode& row : rows) EXPECT_EQ(row, input[static_cast<std::size_t>(row.id - 1)]);
  }
  // Less means earlier in the result: under a falling age the row with 3 comes before the row with
  // 2.
  EXPECT_TRUE(compare_nodes_by_order(input[0], input[3], kPerson, {{"age", true}}) == std::weak_ordering::less);
}

TEST(FindOrder, SortEdgeRows) {
  std::vector<StoredRel> rows = {
      {1, "KNOWS", 5, 9, {{"w", flt(1.0)}}},
      {2, "KNOWS", 3, 9, {}},
      {3, "KNOWS", 5, 7, {{"w", flt(0.5)}}},
  };
  // Row 2 leads with from 3. The other two tie on from 5, so to decides and 7 puts row 3 before
  // row 1.
  ASSERT_TRUE(sort_edge_rows(rows, kKnows, {{"from", false}, {"to", false}}));
  EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{2, 3, 1}));
  // This sorts the already reordered rows, not the original list. The name kid is the link model's
  // id property, so it orders by the edge id.
  ASSERT_TRUE(sort_edge_rows(rows, kKnows, {{"kid", true}}));
  EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{3, 2, 1}));
  ASSERT_TRUE(sort_edge_rows(rows, kKnows, {{"w", false}}));
  EXPECT_EQ(ids(rows), (std::vector<std::int64_t>{3, 1, 2}));
  // The last sort left row 3 first and row 1 second, with to values 7 and 9. Falling order wants 9
  // first, so the first argument compares as greater.
  EXPECT_TRUE(compare_edges_by_order(rows[0], rows[1], kKnows, {{"to", true}}) == std::weak_ordering::greater);
  auto status = sort_edge_rows(rows, kKnows, {{"since", false}});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().display(), constraint("unknown order field 'since' for link 'Knows'"));
}

TEST(FindOrder, StableMergeSortIsStableAcrossRuns) {
  // Enough elements for several merge passes; keys collide so stability shows.
  std::mt19937 gen(7);
  std::vector<std::pair<int, int>> items;
  // The second number records the arrival position and takes no part in the comparison. Any swap
  // of equal keys therefore shows up when whole pairs are compared with the result of
  // std::stable_sort.
  for (int i = 0; i < 1000; ++i) items.emplace_back(static_cast<int>(gen() % 10), i);
  auto expected = items;
  std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.first < b.first; });
  stable_merge_sort(items, [](const auto& a, const auto& b) { return a.first < b.first; });
  EXPECT_EQ(items, expected);
}

TEST(FindOrder, InconsistentComparisonsStayMemorySafe) {
  // A comparator that answers at random is as inconsistent as one can be; the sort must
  // still return every element exactly once.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 100u, 1031u}) {
    std::mt19937 gen(static_cast<unsigned>(n));
    std::vector<std::size_t> items(n);
    for (std::size_t i = 0; i < n; ++i) items[i] = i;
    // Such a comparator would be undefined behavior for std::sort, so stable_merge_sort must not
    // be replaced by it where comparisons can contradict each other.
    stable_merge_sort(items, [&](std::size_t, std::size_t) { return gen() % 2 == 0; });
    // The resulting order is arbitrary, so the items are sorted properly first; each index then
    // has to hold its own number, which reveals any lost or doubled element.
    std::sort(items.begin(), items.end());
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(items[i], i) << n;
  }

  // Mixed kinds in one property make the row comparison intransitive: the string "10"
  // comes before 9, 9 before 10, and 10 ties with the string "10".
  const GraphValue values[] = {
      str("10"), num(9), num(10), str("a b"), GraphValue::null(), flt(9.5), GraphValue::boolean(true), str("9")};
  std::vector<StoredNode> rows;
  // As 7 and 8 share no factor, the index runs through all eight values before repeating, which
  // spreads every kind over the whole list.
  for (std::int64_t i = 0; i < 500; ++i) rows.push_back(node(i, {{"age", values[(i * 7) % 8]}}));
  ASSERT_TRUE(sort_node_rows(rows, kPerson, {{"age", false}}));
  auto got = ids(rows);
  std::sort(got.begin(), got.end());
  for (std::int64_t i = 0; i < 500; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST(FindOrder, OffsetLimitWindow) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::optional<std::uint64_t> offset, limit;
    std::vector<std::int64_t> expected;
  };
  // An offset at or past the end gives no rows, and a limit beyond the end gives what is left. The
  // bounds must not be found by plainly adding offset and limit: for offset 1 and the largest
  // limit the sum wraps to 0, which would return nothing instead of rows 1 to 9.
  const Case cases[] = {
      {2, 3, {2, 3, 4}},
      {10, std::nullopt, {}},
      {kMax, kMax, {}},
      {8, 5, {8, 9}},
      {1, kMax, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {std::nullopt, std::nullopt, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {std::nullopt, 0, {}},
      {std::nullopt, 2, {0, 1}},
      {9, std::nullopt, {9}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(apply_offset_limit(numbered_rows(10), c.offset, c.limit)), c.expected) << (&c - cases);
  }
  std::vector<StoredRel> rels = {{1, "T", 1, 2, {}}, {2, "T", 1, 2, {}}};
  EXPECT_EQ(ids(apply_offset_limit(std::move(rels), 1, 1)), (std::vector<std::int64_t>{2}));
}

TEST(FindOrder, OrderItemsText) {
  EXPECT_EQ(order_items_text({{"name", false}, {"age", true}}), (std::vector<std::string>{"name:asc", "age:desc"}));
}

TEST(FindRows, FinishFinds) {
  const std::vector<CompiledFilter> filters = {
      {"age", FilterOp::Gt, num(1)}, {"name", FilterOp::Eq, str("a")}, {"age", FilterOp::Eq, num(3)}};
  // The first equality filter is chosen, so name wins over the later age one, and the Gt filter
  // before it is passed over. The result points into the caller's vector, which must outlive it; a
  // null pointer means no filter can be used for a seek.
  EXPECT_EQ(choose_node_seek(filters), &filters[1]);
  EXPECT_EQ(choose_node_seek({{"age", FilterOp::Gt, num(1)}}), nullptr);
  // A float zero never seeks: the index keys 0.0 and -0.0 apart.
  const std::vector<CompiledFilter> zeros = {
      {"w", FilterOp::Eq, flt(-0.0)}, {"w", FilterOp::Eq, flt(0.0)}, {"age", FilterOp::Eq, num(0)}};
  EXPECT_EQ(choose_node_seek(zeros), &zeros[2]);

  std::vector<StoredNode> candidates = {
      node(1, {{"age", num(3)}, {"name", str("a")}}), node(2, {{"age", num(5)}, {"name", str("a")}}),
      node(3, {{"age", num(2)}, {"name", str("a")}}), node(4, {{"name", str("a")}}),
      node(5, {{"age", num(4)}, {"name", str("a")}}),
  };
  PreparedNodeFind find;
  find.order = {{"age", true}};
  find.offset = 1;
  find.limit = 2;
  // Filtering comes first: row 4 has no age and drops out. The others sort by falling age as 2
  // (5), 5 (4), 1 (3) and 3 (2). Skipping one and taking two leaves 5 and 1. Cutting before
  // filtering or sorting would give other rows.
  auto rows = finish_simple_node_find(candidates, {{"age", FilterOp::Gt, num(1)}}, kPerson, find);
  ASSERT_TRUE(rows);
  EXPECT_EQ(ids(*rows), (std::vector<std::int64_t>{5, 1}));

  // An order error is reported also when no row passed the filters.
  find.order = {{"zip", false}};
  auto none = finish_simple_node_find(candidates, {{"age", FilterOp::Gt, num(100)}}, kPerson, find);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), constraint("unknown order field 'zip' for model 'Person'"));

  PreparedEdgeFind edge_find;
  edge_find.offset = 1;
  // Edge 2 has no w and fails the filter, while 1.0 passes the integer bound of 1. The offset
  // counts only passing rows, so it skips edge 1 and leaves edge 3.
  auto edges = finish_edge_find(
      {{1, "KNOWS", 1, 2, {{"w", flt(1.0)}}}, {2, "KNOWS", 1, 2, {}}, {3, "KNOWS", 1, 2, {{"w", flt(2.0)}}}},
      {{"w", FilterOp::Ge, num(1)}}, kKnows, edge_find);
  ASSERT_TRUE(edges);
  EXPECT_EQ(ids(*edges), (std::vector<std::int64_t>{3}));
}
