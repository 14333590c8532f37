/*
 * Exercises an index that maps a field and a value key to a set of ids, with the field being
 * either a label and property pair or a single name. The tests add and remove ids, then compare
 * lookups, per-field counts and the total number of keys. They also pin the cleanup rule: an
 * emptied key disappears, and an emptied field goes with it.
 */
#include "backend/inmemory/property_index.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <tuple>
#include <vector>

using namespace kiv;

namespace {

using Ids = std::vector<std::int64_t>;
using Field = std::tuple<std::string_view, std::string_view>;

// The result is dereferenced unchecked, so pass only values that have a key.
ValueKey key(GraphValue value) { return *ValueKey::of(value); }

// A missing key comes back as a null set, which is turned into an empty list so that tests can
// compare it directly.
Ids ids(const LabelPropertyIndex& index, Field field, const GraphValue& value) {
  const IdSet* found = index.find(field, key(value));
  return found == nullptr ? Ids{} : Ids(found->begin(), found->end());
}

}  // namespace

TEST(PropertyIndex, KeysAreGroupedByFieldAndCountedOverAllFields) {
  LabelPropertyIndex index;
  index.add(Field("Person", "age"), key(GraphValue::integer(30)), 7);
  index.add(Field("Person", "age"), key(GraphValue::integer(30)), 3);
  index.add(Field("Person", "age"), key(GraphValue::floating(30.0)), 5);
  index.add(Field("City", "age"), key(GraphValue::integer(30)), 9);
  // Four adds make three keys: ids 7 and 3 share integer 30, while floating 30.0 and the City
  // field each have their own.
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(index.id_count(Field("Person", "age")), 3u);
  EXPECT_EQ(index.id_count(Field("Person", "name")), 0u);
  // Ids come back ascending although 7 was added before 3.
  EXPECT_EQ(ids(index, Field("Person", "age"), GraphValue::integer(30)), (Ids{3, 7}));
  EXPECT_EQ(ids(index, Field("Person", "age"), GraphValue::floating(30.0)), (Ids{5}));
  EXPECT_EQ(ids(index, Field("City", "age"), GraphValue::integer(30)), (Ids{9}));
  EXPECT_EQ(ids(index, Field("Person", "name"), GraphValue::integer(30)), Ids{});

  // The field's keys in key order: every integer before every float.
  const auto* values = index.values(Field("Person", "age"));
  ASSERT_NE(values, nullptr);
  std::vector<ValueKey> keys;
  for (const auto& [k, set] : *values) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<ValueKey>{key(GraphValue::integer(30)), key(GraphValue::floating(30.0))}));
}

TEST(PropertyIndex, RemovingTheLastIdDropsTheKeyAndThenTheField) {
  PropertyValueIndex index;
  index.add(std::string_view("name"), key(GraphValue::string("ann")), 1);
  index.add(std::string_view("name"), key(GraphValue::string("bob")), 2);
  index.remove(std::string_view("name"), key(GraphValue::string("ann")), 99);  // not there: nothing changes
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.id_count(std::string_view("name")), 2u);
  index.remove(std::string_view("name"), key(GraphValue::string("ann")), 1);
  EXPECT_EQ(index.size(), 1u);
  EXPECT_EQ(index.id_count(std::string_view("name")), 1u);
  EXPECT_EQ(index.find(std::string_view("name"), key(GraphValue::string("ann"))), nullptr);
  index.remove(std::string_view("name"), key(GraphValue::string("bob")), 2);
  EXPECT_TRUE(index.empty());
  EXPECT_EQ(index.values(std::string_view("name")), nullptr);

  index.add(std::string_view("name"), key(GraphValue::string("cy")), 3);
  PropertyValueIndex copy = index;
  index.clear();
  EXPECT_TRUE(index.empty());
  // Clearing the original must not reach the copy, which keeps its own entries.
  EXPECT_EQ(copy.size(), 1u);
  ASSERT_NE(copy.find(std::string_view("name"), key(GraphValue::string("cy"))), nullptr);
}
