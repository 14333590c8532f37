#include "backend/inmemory/node_predicate.hpp"

#include <algorithm>
#include <iterator>

#include "backend/inmemory/store_indexes.hpp"

namespace kiv {

bool match_node_filters(const StoredNode& node, const std::vector<FindFilter>& filters) {
  for (const FindFilter& filter : filters) {
    const auto it = node.props.find(filter.field);
    if (it == node.props.end() || !filter_value_holds(it->second, filter.op, filter.value)) return false;
  }
  return true;
}

std::vector<const FindFilter*> select_filter_clauses(const std::vector<FindFilter>& filters) {
  std::vector<const FindFilter*> usable;
  for (const FindFilter& filter : filters) {
    const GraphValue& v = filter.value;
    if (filter.op == FilterOp::Eq && (v.is_null() || v.is_bool() || v.is_number() || v.is_string()))
      usable.push_back(&filter);
  }
  return usable;
}

bool node_candidate_filter(const InMemoryTx& tx, const std::vector<std::string>& labels,
                           const std::vector<FindFilter>& filters, const StoredNode& node) {
  const ChangeSet& changes = tx.changes();
  if (changes.deleted_nodes.contains(node.id) || changes.upserted_nodes.contains(node.id)) return false;
  return has_all_labels(node, labels) && match_node_filters(node, filters);
}

namespace {

// The ids a seek for an Eq filter's value gives. Eq takes 0.0 and -0.0 as equal while
// the property indexes key a float by its bits, so a float zero looks up both zeros;
// a node holds one value per property, so the two ascending lists are disjoint.
template <class Seek>
std::vector<NodeId> seek_equal(const GraphValue& value, const Seek& seek) {
  if (!value.is_f64() || value.as_f64() != 0.0) return seek(value);
  const std::vector<NodeId> positive = seek(GraphValue::floating(0.0));
  const std::vector<NodeId> negative = seek(GraphValue::floating(-0.0));
  std::vector<NodeId> both;
  both.reserve(positive.size() + negative.size());
  std::merge(positive.begin(), positive.end(), negative.begin(), negative.end(), std::back_inserter(both));
  return both;
}

// The candidate ids of the stored nodes: the shortest of the lists the pattern allows,
// the earliest among equally short ones.
std::vector<NodeId> choose_candidate_ids(GraphStore& store, const std::vector<std::string>& labels,
                                         const std::vector<const FindFilter*>& usable) {
  std::optional<std::vector<NodeId>> best;
  const auto offer = [&best](std::vector<NodeId> ids) {
    if (!best || ids.size() < best->size()) best = std::move(ids);
    // An empty list cannot be beaten; the remaining seeks need not run.
    return best->empty();
  };
  if (!labels.empty() && !usable.empty()) {
    for (const std::string& label : labels)
      for (const FindFilter* filter : usable)
        if (offer(seek_equal(filter->value, [&](const GraphValue& v) {
              return label_property_seek_ids(store, label, filter->field, v);
            })))
          return {};
  } else if (!labels.empty()) {
    for (const std::string& label : labels)
      if (offer(label_scan_ids(store, label))) return {};
  } else if (!usable.empty()) {
    for (const FindFilter* filter : usable)
      if (offer(seek_equal(filter->value,
                           [&](const GraphValue& v) { return property_seek_ids(store, filter->field, v); })))
        return {};
  } else {
    std::vector<NodeId> all;
    all.reserve(store.nodes().size());
    for (const auto& [id, node] : store.nodes()) all.push_back(id);
    return all;
  }
  return std::move(*best);
}

}  // namespace

std::vector<const StoredNode*> stored_node_candidates(const LockedStore& locked, const std::vector<std::string>& labels,
                                                      const std::vector<FindFilter>& filters) {
  GraphStore& store = locked.store();
  std::vector<const StoredNode*> out;
  for (const NodeId id : choose_candidate_ids(store, labels, select_filter_clauses(filters))) {
    const StoredNode* node = find_stored_node(store, id);
    if (node != nullptr && has_all_labels(*node, labels) && match_node_filters(*node, filters)) out.push_back(node);
  }
  return out;
}

std::vector<StoredNode> seed_candidates(const InMemoryTx& tx, const std::vector<std::string>& labels,
                                        const std::vector<FindFilter>& filters) {
  const std::vector<const FindFilter*> usable = select_filter_clauses(filters);
  // Stored candidates are chosen, tested and copied under one holding of the lock; the
  // test reads only the transaction's change set, which the lock does not guard.
  std::vector<StoredNode> out = tx.shared_store()->with_lock([&](GraphStore& store) {
    std::vector<StoredNode> stored;
    for (const NodeId id : choose_candidate_ids(store, labels, usable)) {
      const auto it = store.nodes().find(id);
      if (it == store.nodes().end()) continue;
      if (node_candidate_filter(tx, labels, filters, it->second)) stored.push_back(it->second);
    }
    return stored;
  });
  for (const auto& [id, node] : tx.changes().upserted_nodes) {
    if (has_all_labels(node, labels) && match_node_filters(node, filters)) out.push_back(node);
  }
  return out;
}

}  // namespace kiv
