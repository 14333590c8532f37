/*
 * Runs edge finds whose filters, order and window all arrive as text, against a small seeded
 * graph. Each test is a table of options with either the ids expected, in order, or the exact
 * error. A last test sorts values that have no consistent order and checks only that no row is
 * lost or repeated.
 */
#include "runtime/session/edge_text_find.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

BackendError constraint(std::string text) { return BackendError::constraint(std::move(text)); }

// Person 1 and 2, City 3 and 4; Lives 1: 1 -> 3 (since 2001), 2: 2 -> 3 (since 1990,
// note "a b"), 3: 1 -> 4 (no props), 4: 2 -> 4 (since 2001, note "x"); Knows 5: 1 -> 2.
RuntimeSession seeded() {
  RuntimeSession session = sample_session();
  put_node(session, {"Person"});
  put_node(session, {"Person"});
  put_node(session, {"City"});
  put_node(session, {"City"});
  // Relationship ids follow the order of these calls from 1, and the expected lists below rest on
  // that.
  put_rel(session, "Lives", 1, 3, {{"since", num(2001)}});
  put_rel(session, "Lives", 2, 3, {{"note", str("a b")}, {"since", num(1990)}});
  put_rel(session, "Lives", 1, 4);
  put_rel(session, "Lives", 2, 4, {{"note", str("x")}, {"since", num(2001)}});
  put_rel(session, "Knows", 1, 2);
  return session;
}

std::vector<RelId> ids(const std::vector<StoredRel>& rels) {
  std::vector<RelId> out;
  for (const StoredRel& r : rels) out.push_back(r.id);
  return out;
}

}  // namespace

TEST(EdgeTextFind, FindsByAnchorsFiltersOrderAndWindow) {
  const RuntimeSession session = seeded();
  struct Case {
    TextProps options;
    std::vector<RelId> expected;
  };
  // The window is cut after sorting: since:asc gives 2, 1, 4, 3, so offset 1 with limit 2 leaves
  // 1, 4. Equal values stay in id order in both directions. The limit of 2^64-1 is paired with
  // offset 3 because adding the two in 64 bits would wrap around to 2.
  const std::vector<Case> cases = {
      {{}, {1, 2, 3, 4}},
      {{{"id", "2"}}, {2}},
      {{{"id", " +2 "}}, {2}},
      {{{"lid", "4"}}, {4}},
      {{{"id", "5"}}, {}},  // a relationship of another link
      {{{"id", "99"}}, {}},
      {{{"from", "1"}}, {1, 3}},
      {{{"to", "4"}}, {3, 4}},
      {{{"from", "2"}, {"to", "3"}}, {2}},
      {{{"from", "1"}, {"id", "2"}}, {}},
      {{{"since", "2001"}}, {1, 4}},
      {{{"since!", "2001"}}, {2}},  // a row without the property passes no filter
      {{{"since>", "1990"}}, {1, 4}},
      {{{"since>=", "1990"}}, {1, 2, 4}},
      {{{"since<", "2001"}}, {2}},
      {{{"note~", ""}}, {2, 4}},
      {{{"note~", " "}}, {2}},
      {{{"order", "since:desc"}}, {3, 1, 4, 2}},  // rows lacking it come first
      {{{"order", "note:asc"}}, {2, 4, 1, 3}},    // "a b" shows in quotes, before x
      {{{"order", "to:desc,id:asc"}}, {3, 4, 1, 2}},
      {{{"order", "since:asc"}, {"offset", "1"}, {"limit", "2"}}, {1, 4}},
      {{{"limit", "18446744073709551615"}, {"offset", "+3"}}, {4}},
      {{{"offset", "4"}}, {}},
      {{{"format", "table"}}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    auto found = find_edges_by_text_filters(session, "Lives", c.options);
    ASSERT_TRUE(found) << found.error().display();
    // An empty map has no first key to print, hence the check before begin() is read.
    EXPECT_EQ(ids(*found), c.expected) << (c.options.empty() ? "" : c.options.begin()->first);
  }
  // The table compares ids alone, so one relationship is compared whole, with endpoints and
  // properties.
  auto whole = find_edges_by_text_filters(session, "Lives", {{"id", "2"}});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->front(), (StoredRel{2, "Lives", 2, 3, {{"note", str("a b")}, {"since", num(1990)}}}));
}

TEST(EdgeTextFind, RefusesUnknownLinksAndBadOptions) {
  const RuntimeSession session = seeded();
  struct Case {
    std::string link;
    TextProps options;
    BackendError error;
  };
  // Cases with two faults fix which is reported: an unknown link wins over a bad id, and from over
  // to. An unknown order field is refused even when id 99 matches no row. Blanks that id accepts,
  // as in " +2 " above, are refused in offset, and limit with an operator is taken for a field
  // name.
  const std::vector<Case> cases = {
      {"Nope", {{"id", "x"}}, BackendError::not_found()},
      {"Person", {}, BackendError::not_found()},
      {"Lives", {{"id", "1.0"}}, constraint("id must be an int id")},
      {"Lives", {{"lid", "x"}}, constraint("lid must be an int id")},
      {"Lives", {{"from", "y"}, {"to", "x"}}, constraint("from must be an int id")},
      {"Lives", {{"from>", "1"}}, constraint("special filter 'from' only supports '='")},
      {"Lives", {{"lid!", "1"}}, constraint("special filter 'lid' only supports '='")},
      {"Lives", {{"limit>", "1"}}, constraint("unknown field 'limit' for link 'Lives'")},
      {"Lives", {{"zz", "1"}}, constraint("unknown field 'zz' for link 'Lives'")},
      {"Lives", {{"since", "x"}}, constraint("expected int value")},
      {"Lives", {{"limit", "-1"}}, constraint("limit must be a non-negative integer")},
      {"Lives", {{"offset", " 1"}}, constraint("offset must be a non-negative integer")},
      {"Lives", {{"format", "JSON"}}, constraint("format must be one of: default, jsonl, table, graph")},
      {"Lives", {{"order", "since:asc,"}}, constraint("order must use order=<field>:asc|desc[,<field>:asc|desc ...]")},
      {"Lives", {{"order", "since:ASC"}}, constraint("order direction must be asc or desc")},
      {"Lives", {{"order", "since:asc,since:desc"}}, constraint("duplicate order field 'since'")},
      {"Lives", {{"id", "99"}, {"order", "zz:asc"}}, constraint("unknown order field 'zz' for link 'Lives'")},
  };
  for (const Case& c : cases) {
    auto found = find_edges_by_text_filters(session, c.link, c.options);
    ASSERT_FALSE(found) << c.link;
    EXPECT_EQ(found.error(), c.error) << c.link;
  }
}

TEST(EdgeTextFind, OrderOverMixedKindsKeepsEveryRow) {
  // "10" ties with 10 by text, 9 < 10 by value, and "10" < 9 by text: no consistent
  // order exists, yet every row comes back exactly once.
  RuntimeSession session = sample_session();
  put_node(session, {"Person"});
  put_node(session, {"City"});
  const std::vector<GraphValue> kinds = {
      str("10"),  num(9), num(10), GraphValue::boolean(true), GraphValue::null(), GraphValue::floating(9.5),
      str("a b"), num(-3)};
  // 5 and 8 share no factor, so the index runs 0, 5, 2, 7, 4, 1, 6, 3 and repeats: each of the
  // eight values lands on five of the 40 rows, with unlike kinds next to each other.
  for (int i = 0; i < 40; ++i) put_rel(session, "Lives", 1, 2, {{"note", kinds[(i * 5) % kinds.size()]}});
  auto found = find_edges_by_text_filters(session, "Lives", {{"order", "note:desc"}});
  ASSERT_TRUE(found);
  std::vector<RelId> got = ids(*found);
  // Comparisons like these break the strict weak ordering std::sort needs, so rows could be lost
  // or doubled if they were handed to it. Sorting the ids, which do have an order, leaves just
  // that question.
  std::sort(got.begin(), got.end());
  std::vector<RelId> all(40);
  std::iota(all.begin(), all.end(), 1);
  EXPECT_EQ(got, all);
}
