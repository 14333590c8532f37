#pragma once

#include <utility>

#include "backend/inmemory/graph_store.hpp"
#include "backend/inmemory/shared_graph_store.hpp"

namespace kiv {

// Test-only write access to a store's members, for states the store's operations never
// produce: counters set anywhere, index entries out of step with the records.
struct GraphStoreTestSeam {
  static NodeId& next_node_id(GraphStore& s) { return s.next_node_id_; }
  static RelId& next_rel_id(GraphStore& s) { return s.next_rel_id_; }
  static LabelIndex& label_index(GraphStore& s) { return s.label_index_; }
  static LabelPropertyIndex& label_property_index(GraphStore& s) { return s.label_property_index_; }
  static PropertyValueIndex& property_value_index(GraphStore& s) { return s.property_value_index_; }
  static AdjacencyIndex& outgoing_index(GraphStore& s) { return s.outgoing_index_; }
  static AdjacencyIndex& incoming_index(GraphStore& s) { return s.incoming_index_; }
  static bool& property_indexes_stale(GraphStore& s) { return s.property_indexes_stale_; }
};

// Runs f(LockedStore&) on `store` behind a lock of its own, then gives the store back;
// what f returns must not point into the store.
template <class F>
auto with_store_locked(GraphStore& store, F&& f) {
  SharedGraphStore shared(std::move(store));
  auto result = shared.with_lock(std::forward<F>(f));
  shared.with_lock([&store](GraphStore& held) { store = std::move(held); });
  return result;
}

}  // namespace kiv
