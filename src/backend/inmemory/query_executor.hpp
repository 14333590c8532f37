#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/binding_row.hpp"
#include "backend/inmemory/inmemory_tx.hpp"
#include "base/dsl/graph.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/function_ref.hpp"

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

// A judge of complete paths that reads only the root node and the last hop: a path
// passes when `root` passes its root node and `last` its last relationship with the node
// that relationship reaches (a path without hops has no last hop to judge). An empty
// part passes everything.
struct PathEndsJudge {
  std::function<bool(const StoredNode& root)> root;
  std::function<bool(const StoredRel& rel, const StoredNode& end)> last;
};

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

// The same with paths judged by their ends, skipping what can keep no new row as
// `visit_graph_query_by_ends` does: the same rows (each the first passing path of its
// returned id, loaded) in the same order.
Result<std::vector<BindingRow>> execute_graph_query_filtered_by_ends(const InMemoryTx& tx, const GraphQuery& query,
                                                                     const PathEndsJudge& keep);

// One complete path read in place: the stored root node, then per hop the relationship
// followed and the node reached. The pointers point into the store and are valid only
// while its lock is held. A variable reads as `load_binding_row` would bind it: a
// relationship variable is bound by the last hop that names it; a node variable by the
// last hop ending in it, else by the root, and reads as no node when a hop also binds it
// to a relationship.
class StoredPath {
 public:
  // `nodes` holds the root, then the node reached by each hop; `rels` the relationship
  // of each hop.
  StoredPath(VarId root_var, const std::vector<const HopMatch*>& hops, const StoredNode* const* nodes,
             const StoredRel* const* rels)
      : root_var_(root_var), hops_(&hops), nodes_(nodes), rels_(rels) {}

  const StoredNode* node(VarId var) const;
  const StoredRel* rel(VarId var) const;
  // The node bound to the variable, also when a relationship binding shadows it, or null.
  const StoredNode* node_binding(VarId var) const;

  // Which slot of `nodes` (`rels`) binds the variable, the same in every path of the
  // hops; kUnbound when none does.
  static constexpr std::size_t kUnbound = static_cast<std::size_t>(-1);
  static std::size_t node_slot(VarId root_var, const std::vector<const HopMatch*>& hops, VarId var);
  static std::size_t rel_slot(const std::vector<const HopMatch*>& hops, VarId var);

 private:
  VarId root_var_;
  const std::vector<const HopMatch*>* hops_;
  const StoredNode* const* nodes_;
  const StoredRel* const* rels_;
};

inline const StoredNode* bound_node(const StoredPath& path, VarId var) { return path.node(var); }
inline const StoredRel* bound_rel(const StoredPath& path, VarId var) { return path.rel(var); }

// Decides whether one complete path, read in place, is kept; an empty one keeps every
// path.
using StoredPathPredicate = std::function<bool(const StoredPath&)>;

// Copies of the returned elements of the kept rows: nodes for a node return variable,
// relationships for a relationship one.
struct ReturnedRecords {
  std::vector<StoredNode> nodes;
  std::vector<StoredRel> rels;
};

// The returned elements of the kept rows, read in place: pointers into the store.
struct ReturnedRefs {
  std::vector<const StoredNode*> nodes;
  std::vector<const StoredRel*> rels;
};

// `execute_graph_query_filtered` for a transaction without pending writes, which sees
// exactly the stored records: seeding, every hop, the judging of each path and the drop
// of duplicates run on the records in place under one holding of the store's lock, and
// the returned element of each kept row is handed to `read`, still under the lock, in
// the same order and with the same offset and limit. Paths are walked depth first,
// which visits them in path order, and the walk stops once offset + limit rows are kept.
// None when the transaction has pending writes; otherwise `read`'s status, or the error
// of `split_graph_query` without a call to `read`.
using ReturnedRefsReader = FunctionRef<Status(ReturnedRefs&)>;
std::optional<Status> visit_graph_query_in_place(const InMemoryTx& tx, const GraphQuery& query,
                                                 const StoredPathPredicate& keep, ReturnedRefsReader read);

// The same with copies of the returned elements.
std::optional<Result<ReturnedRecords>> execute_graph_query_in_place(const InMemoryTx& tx, const GraphQuery& query,
                                                                    const StoredPathPredicate& keep);

// `visit_graph_query_in_place` with paths judged by their ends, giving the same rows in
// the same order. When the query has at least one hop, no hop binds the root's variable
// and the returned variable is the root's, the last hop's relationship or the last hop's
// node, the walk skips every part of the paths that can keep no new row: a root that
// fails, the other paths of a root once it is kept, and a node's subtree at a step that
// the walk went through to its end before. Its cost then grows with the nodes, the steps
// and the relationships followed rather than with the number of paths. Other queries
// visit every path.
std::optional<Status> visit_graph_query_by_ends(const InMemoryTx& tx, const GraphQuery& query,
                                                const PathEndsJudge& keep, ReturnedRefsReader read);

// The same with copies of the returned elements.
std::optional<Result<ReturnedRecords>> execute_graph_query_by_ends(const InMemoryTx& tx, const GraphQuery& query,
                                                                   const PathEndsJudge& keep);

}  // namespace kiv
