#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "backend/inmemory/graph_store.hpp"
#include "backend/inmemory/store_checks.hpp"
#include "backend/inmemory/store_indexes.hpp"
#include "backend/inmemory/value_key.hpp"
#include "graph_store_test_seam.hpp"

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
  EXPECT_EQ(store_invariant_violation(s), "") << where;
  const auto vals = values();
  for (const std::string& name : kNames) {
    for (const GraphValue& value : vals) {
      Ids any;
      for (const auto& [id, node] : s.nodes()) {
        if (holds(node, name, value)) any.push_back(id);
      }
      EXPECT_EQ(property_seek_ids(s, name, value), any) << where << " " << name;
      for (const std::string& label : kLabels) {
        Ids labelled;
        for (const auto& [id, node] : s.nodes()) {
          if (has_label(node, label) && holds(node, name, value)) labelled.push_back(id);
        }
        EXPECT_EQ(label_property_seek_ids(s, label, name, value), labelled) << where << " " << label << " " << name;
      }
    }
  }
  for (const std::string& label : kLabels) {
    Ids labelled;
    for (const auto& [id, node] : s.nodes()) {
      if (has_label(node, label)) labelled.push_back(id);
    }
    EXPECT_EQ(label_scan_ids(s, label), labelled) << where << " " << label;
  }
  for (NodeId node = 0; node <= 12; ++node) {
    for (const std::optional<std::string>& type : {std::optional<std::string>(), std::optional<std::string>("T"),
                                                   std::optional<std::string>("U")}) {
      Ids out, in;
      for (const auto& [id, rel] : s.rels()) {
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
    for (const auto& [id, rel] : s.rels()) {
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
      if (!s.nodes().contains(from) || !s.nodes().contains(to)) continue;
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

namespace {

// Every map of the store against the same records indexed afresh: the label, type and
// adjacency maps always, the property indexes while they are built (stale ones hold
// nothing).
void expect_same_as_fresh_rebuild(const GraphStore& s, const std::string& where) {
  EXPECT_EQ(store_invariant_violation(s), "") << where;
  GraphStore fresh = clone_graph_store(s);
  rebuild_store_indexes(fresh);
  EXPECT_EQ(s.label_index(), fresh.label_index()) << where;
  EXPECT_EQ(s.type_index(), fresh.type_index()) << where;
  EXPECT_EQ(s.outgoing_type_entries(), fresh.outgoing_type_entries()) << where;
  EXPECT_EQ(s.incoming_type_entries(), fresh.incoming_type_entries()) << where;
  EXPECT_EQ(s.outgoing_index(), fresh.outgoing_index()) << where;
  EXPECT_EQ(s.incoming_index(), fresh.incoming_index()) << where;
  if (s.property_indexes_stale()) {
    EXPECT_TRUE(s.label_property_index().empty()) << where;
    EXPECT_TRUE(s.property_value_index().empty()) << where;
  } else {
    rebuild_property_indexes(fresh);
    EXPECT_EQ(s.label_property_index(), fresh.label_property_index()) << where;
    EXPECT_EQ(s.property_value_index(), fresh.property_value_index()) << where;
  }
}

// The counters, the records and the maps kept from them, as in `before`. Property
// indexes built in between (by a seek) may stay built; built ones must be equal.
void expect_same_as_before(const GraphStore& s, const GraphStore& before, const std::string& where) {
  EXPECT_EQ(s.next_node_id(), before.next_node_id()) << where;
  EXPECT_EQ(s.next_rel_id(), before.next_rel_id()) << where;
  EXPECT_EQ(s.nodes(), before.nodes()) << where;
  EXPECT_EQ(s.rels(), before.rels()) << where;
  EXPECT_EQ(s.label_index(), before.label_index()) << where;
  EXPECT_EQ(s.type_index(), before.type_index()) << where;
  EXPECT_EQ(s.outgoing_type_entries(), before.outgoing_type_entries()) << where;
  EXPECT_EQ(s.incoming_type_entries(), before.incoming_type_entries()) << where;
  EXPECT_EQ(s.outgoing_index(), before.outgoing_index()) << where;
  EXPECT_EQ(s.incoming_index(), before.incoming_index()) << where;
  if (!before.property_indexes_stale()) {
    EXPECT_FALSE(s.property_indexes_stale()) << where;
    EXPECT_EQ(s.label_property_index(), before.label_property_index()) << where;
    EXPECT_EQ(s.property_value_index(), before.property_value_index()) << where;
  }
}

// One random write of every kind the store offers, counters included. Node ids are
// mostly few and shared, now and then far above the rest (kept apart from the dense
// records and adjacency slots); relationships may name nodes that are not stored.
class RandomWriter {
 public:
  explicit RandomWriter(std::uint64_t seed) : random_(seed) {}

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }

  NodeId node_id() {
    switch (pick(20)) {
      case 0: return 5000 + static_cast<NodeId>(pick(3));
      case 1: return (NodeId{1} << 40) + static_cast<NodeId>(pick(2));
      default: return static_cast<NodeId>(pick(13));
    }
  }

  StoredNode node(NodeId id) {
    StoredNode node{id, {}, {}};
    for (const std::string& label : kLabels) {
      if (pick(3) == 0) node.labels.push_back(label);
    }
    for (const std::string& name : kNames) {
      if (pick(3) != 0) node.props.emplace(name, vals_[pick(vals_.size())]);
    }
    return node;
  }

  RelId stored_rel_id(const GraphStore& s) {
    if (s.rels().empty()) return 1;
    std::vector<RelId> ids;
    for (const auto& [id, rel] : s.rels()) ids.push_back(id);
    return ids[pick(ids.size())];
  }

  // Returns what it did, for the failure messages.
  std::string write(GraphStore& s) {
    switch (pick(12)) {
      case 0:
      case 1: {
        // A create through the counter, or a put under any id.
        NodeId id = node_id();
        if (pick(2) == 0) {
          auto taken = take_next_node_id(s);
          if (!taken) return "exhausted node counter";
          id = *taken;
        }
        store_put_node(s, id, node(id));
        return "put node " + std::to_string(id);
      }
      case 2: {
        const NodeId id = node_id();
        Props props;
        props.emplace(kNames[pick(kNames.size())], vals_[pick(vals_.size())]);
        store_merge_node_props(s, id, std::move(props));
        return "merge node " + std::to_string(id);
      }
      case 3: {
        const NodeId id = node_id();
        store_remove_node(s, id);
        return "remove node " + std::to_string(id);
      }
      case 4:
      case 5:
      case 6: {
        // Mostly between stored nodes; now and then an end that is not stored.
        const NodeId from = node_id();
        const NodeId to = node_id();
        if (pick(8) != 0 && (!s.nodes().contains(from) || !s.nodes().contains(to))) return "no rel";
        RelId id = stored_rel_id(s);
        if (pick(3) != 0) {
          auto taken = take_next_rel_id(s);
          if (!taken) return "exhausted rel counter";
          id = *taken;
        }
        Props props;
        if (pick(2) == 0) props.emplace("w", vals_[pick(vals_.size())]);
        store_put_rel(s, id, StoredRel{id, kTypes[pick(kTypes.size())], from, to, std::move(props)});
        return "put rel " + std::to_string(id);
      }
      case 7: {
        const RelId id = stored_rel_id(s);
        store_remove_rel(s, id);
        return "remove rel " + std::to_string(id);
      }
      case 8: {
        const RelId id = stored_rel_id(s);
        Props props;
        props.emplace("w", vals_[pick(vals_.size())]);
        store_merge_rel_props(s, id, std::move(props));
        return "merge rel " + std::to_string(id);
      }
      case 9: {
        // Raising a counter, once in a while to its end.
        const std::int64_t id = pick(10) == 0 ? std::numeric_limits<std::int64_t>::max() : node_id();
        if (pick(2) == 0) {
          raise_next_node_id(s, id);
        } else {
          raise_next_rel_id(s, id);
        }
        return "raise counter to " + std::to_string(id);
      }
      case 10: {
        // A seek builds property indexes that were never built.
        property_seek_ids(s, kNames[pick(kNames.size())], vals_[pick(vals_.size())]);
        return "seek";
      }
      default: {
        label_property_seek_ids(s, kLabels[pick(kLabels.size())], kNames[pick(kNames.size())],
                                vals_[pick(vals_.size())]);
        return "label seek";
      }
    }
  }

 private:
  std::mt19937_64 random_;
  std::vector<GraphValue> vals_ = values();
};

}  // namespace

TEST(StoreConsistency, UndoneChangesLeaveTheStoreAsBeforeAndAsARebuildWouldIndexIt) {
  // Runs of random writes with the undo log open, each undone at a random point (a batch
  // that failed part way) or, now and then, kept. Between runs the store takes writes
  // without a log, and is now and then rebuilt as after a load, so that runs start with
  // property indexes built and never built alike.
  for (const std::uint64_t seed : {3u, 17u, 29u}) {
    RandomWriter w(seed);
    GraphStore s;
    for (int run = 0; run < 150; ++run) {
      const std::string where = "seed " + std::to_string(seed) + ", run " + std::to_string(run);
      for (std::size_t i = w.pick(6); i > 0; --i) w.write(s);
      if (w.pick(8) == 0) rebuild_store_indexes(s);
      if (w.pick(20) == 0) {
        // A counter near its end: the run's takes fail until it is put back.
        raise_next_node_id(s, std::numeric_limits<std::int64_t>::max() - 2);
      }

      const GraphStore before = clone_graph_store(s);
      open_store_undo_log(s);
      std::string trail;
      for (std::size_t i = 1 + w.pick(25); i > 0; --i) trail += w.write(s) + "; ";
      const bool keep = w.pick(5) == 0;
      const GraphStore changed = clone_graph_store(s);
      if (keep) {
        keep_store_changes(s);
        EXPECT_EQ(s.nodes(), changed.nodes()) << where;
        EXPECT_EQ(s.next_node_id(), changed.next_node_id()) << where;
      } else {
        undo_store_changes(s);
        expect_same_as_before(s, before, where + " after " + trail);
      }
      EXPECT_FALSE(s.undo_log().is_open()) << where;
      expect_same_as_fresh_rebuild(s, where + " after " + trail);
      expect_indexes_match_records(s, where);
      if (s.next_node_id() >= std::numeric_limits<std::int64_t>::max() - 1) GraphStoreTestSeam::next_node_id(s) = 20;
      if (s.next_rel_id() == std::numeric_limits<std::int64_t>::max()) GraphStoreTestSeam::next_rel_id(s) = 100 + run;
      // Put back low, the counters rise again above the ids stored, as a store keeps them.
      raise_counters_above_stored_ids(s);
      if (HasFailure()) return;
    }
  }
}

TEST(StoreConsistency, UndoLogsOnlyWhileOpenAndACopyStartsClosed) {
  GraphStore s;
  store_put_node(s, 1, StoredNode{1, {"A"}, {}});
  EXPECT_FALSE(s.undo_log().is_open());
  EXPECT_EQ(s.undo_log().size(), 0u);

  open_store_undo_log(s);
  store_put_node(s, 2, StoredNode{2, {"A"}, {}});
  store_put_rel(s, 1, StoredRel{1, "T", 1, 2, {}});
  // Removing a node logs it and each relationship it takes along.
  store_remove_node(s, 1);
  EXPECT_EQ(s.undo_log().size(), 4u);
  const GraphStore copy = clone_graph_store(s);
  EXPECT_FALSE(copy.undo_log().is_open());
  EXPECT_EQ(copy.undo_log().size(), 0u);
  GraphStore assigned;
  open_store_undo_log(assigned);
  assigned = s;
  EXPECT_FALSE(assigned.undo_log().is_open());

  undo_store_changes(s);
  EXPECT_FALSE(s.undo_log().is_open());
  EXPECT_EQ(s.nodes().size(), 1u);
  EXPECT_TRUE(s.rels().empty());
  // Closed: nothing is logged, and an undo changes nothing.
  store_put_node(s, 3, StoredNode{3, {}, {}});
  undo_store_changes(s);
  EXPECT_EQ(s.nodes().size(), 2u);
}

TEST(StoreConsistency, UndoingAnAddedNodeLeavesRelationshipsThatNamedItBefore) {
  // A relationship naming a node id that is not stored; the run adds that node and a
  // relationship of its own, then is undone: only what the run added goes.
  GraphStore s;
  store_put_node(s, 1, StoredNode{1, {"A"}, {}});
  store_put_rel(s, 1, StoredRel{1, "T", 1, 7, {}});
  const GraphStore before = clone_graph_store(s);

  open_store_undo_log(s);
  store_put_node(s, 7, StoredNode{7, {"B"}, {}});
  store_put_rel(s, 2, StoredRel{2, "U", 7, 1, {}});
  undo_store_changes(s);

  expect_same_as_before(s, before, "undone");
  expect_same_as_fresh_rebuild(s, "undone");
  EXPECT_EQ(outgoing_rel_ids(s, 1), Ids{1});
  EXPECT_EQ(incoming_rel_ids(s, 7), Ids{1});
}
