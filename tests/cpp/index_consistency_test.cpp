// Random writes against the store, checked after every step: whatever the property
// indexes answer must be what a scan of the stored nodes gives.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "backend/inmemory/graph_store.hpp"
#include "backend/inmemory/store_checks.hpp"
#include "backend/inmemory/store_indexes.hpp"
#include "backend/inmemory/value_key.hpp"

using namespace kiv;

namespace {

const std::vector<std::string> kLabels = {"A", "B"};
const std::vector<std::string> kNames = {"k", "m"};

// A small domain, so that values repeat: integers, floats equal to them and both zeros,
// strings, booleans, null and an array (which has no index key).
std::vector<GraphValue> value_domain() {
  return {GraphValue::integer(0),        GraphValue::integer(1),     GraphValue::integer(-1),
          GraphValue::floating(0.0),     GraphValue::floating(-0.0), GraphValue::floating(1.0),
          GraphValue::string("a"),       GraphValue::string(""),     GraphValue::boolean(true),
          GraphValue::null(),            GraphValue::array({GraphValue::integer(1)})};
}

// The node the scan takes as holding `value` under `name`: the same index key, or for a
// value without one, an equal value.
bool holds(const StoredNode& node, const std::string& name, const GraphValue& value) {
  const auto it = node.props.find(name);
  if (it == node.props.end()) return false;
  const auto wanted = ValueKey::of(value);
  if (!wanted) return it->second == value;
  const auto held = ValueKey::of(it->second);
  return held && *held == *wanted;
}

bool has_label(const StoredNode& node, const std::string& label) {
  return std::find(node.labels.begin(), node.labels.end(), label) != node.labels.end();
}

void expect_indexes_agree_with_scan(GraphStore& store, const std::string& when) {
  EXPECT_EQ(store_invariant_violation(store), "") << when;
  for (const std::string& name : kNames) {
    for (const GraphValue& value : value_domain()) {
      std::vector<NodeId> any_label;
      for (const auto& [id, node] : store.nodes())
        if (holds(node, name, value)) any_label.push_back(id);
      ASSERT_EQ(property_seek_ids(store, name, value), any_label) << when << ", property " << name;
      for (const std::string& label : kLabels) {
        std::vector<NodeId> labelled;
        for (const NodeId id : any_label)
          if (has_label(*find_stored_node(store, id), label)) labelled.push_back(id);
        ASSERT_EQ(label_property_seek_ids(store, label, name, value), labelled)
            << when << ", label " << label << ", property " << name;
      }
    }
  }
}

StoredNode random_node(std::mt19937& rng, NodeId id) {
  const std::vector<GraphValue> domain = value_domain();
  StoredNode node{id, {}, {}};
  switch (rng() % 4) {
    case 0: node.labels = {"A"}; break;
    case 1: node.labels = {"B"}; break;
    case 2: node.labels = {"A", "B"}; break;
    default: node.labels = {"B", "A", "C"}; break;
  }
  for (const std::string& name : kNames)
    if (rng() % 4 != 0) node.props.emplace(name, domain[rng() % domain.size()]);
  return node;
}

}  // namespace

TEST(IndexConsistency, RandomCreatesUpdatesAndDeletesKeepThePropertyIndexesFresh) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 rng(seed);
    GraphStore store;
    for (int step = 0; step < 400; ++step) {
      const NodeId id = 1 + static_cast<NodeId>(rng() % 40);
      switch (rng() % 8) {
        case 0:
          store_remove_node(store, id);
          break;
        case 1:
          // A store refilled from records: the property indexes wait for the first seek.
          store = clone_graph_store(store);
          rebuild_store_indexes(store);
          break;
        case 2: {
          // An update that keeps the labels and changes, adds or drops one property:
          // only that property's index entries move. A merge sets it in place.
          const StoredNode* current = find_stored_node(store, id);
          if (current == nullptr) break;
          const std::string& name = kNames[rng() % kNames.size()];
          const GraphValue value = value_domain()[rng() % value_domain().size()];
          StoredNode node = *current;
          switch (rng() % 3) {
            case 0:
              node.props.erase(name);
              store_put_node(store, id, std::move(node));
              break;
            case 1:
              node.props.insert_or_assign(name, value);
              store_put_node(store, id, std::move(node));
              break;
            default:
              node.props.insert_or_assign(name, value);
              ASSERT_EQ(store_merge_node_props(store, id, Props{{name, value}}), find_stored_node(store, id));
              ASSERT_EQ(*find_stored_node(store, id), node);
              break;
          }
          break;
        }
        default:
          // Creates and updates alike replace the whole node.
          store_put_node(store, id, random_node(rng, id));
          break;
      }
      ASSERT_EQ(store_invariant_violation(store), "") << "seed " << seed << ", step " << step;
      if (step % 7 == 0) expect_indexes_agree_with_scan(store, "seed " + std::to_string(seed) + ", step " +
                                                                   std::to_string(step));
    }
    expect_indexes_agree_with_scan(store, "seed " + std::to_string(seed) + ", end");
  }
}
