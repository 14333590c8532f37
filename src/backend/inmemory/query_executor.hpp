#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/binding_row.hpp"
#include "backend/inmemory/inmemory_tx.hpp"
#include "dsl/graph.hpp"
#include "runtime/ops/backend_error.hpp"

namespace kiv {

// Runs a GraphQuery inside an in-memory transaction. The query is a linear path: the
// first NodeMatch gives the root nodes, and each HopMatch, in clause order, extends
// every partial match by one relationship and the node at its far end. Rows come in
// path order: by the root's position among the roots, then by the relationship's
// position at the first hop, then at the second, and so on. The executor only reads:
// the transaction's change set is untouched, and of the shared store only stale
// property indexes may be rebuilt by a seek.
//
// No trace records are emitted: the process installs no logger that would receive them.

// The root pattern and the hops of a query, taken apart for execution.
struct RootPart {
  std::optional<NodeId> id;
  std::vector<FindFilter> filters;
  std::vector<std::string> labels;
  VarId var;
};

struct HopStep {
  std::vector<std::string> end_labels;  // the reached node must carry them all
  std::optional<std::string> rel_type;  // absent: every type
  VarId start;                          // kept from the HopMatch; a hop starts at the node reached last
  VarId rel;
  VarId end;
  TraversalDirection direction = TraversalDirection::Out;
};

struct SplitQuery {
  RootPart root;
  std::vector<HopStep> hops;
};

// One partial match: the ids bound so far, the root's id and the node reached last.
struct MatchRow {
  std::map<VarId, RelId> rel_bindings;
  std::map<VarId, NodeId> node_bindings;
  NodeId root_id = 0;
  NodeId current_id = 0;
};

// A relationship followed by a hop and the node at its far end, as the transaction
// sees them.
struct ExpansionPair {
  StoredRel rel;
  StoredNode node;
};

// Decides whether one complete path, with all its bindings loaded, is kept.
using PathPredicate = std::function<bool(const BindingRow&)>;

// The first NodeMatch is the root; every HopMatch becomes a step in clause order.
// Error: Backend "GraphQuery missing root NodeMatch".
Result<SplitQuery> split_graph_query(const GraphQuery& query);

// Reads through the transaction: the pending version first, none when deleted in it,
// else the stored record. A relationship also reads as none when one of its end nodes
// is deleted in the transaction.
std::optional<StoredNode> tx_read_node(const InMemoryTx& tx, NodeId id);
std::optional<StoredRel> tx_read_rel(const InMemoryTx& tx, RelId id);

// One row per matching root node: by id (one read), else through the indexes.
std::vector<MatchRow> seed_root_bindings(const InMemoryTx& tx, const RootPart& root);

// The relationships of `start` in `direction` (Out before In for Both, each ascending
// by id, then the pending ones ascending by id) with their far nodes. A relationship is
// taken once, so a self-loop gives one pair, reaching `start` itself.
std::vector<ExpansionPair> expand_hop(const InMemoryTx& tx, NodeId start, const std::optional<std::string>& rel_type,
                                      TraversalDirection direction);

// The rows that the pairs make from one row, in pair order; a pair whose node lacks one
// of the step's end labels makes none.
std::vector<MatchRow> extend_match_rows(const HopStep& step, const MatchRow& row,
                                        const std::vector<ExpansionPair>& pairs);

// The rows that bind the returned variable, the first for each bound id, then the
// query's offset and limit.
std::vector<MatchRow> dedup_offset_limit(const GraphQuery& query, const std::vector<MatchRow>& rows);

// Every binding of each row, read through the transaction; a binding that no longer
// reads is left out of its row.
BindingRow load_binding_row(const InMemoryTx& tx, const MatchRow& row);
std::vector<BindingRow> load_binding_rows(const InMemoryTx& tx, const std::vector<MatchRow>& rows);

// Runs the query: seed, expand, keep the first row per returned id, cut the query's
// offset and limit, load the rows. Error: that of `split_graph_query`.
Result<std::vector<BindingRow>> execute_graph_query(const InMemoryTx& tx, const GraphQuery& query);

// As `execute_graph_query`, but every path is loaded and judged by `keep` before
// duplicates are dropped: a returned id is kept when any of its paths passes, with the
// row and at the position of its first passing path. Offset and limit then count
// passing rows.
Result<std::vector<BindingRow>> execute_graph_query_filtered(const InMemoryTx& tx, const GraphQuery& query,
                                                             const PathPredicate& keep);

}  // namespace kiv
