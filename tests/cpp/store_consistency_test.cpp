#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "backend/inmemory/graph_store.hpp"
#include "backend/inmemory/store_indexes.hpp"
#include "backend/inmemory/value_key.hpp"

using namespace kiv;

namespace {

using Ids = std::vector<std::int64_t>;

const std::vector<std::string> kLabels = {"A", "B", "Z"};
const std::vector<std::string> kNames = {"k", "m"};
const std::vector<std::string> kTypes = {"T", "U"};

// Values that are told apart by the indexes (1 and 1.0, 0.0 and -0.0) and one that
// is not indexed at all.
std::vector<GraphValue> values() {
  return {GraphValue::integer(1), GraphValue::floating(1.0), GraphValue::floating(0.0), GraphValue::floating(-0.0),
          GraphValue::string("1"), GraphValue::null(), GraphValue::array({GraphValue::integer(1)})};
}

// The match of a seek: equal index keys (so 0.0 and -0.0 differ), and for values
// without a key (arrays, objects) equal values.
bool holds(const StoredNode& node, const std::string& name, const GraphValue& value) {
  const auto it = node.props.find(name);
  if (it == node.props.end()) return false;
  const auto key = ValueKey::of(value);
  return key ? ValueKey::of(it->second) == key : it->second == value;
}

bool has_label(const StoredNode& node, const std::string& label) {
  return std::find(node.labels.begin(), node.labels.end(), label) != node.labels.end();
}

// Every seek and scan of the indexes against a walk over the records.
void expect_indexes_match_records(GraphStore& s, const std::string& where) {
  const auto vals = values();
  for (const std::string& name : kNames) {
    for (const GraphValue& value : vals) {
      Ids any;
      for (const auto& [id, node] : s.nodes) {
        if (holds(node, name, value)) any.push_back(id);
      }
      EXPECT_EQ(property_seek_ids(s, name, value), any) << where << " " << name;
      for (const std::string& label : kLabels) {
        Ids labelled;
        for (const auto& [id, node] : s.nodes) {
          if (has_label(node, label) && holds(node, name, value)) labelled.push_back(id);
        }
        EXPECT_EQ(label_property_seek_ids(s, label, name, value), labelled) << where << " " << label << " " << name;
      }
    }
  }
  for (const std::string& label : kLabels) {
    Ids labelled;
    for (const auto& [id, node] : s.nodes) {
      if (has_label(node, label)) labelled.push_back(id);
    }
    EXPECT_EQ(label_scan_ids(s, label), labelled) << where << " " << label;
  }
  for (NodeId node = 0; node <= 12; ++node) {
    for (const std::optional<std::string>& type : {std::optional<std::string>(), std::optional<std::string>("T"),
                                                   std::optional<std::string>("U")}) {
      Ids out, in;
      for (const auto& [id, rel] : s.rels) {
        if (type && rel.rel_type != *type) continue;
        if (rel.from == node) out.push_back(id);
        if (rel.to == node) in.push_back(id);
      }
      const auto view = type ? std::optional<std::string_view>(*type) : std::nullopt;
      EXPECT_EQ(outgoing_rel_ids(s, node, view), out) << where << " node " << node;
      EXPECT_EQ(incoming_rel_ids(s, node, view), in) << where << " node " << node;
    }
  }
  for (const std::string& type : kTypes) {
    Ids typed;
    for (const auto& [id, rel] : s.rels) {
      if (rel.rel_type == type) typed.push_back(id);
    }
    EXPECT_EQ(type_scan_ids(s, type), typed) << where << " " << type;
  }
}

}  // namespace

TEST(StoreConsistency, RandomWritesKeepEveryIndexInStepWithTheRecords) {
  // Few ids, labels, names and values, so that entries are shared, grow past two ids and
  // empty out again. Now and then the store is copied, or rebuilt as after a load (the
  // property indexes then wait for their first seek).
  std::mt19937_64 random(15);
  const auto pick = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto vals = values();
  GraphStore s;
  RelId next_rel = 1;
  for (int step = 0; step < 1500; ++step) {
    const std::size_t op = pick(10);
    if (op < 5) {
      const NodeId id = static_cast<NodeId>(pick(13));
      StoredNode node{id, {}, {}};
      for (const std::string& label : kLabels) {
        if (pick(3) == 0) node.labels.push_back(label);
      }
      for (const std::string& name : kNames) {
        if (pick(3) != 0) node.props.emplace(name, vals[pick(vals.size())]);
      }
      store_put_node(s, id, std::move(node));
    } else if (op < 6) {
      store_remove_node(s, static_cast<NodeId>(pick(13)));
    } else if (op < 9) {
      const NodeId from = static_cast<NodeId>(pick(13));
      const NodeId to = static_cast<NodeId>(pick(13));
      if (!s.nodes.contains(from) || !s.nodes.contains(to)) continue;
      // A new id or, now and then, a replaced relationship.
      const RelId id = pick(4) == 0 && next_rel > 1 ? static_cast<RelId>(1 + pick(next_rel - 1)) : next_rel++;
      store_put_rel(s, id, StoredRel{id, kTypes[pick(kTypes.size())], from, to, {}});
    } else {
      store_remove_rel(s, static_cast<RelId>(1 + pick(next_rel)));
    }
    if (step % 100 == 50) s = clone_graph_store(s);
    if (step % 300 == 150) rebuild_store_indexes(s);
    expect_indexes_match_records(s, "step " + std::to_string(step));
    if (HasFailure()) return;
  }
  expect_indexes_match_records(s, "end");
}
