/*
 * Checks that BoxedProps behaves like the Props map it stands for in reads, writes, copies and
 * comparisons, while taking only a pointer's space in a relationship.
 */
#include "backend/boxed_props.hpp"

#include <gtest/gtest.h>

#include "backend/storednode.hpp"
#include "test_values.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

TEST(BoxedProps, ReadsAsTheMapItHolds) {
  const Props map{{"a", num(1)}, {"b", str("x")}};
  // A table of maps, each read through the box.
  for (const Props& props : {Props{}, Props{{"w", flt(0.5)}}, map}) {
    const BoxedProps box(props);
    EXPECT_EQ(static_cast<const Props&>(box), props);
    EXPECT_EQ(box.size(), props.size());
    EXPECT_EQ(box.empty(), props.empty());
    EXPECT_EQ(box, props);
    EXPECT_EQ(Props(box.begin(), box.end()), props);
    // Only the last map has "a", so the lookup is tried both with and without a hit.
    EXPECT_EQ(box.find("a") == box.end(), !props.contains("a"));
  }
}

TEST(BoxedProps, WritesKeepAnEmptyMapUnboxed) {
  BoxedProps box;
  EXPECT_TRUE(box.empty());
  box.insert_or_assign("since", num(2020));
  box.insert_or_assign("since", num(2021));
  EXPECT_EQ(box, (Props{{"since", num(2021)}}));
  EXPECT_EQ(box.erase("other"), 0U);
  EXPECT_EQ(box.erase("since"), 1U);
  // Erasing the last key must leave a box equal to one that never held anything.
  EXPECT_TRUE(box.empty());
  EXPECT_EQ(box, BoxedProps());
  box = Props{};
  EXPECT_TRUE(box.empty());
}

TEST(BoxedProps, CopiesAreDeep) {
  BoxedProps a{{"k", str("v")}};
  BoxedProps b = a;
  // Writing through the copy must not reach the original, which would happen if both shared one
  // map.
  b.insert_or_assign("k", str("w"));
  EXPECT_EQ(a, (Props{{"k", str("v")}}));
  EXPECT_EQ(b, (Props{{"k", str("w")}}));
  a = b;
  EXPECT_EQ(a, b);
}

TEST(BoxedProps, ARelationshipWithoutPropertiesHoldsOnlyAPointer) {
  // Any further member in BoxedProps would break this size check.
  EXPECT_EQ(sizeof(BoxedProps), sizeof(void*));
  StoredRel rel{1, "KNOWS", 2, 3, {}};
  EXPECT_TRUE(rel.props.empty());
  EXPECT_EQ(rel, (StoredRel{1, "KNOWS", 2, 3, Props{}}));
}

}  // namespace
