#pragma once

#include <string>
#include <vector>

#include "backend/inmemory/graph_store.hpp"
#include "backend/inmemory/shared_graph_store.hpp"
#include "backend/inmemory/inmemory_tx.hpp"
#include "base/value/filter_predicate.hpp"
#include "base/value/find_request.hpp"

namespace kiv {

// Which nodes match a node pattern of a graph query: the property filter predicate and
// the selection of a pattern's candidates through the store's indexes.

// Whether the node passes every filter, tested in order. A property the node lacks fails
// its filter whatever the operator.
bool match_node_filters(const StoredNode& node, const std::vector<FindFilter>& filters);

// The filters that may choose candidates through a property index: Eq with a null,
// boolean, number or string value, in filter order.
std::vector<const FindFilter*> select_filter_clauses(const std::vector<FindFilter>& filters);

// Whether a stored node is a candidate of the pattern as the transaction sees it: not
// deleted or pending in the transaction (pending nodes are judged in their pending
// form), carrying every label and passing every filter.
bool node_candidate_filter(const InMemoryTx& tx, const std::vector<std::string>& labels,
                           const std::vector<FindFilter>& filters, const StoredNode& node);

// Copies of the nodes visible through the transaction that carry every label and pass
// every filter: the stored ones first, ascending by id, then the pending ones, ascending
// by id. The stored candidates come from the shortest of the label-and-property seeks
// (or label scans, or property seeks) of the pattern, a full walk only when it has
// neither labels nor a usable filter; a seek may rebuild stale property indexes. A
// seek for a float zero covers both zeros, which Eq takes as equal.
std::vector<StoredNode> seed_candidates(const InMemoryTx& tx, const std::vector<std::string>& labels,
                                        const std::vector<FindFilter>& filters);

// The stored nodes that carry every label and pass every filter, as pointers into the
// locked store in ascending id order (read while `locked` exists), chosen as
// `seed_candidates` chooses its stored candidates. A seek may rebuild stale property
// indexes.
std::vector<const StoredNode*> stored_node_candidates(const LockedStore& locked, const std::vector<std::string>& labels,
                                                      const std::vector<FindFilter>& filters);

// Whether the node carries every label (a node without labels carries none).
// Inline, with plain loops that stay small: a traversal tests the end labels of every
// node it reaches, and nodes carry few labels.
inline bool has_all_labels(const StoredNode& node, const std::vector<std::string>& labels) {
  for (const std::string& label : labels)
    if (!node.labels.contains(label)) return false;
  return true;
}

}  // namespace kiv
