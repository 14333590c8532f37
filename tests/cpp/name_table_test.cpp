#include "backend/inmemory/name_table.hpp"

#include <gtest/gtest.h>

#include <string>

#include "backend/inmemory/graph_store.hpp"

namespace kiv {
namespace {

TEST(NameTable, EachNameIsKeptOnceUnderAStableId) {
  NameTable names;
  EXPECT_EQ(names.find("KNOWS"), std::nullopt);
  const NameTable::Id knows = names.intern("KNOWS");
  const NameTable::Id likes = names.intern("LIKES");
  EXPECT_NE(knows, likes);
  EXPECT_EQ(names.intern("KNOWS"), knows);
  EXPECT_EQ(names.find("KNOWS"), knows);
  EXPECT_EQ(names.name(knows), "KNOWS");
  EXPECT_EQ(names.name(likes), "LIKES");
  EXPECT_EQ(names.size(), 2u);
  // Names differ byte for byte: case, an embedded NUL, the empty name.
  const NameTable::Id lower = names.intern("knows");
  const NameTable::Id nul = names.intern(std::string("KNO\0WS", 6));
  const NameTable::Id empty = names.intern("");
  EXPECT_EQ(names.size(), 5u);
  EXPECT_EQ(names.name(nul), std::string("KNO\0WS", 6));
  EXPECT_EQ(names.name(empty), "");
  EXPECT_NE(lower, knows);
  // A copy keeps every id, and grows on its own.
  NameTable copy = names;
  copy.intern("OTHER");
  EXPECT_EQ(copy.find("LIKES"), likes);
  EXPECT_EQ(names.find("OTHER"), std::nullopt);
}

TEST(NameTable, ManyDistinctNamesRoundTrip) {
  NameTable names;
  constexpr int kCount = 20000;
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(names.intern("type" + std::to_string(i)), static_cast<NameTable::Id>(i));
  for (int i = kCount; i-- > 0;) {
    const std::string name = "type" + std::to_string(i);
    ASSERT_EQ(names.find(name), static_cast<NameTable::Id>(i));
    ASSERT_EQ(names.name(static_cast<NameTable::Id>(i)), name);
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kCount));
}

// The store refers to relationship types by id; the ids outlive the relationships that
// brought them, so that undoing or removing never renumbers a type.
TEST(NameTable, AStoreKeepsItsTypeIdsThroughRemovalsRebuildsAndCopies) {
  GraphStore s;
  store_put_rel(s, 1, StoredRel{1, "T", 1, 2, {}});
  store_put_rel(s, 2, StoredRel{2, "U", 1, 2, {}});
  const auto t = s.rel_type_names().find("T");
  const auto u = s.rel_type_names().find("U");
  ASSERT_TRUE(t && u);
  store_remove_rel(s, 1);
  rebuild_store_indexes(s);
  const GraphStore copy = clone_graph_store(s);
  EXPECT_EQ(copy.rel_type_names().find("T"), t);
  EXPECT_EQ(copy.rel_type_names().find("U"), u);
  EXPECT_EQ(copy.rel_type_names().name(*u), "U");
}

}  // namespace
}  // namespace kiv
