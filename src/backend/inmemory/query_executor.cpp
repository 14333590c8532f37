#include "backend/inmemory/query_executor.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>

#include "backend/inmemory/index_walk.hpp"
#include "backend/inmemory/node_predicate.hpp"
#include "backend/inmemory/store_indexes.hpp"

namespace kiv {

Result<SplitQuery> split_graph_query(const GraphQuery& query) {
  const NodeMatch* root = nullptr;
  for (const MatchClause& clause : query.clauses) {
    if ((root = std::get_if<NodeMatch>(&clause)) != nullptr) break;
  }
  if (root == nullptr) return fail(BackendError::backend("GraphQuery missing root NodeMatch"));
  SplitQuery split{RootPart{root->id, root->filters, root->labels, root->var}, {}};
  // Every hop counts, also one standing before the root; the clause check refuses such
  // queries before they get here.
  for (const MatchClause& clause : query.clauses) {
    if (const auto* hop = std::get_if<HopMatch>(&clause))
      split.hops.push_back(HopStep{hop->end_labels, hop->rel_type, hop->start, hop->rel, hop->end, hop->direction});
  }
  return split;
}

std::optional<StoredNode> tx_read_node(const InMemoryTx& tx, NodeId id) { return tx.read_node(id); }

std::optional<StoredRel> tx_read_rel(const InMemoryTx& tx, RelId id) {
  std::optional<StoredRel> rel = tx.read_rel(id);
  if (rel) {
    const IdSet& deleted = tx.changes().deleted_nodes;
    if (deleted.contains(rel->from) || deleted.contains(rel->to)) return std::nullopt;
  }
  return rel;
}

namespace {

MatchRow root_row(VarId var, NodeId id) {
  MatchRow row;
  row.node_bindings.emplace(var, id);
  row.root_id = id;
  row.current_id = id;
  return row;
}

// The node a relationship leads to from `start` in `direction`, or none when it does
// not touch `start` that way.
std::optional<NodeId> far_end(const StoredRel& rel, NodeId start, TraversalDirection direction) {
  switch (direction) {
    case TraversalDirection::Out:
      if (rel.from == start) return rel.to;
      break;
    case TraversalDirection::In:
      if (rel.to == start) return rel.from;
      break;
    case TraversalDirection::Both:
      if (rel.from == start) return rel.to;
      if (rel.to == start) return rel.from;
      break;
  }
  return std::nullopt;
}

// The id bound to the returned variable in a row, if any.
std::optional<std::int64_t> returned_id(const ReturnVar& ret, const MatchRow& row) {
  if (ret.kind == VarKind::Node) {
    const auto it = row.node_bindings.find(ret.var);
    if (it != row.node_bindings.end()) return it->second;
  } else {
    const auto it = row.rel_bindings.find(ret.var);
    if (it != row.rel_bindings.end()) return it->second;
  }
  return std::nullopt;
}

template <class Row>
std::vector<Row> cut_window(std::vector<Row> rows, std::optional<std::uint64_t> offset,
                            std::optional<std::uint64_t> limit) {
  const std::uint64_t start = offset.value_or(0);
  if (start >= rows.size()) return {};
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(start));
  if (limit && *limit < rows.size()) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*limit), rows.end());
  return rows;
}

// One hop's relationship and the node it reaches.
struct HopTarget {
  RelId rel;
  NodeId node;
};

// The pairs `expand_hop` gives whose node carries the step's end labels, as ids. A
// transaction without pending writes sees the stored records only: they are then read
// in place under one holding of the store's lock instead of copied out one by one.
std::vector<HopTarget> hop_targets(const InMemoryTx& tx, NodeId start, const HopStep& step) {
  std::vector<HopTarget> targets;
  if (!tx.changes().empty()) {
    for (const ExpansionPair& pair : expand_hop(tx, start, step.rel_type, step.direction)) {
      if (has_all_labels(pair.node, step.end_labels)) targets.push_back({pair.rel.id, pair.node.id});
    }
    return targets;
  }
  const std::optional<std::string_view> type =
      step.rel_type ? std::optional<std::string_view>(*step.rel_type) : std::nullopt;
  tx.shared_store()->with_lock([&](const GraphStore& store) {
    if (find_stored_node(store, start) == nullptr) return;
    std::vector<RelId> ids;
    if (step.direction != TraversalDirection::In) ids = outgoing_rel_ids(store, start, type);
    if (step.direction != TraversalDirection::Out) {
      const std::vector<RelId> incoming = incoming_rel_ids(store, start, type);
      ids.insert(ids.end(), incoming.begin(), incoming.end());
    }
    std::unordered_set<RelId> seen;
    for (const RelId id : ids) {
      // Both meets a self-loop in the outgoing and again in the incoming list.
      if (step.direction == TraversalDirection::Both && !seen.insert(id).second) continue;
      const StoredRel* rel = find_stored_rel(store, id);
      if (rel == nullptr) continue;
      const std::optional<NodeId> far = far_end(*rel, start, step.direction);
      if (!far) continue;
      const StoredNode* node = find_stored_node(store, *far);
      if (node == nullptr || !has_all_labels(*node, step.end_labels)) continue;
      targets.push_back({id, *far});
    }
  });
  return targets;
}

// How a walk judges its complete paths: by a predicate on the whole path, or by one on
// the root and one on the last hop.
struct WalkJudge {
  const StoredPathPredicate* path = nullptr;
  const PathEndsJudge* ends = nullptr;
};

// Where the returned variable is bound when a walk may skip what it explored before:
// at the root, or at the last hop (its relationship or the node it reaches).
enum class ReturnedAt { Root, LastNode, LastRel };

// Whether the walk may skip, and where the returned variable is bound. It may when the
// paths are judged by their ends only, there is at least one hop, the root variable is
// bound by the root alone, and the returned variable is the root's, the last hop's
// relationship or the last hop's node (bound by no relationship).
std::optional<ReturnedAt> skipping_walk(const WalkJudge& judge, const NodeMatch& root,
                                        const std::vector<const HopMatch*>& hops, const ReturnVar& ret) {
  if (judge.ends == nullptr || hops.empty()) return std::nullopt;
  for (const HopMatch* hop : hops)
    if (hop->rel == root.var || hop->end == root.var) return std::nullopt;
  const std::size_t depth = hops.size();
  if (ret.kind == VarKind::Rel) {
    if (StoredPath::rel_slot(hops, ret.var) == depth - 1) return ReturnedAt::LastRel;
    return std::nullopt;
  }
  if (StoredPath::rel_slot(hops, ret.var) != StoredPath::kUnbound) return std::nullopt;
  const std::size_t slot = StoredPath::node_slot(root.var, hops, ret.var);
  if (slot == 0) return ReturnedAt::Root;
  if (slot == depth) return ReturnedAt::LastNode;
  return std::nullopt;
}

// Seeding and every hop: the complete paths in path order.
std::vector<MatchRow> match_paths(const InMemoryTx& tx, const SplitQuery& split) {
  std::vector<MatchRow> rows = seed_root_bindings(tx, split.root);
  for (const HopStep& step : split.hops) {
    if (rows.empty()) break;
    std::vector<MatchRow> next;
    for (const MatchRow& row : rows) {
      for (const HopTarget& target : hop_targets(tx, row.current_id, step)) {
        MatchRow& made = next.emplace_back(row);
        made.rel_bindings.insert_or_assign(step.rel, target.rel);
        made.node_bindings.insert_or_assign(step.end, target.node);
        made.current_id = target.node;
      }
    }
    rows = std::move(next);
  }
  return rows;
}

}  // namespace

std::vector<MatchRow> seed_root_bindings(const InMemoryTx& tx, const RootPart& root) {
  std::vector<MatchRow> rows;
  if (root.id) {
    const std::optional<StoredNode> node = tx_read_node(tx, *root.id);
    if (node && has_all_labels(*node, root.labels) && match_node_filters(*node, root.filters))
      rows.push_back(root_row(root.var, node->id));
    return rows;
  }
  for (const StoredNode& node : seed_candidates(tx, root.labels, root.filters))
    rows.push_back(root_row(root.var, node.id));
  return rows;
}

std::vector<ExpansionPair> expand_hop(const InMemoryTx& tx, NodeId start, const std::optional<std::string>& rel_type,
                                      TraversalDirection direction) {
  std::vector<ExpansionPair> pairs;
  const ChangeSet& changes = tx.changes();
  if (changes.deleted_nodes.contains(start)) return pairs;
  const bool pending = changes.upserted_nodes.contains(start);
  const std::optional<std::string_view> type = rel_type ? std::optional<std::string_view>(*rel_type) : std::nullopt;
  // The adjacency is read under the lock, which is released before the relationships
  // and nodes are read through the transaction (those reads take it again).
  const std::optional<std::vector<RelId>> stored =
      tx.shared_store()->with_lock([&](const GraphStore& store) -> std::optional<std::vector<RelId>> {
        if (!pending && !store.nodes().contains(start)) return std::nullopt;
        std::vector<RelId> ids;
        if (direction != TraversalDirection::In) ids = outgoing_rel_ids(store, start, type);
        if (direction != TraversalDirection::Out) {
          const std::vector<RelId> incoming = incoming_rel_ids(store, start, type);
          ids.insert(ids.end(), incoming.begin(), incoming.end());
        }
        return ids;
      });
  if (!stored) return pairs;

  std::unordered_set<RelId> seen;
  for (const RelId id : *stored) {
    // Both meets a self-loop in the outgoing and again in the incoming list.
    if (!seen.insert(id).second) continue;
    std::optional<StoredRel> rel = tx_read_rel(tx, id);
    if (!rel) continue;
    const std::optional<NodeId> far = far_end(*rel, start, direction);
    if (!far) continue;
    std::optional<StoredNode> node = tx_read_node(tx, *far);
    if (!node) continue;
    pairs.push_back(ExpansionPair{std::move(*rel), std::move(*node)});
  }
  for (const auto& [id, rel] : changes.upserted_rels) {
    if (rel_type && rel.rel_type != *rel_type) continue;
    const std::optional<NodeId> far = far_end(rel, start, direction);
    if (!far) continue;
    if (!seen.insert(id).second) continue;
    std::optional<StoredNode> node = tx_read_node(tx, *far);
    if (!node) continue;
    pairs.push_back(ExpansionPair{rel, std::move(*node)});
  }
  return pairs;
}

std::vector<MatchRow> extend_match_rows(const HopStep& step, const MatchRow& row,
                                        const std::vector<ExpansionPair>& pairs) {
  std::vector<MatchRow> rows;
  for (const ExpansionPair& pair : pairs) {
    if (!has_all_labels(pair.node, step.end_labels)) continue;
    MatchRow next = row;
    next.rel_bindings.insert_or_assign(step.rel, pair.rel.id);
    next.node_bindings.insert_or_assign(step.end, pair.node.id);
    next.current_id = pair.node.id;
    rows.push_back(std::move(next));
  }
  return rows;
}

std::vector<MatchRow> dedup_offset_limit(const GraphQuery& query, const std::vector<MatchRow>& rows) {
  std::vector<MatchRow> kept;
  std::unordered_set<std::int64_t> seen;
  for (const MatchRow& row : rows) {
    const std::optional<std::int64_t> id = returned_id(query.return_var, row);
    if (id && seen.insert(*id).second) kept.push_back(row);
  }
  return cut_window(std::move(kept), query.offset, query.limit);
}

BindingRow load_binding_row(const InMemoryTx& tx, const MatchRow& row) {
  BindingRow out;
  for (const auto& [var, id] : row.node_bindings) {
    if (std::optional<StoredNode> node = tx_read_node(tx, id)) out.insert_or_assign(var, std::move(*node));
  }
  for (const auto& [var, id] : row.rel_bindings) {
    if (std::optional<StoredRel> rel = tx_read_rel(tx, id)) out.insert_or_assign(var, std::move(*rel));
  }
  return out;
}

std::vector<BindingRow> load_binding_rows(const InMemoryTx& tx, const std::vector<MatchRow>& rows) {
  std::vector<BindingRow> out;
  out.reserve(rows.size());
  for (const MatchRow& row : rows) out.push_back(load_binding_row(tx, row));
  return out;
}

Result<std::vector<BindingRow>> execute_graph_query(const InMemoryTx& tx, const GraphQuery& query) {
  auto split = split_graph_query(query);
  if (!split) return fail(std::move(split.error()));
  const std::vector<MatchRow> paths = match_paths(tx, *split);
  if (paths.empty()) return std::vector<BindingRow>{};
  return load_binding_rows(tx, dedup_offset_limit(query, paths));
}

Result<std::vector<BindingRow>> execute_graph_query_filtered(const InMemoryTx& tx, const GraphQuery& query,
                                                             const PathPredicate& keep) {
  auto split = split_graph_query(query);
  if (!split) return fail(std::move(split.error()));
  const std::vector<MatchRow> paths = match_paths(tx, *split);
  std::vector<BindingRow> kept;
  std::unordered_set<std::int64_t> kept_ids;
  for (const MatchRow& path : paths) {
    const std::optional<std::int64_t> id = returned_id(query.return_var, path);
    // An id that already passed needs no further path loaded.
    if (!id || kept_ids.contains(*id)) continue;
    BindingRow row = load_binding_row(tx, path);
    if (!keep(row)) continue;
    kept_ids.insert(*id);
    kept.push_back(std::move(row));
  }
  return cut_window(std::move(kept), query.offset, query.limit);
}

Result<std::vector<BindingRow>> execute_graph_query_filtered_by_ends(const InMemoryTx& tx, const GraphQuery& query,
                                                                     const PathEndsJudge& keep) {
  auto split = split_graph_query(query);
  if (!split) return fail(std::move(split.error()));
  const NodeMatch* root = nullptr;
  std::vector<const HopMatch*> hop_matches;
  for (const MatchClause& clause : query.clauses) {
    if (const auto* hop = std::get_if<HopMatch>(&clause))
      hop_matches.push_back(hop);
    else if (root == nullptr)
      root = &std::get<NodeMatch>(clause);
  }
  const std::optional<ReturnedAt> skipping = skipping_walk(WalkJudge{nullptr, &keep}, *root, hop_matches, query.return_var);
  const std::vector<HopStep>& hops = split->hops;
  const std::size_t depth = hops.size();
  const std::uint64_t skip = query.offset.value_or(0);
  std::uint64_t stop = std::numeric_limits<std::uint64_t>::max();
  if (query.limit) stop = *query.limit > stop - skip ? stop : skip + *query.limit;

  std::vector<BindingRow> kept;
  std::unordered_set<std::int64_t> kept_ids;
  if (stop == 0) return kept;
  // The walk of `walk_in_place` (see there why skipping keeps the same rows), through
  // the transaction: each kept row is the first passing path of its id, loaded.
  std::vector<HopTarget> path(depth);
  std::vector<std::vector<HopTarget>> targets(depth);
  std::vector<std::size_t> next(depth, 0);
  std::vector<std::unordered_set<NodeId>> explored(depth);

  // Judges the complete path from `root_id`; true once the window is full.
  const auto visit = [&](NodeId root_id) {
    MatchRow row = root_row(split->root.var, root_id);
    for (std::size_t k = 0; k < depth; ++k) {
      row.rel_bindings.insert_or_assign(hops[k].rel, path[k].rel);
      row.node_bindings.insert_or_assign(hops[k].end, path[k].node);
      row.current_id = path[k].node;
    }
    const std::optional<std::int64_t> id = returned_id(query.return_var, row);
    if (!id || kept_ids.contains(*id)) return false;
    if (depth > 0 && keep.last) {
      const std::optional<StoredRel> rel = tx_read_rel(tx, path[depth - 1].rel);
      const std::optional<StoredNode> end = tx_read_node(tx, path[depth - 1].node);
      if (!rel || !end || !keep.last(*rel, *end)) return false;
    }
    kept_ids.insert(*id);
    kept.push_back(load_binding_row(tx, row));
    return kept.size() >= stop;
  };

  for (const MatchRow& seed : seed_root_bindings(tx, split->root)) {
    const NodeId root_id = seed.root_id;
    // A root that fails has no passing path.
    if (keep.root) {
      const std::optional<StoredNode> node = tx_read_node(tx, root_id);
      if (!node || !keep.root(*node)) continue;
    }
    if (depth == 0) {
      if (visit(root_id)) break;
      continue;
    }
    if (skipping && *skipping == ReturnedAt::Root && kept_ids.contains(root_id)) continue;
    std::size_t level = 0;
    targets[0] = hop_targets(tx, root_id, hops[0]);
    next[0] = 0;
    bool full = false;
    while (!full) {
      if (next[level] == targets[level].size()) {
        if (level == 0) break;
        if (skipping) explored[level].insert(path[level - 1].node);
        --level;
        continue;
      }
      path[level] = targets[level][next[level]++];
      if (level + 1 == depth) {
        const std::size_t before = kept.size();
        full = visit(root_id);
        // The root was kept: its other paths keep nothing.
        if (!full && skipping && *skipping == ReturnedAt::Root && kept.size() != before) break;
        continue;
      }
      if (skipping && explored[level + 1].contains(path[level].node)) continue;
      ++level;
      targets[level] = hop_targets(tx, path[level - 1].node, hops[level]);
      next[level] = 0;
    }
    if (full) break;
  }
  return cut_window(std::move(kept), query.offset, std::nullopt);
}

std::size_t StoredPath::rel_slot(const std::vector<const HopMatch*>& hops, VarId var) {
  for (std::size_t i = hops.size(); i-- > 0;)
    if (hops[i]->rel == var) return i;
  return kUnbound;
}

std::size_t StoredPath::node_slot(VarId root_var, const std::vector<const HopMatch*>& hops, VarId var) {
  for (std::size_t i = hops.size(); i-- > 0;)
    if (hops[i]->end == var) return i + 1;
  return root_var == var ? 0 : kUnbound;
}

const StoredRel* StoredPath::rel(VarId var) const {
  const std::size_t slot = rel_slot(*hops_, var);
  return slot == kUnbound ? nullptr : rels_[slot];
}

const StoredNode* StoredPath::node_binding(VarId var) const {
  const std::size_t slot = node_slot(root_var_, *hops_, var);
  return slot == kUnbound ? nullptr : nodes_[slot];
}

const StoredNode* StoredPath::node(VarId var) const {
  // A relationship binding of the same variable replaces the node in a loaded row.
  if (rel(var) != nullptr) return nullptr;
  return node_binding(var);
}

namespace {

// A relationship a hop follows and the node it reaches, in place.
struct StoredTarget {
  const StoredRel* rel;
  const StoredNode* node;
};

// Buffers of one run, reused by every hop.
struct HopBuffers {
  std::vector<RelId> outgoing;
  std::vector<RelId> incoming;
  std::vector<const StoredRel*> rels;
};

// Starts loading the adjacency entries that `hop` reads at `node`.
void prefetch_adjacency(const GraphStore& store, NodeId node, const HopMatch& hop) {
  if (hop.direction != TraversalDirection::In) store.outgoing_index().prefetch(node);
  if (hop.direction != TraversalDirection::Out) store.incoming_index().prefetch(node);
}

// The targets `hop_targets` gives for `start`, read in place into `out` (cleared first).
// The records of one hop are read in stages, each stage announcing the memory the next
// one reads, so that their cache misses overlap instead of following one another; the
// adjacency entries of the reached nodes are announced for `next`, the following hop.
[[gnu::flatten]] void stored_hop_targets(const GraphStore& store, NodeId start, const HopMatch& hop, const HopMatch* next,
                        HopBuffers& buffers, std::vector<StoredTarget>& out) {
  out.clear();
  const std::optional<std::string_view> type =
      hop.rel_type ? std::optional<std::string_view>(*hop.rel_type) : std::nullopt;
  std::vector<const StoredRel*>& rels = buffers.rels;
  rels.clear();
  const auto stage = [&](RelId id) {
    const StoredRel* rel = find_stored_rel(store, id);
    if (rel == nullptr) return;
    __builtin_prefetch(rel);
    rels.push_back(rel);
  };
  buffers.outgoing.clear();
  if (hop.direction != TraversalDirection::In) {
    adjacent_rel_ids(store, start, true, type, buffers.outgoing);
    for (const RelId id : buffers.outgoing) stage(id);
  }
  if (hop.direction != TraversalDirection::Out) {
    adjacent_rel_ids(store, start, false, type, buffers.incoming);
    // Both meets a self-loop in the outgoing (ascending) list and again here.
    for (const RelId id : buffers.incoming)
      if (!std::binary_search(buffers.outgoing.begin(), buffers.outgoing.end(), id)) stage(id);
  }
  for (const StoredRel* rel : rels) {
    // The adjacency lists may hold relationships of other types.
    if (type && rel->rel_type != *type) continue;
    const std::optional<NodeId> far = far_end(*rel, start, hop.direction);
    if (!far) continue;
    if (next != nullptr) prefetch_adjacency(store, *far, *next);
    const StoredNode* node = find_stored_node(store, *far);
    if (node == nullptr) continue;
    __builtin_prefetch(node);
    out.push_back({rel, node});
  }
  if (hop.end_labels.empty()) return;
  std::erase_if(out, [&](const StoredTarget& target) { return !has_all_labels(*target.node, hop.end_labels); });
}

// The ids of the kept rows: a short list searched in turn, a hash set once it grows.
class KeptIds {
 public:
  // Asked once per path: kept inline in the walk.
  [[gnu::always_inline]] bool contains(std::int64_t id) const {
    if (!large_.empty()) return large_.contains(id);
    return std::find(small_.begin(), small_.end(), id) != small_.end();
  }
  [[gnu::always_inline]] void insert(std::int64_t id) {
    if (!large_.empty()) {
      large_.insert(id);
      return;
    }
    small_.push_back(id);
    if (small_.size() > 32) large_.insert(small_.begin(), small_.end());
  }
  void clear() {
    small_.clear();
    // Clearing a hash set costs its buckets even when it holds nothing.
    if (!large_.empty()) large_.clear();
  }
  // The elements its memory holds room for, in both forms.
  std::size_t capacity() const { return small_.capacity() + large_.bucket_count(); }

 private:
  std::vector<std::int64_t> small_;
  std::unordered_set<std::int64_t> large_;
};

// The root nodes of the query in place: the node of the id, or the candidates of the
// pattern, as `seed_root_bindings` finds them for a transaction without pending writes.
void stored_roots(const LockedStore& locked, const NodeMatch& root, std::vector<const StoredNode*>& roots) {
  const GraphStore& store = locked.store();
  roots.clear();
  if (!root.id) {
    roots = stored_node_candidates(locked, root.labels, root.filters);
    return;
  }
  const StoredNode* node = find_stored_node(store, *root.id);
  if (node != nullptr && has_all_labels(*node, root.labels) && match_node_filters(*node, root.filters))
    roots.push_back(node);
}

// The working memory of one in-place walk. A walk is short and frequent, so the
// buffers of the last walk on a thread are kept, with their capacity, for the next one;
// a walk that starts while another holds them (a nested find) gets buffers of its own.
struct WalkScratch {
  std::vector<const HopMatch*> hops;
  std::vector<const StoredNode*> roots;
  std::vector<const StoredNode*> nodes;
  std::vector<const StoredRel*> rels;
  std::vector<std::vector<StoredTarget>> targets;
  std::vector<std::size_t> next;
  HopBuffers buffers;
  KeptIds kept_ids;
  std::vector<KeptIds> explored;
  ReturnedRefs out;

  // Buffers grown past this many elements are given back rather than kept.
  static constexpr std::size_t kKeptCapacity = 4096;
  std::size_t capacity() const {
    std::size_t total = roots.capacity() + buffers.outgoing.capacity() + buffers.incoming.capacity() +
                        buffers.rels.capacity() + kept_ids.capacity() + out.nodes.capacity() + out.rels.capacity();
    for (const auto& level : targets) total += level.capacity();
    for (const auto& level : explored) total += level.capacity();
    return total;
  }
};

class ScratchLease {
 public:
  ScratchLease() : scratch_(idle() ? std::move(idle()) : std::make_unique<WalkScratch>()) {}
  ~ScratchLease() {
    scratch_->kept_ids.clear();
    scratch_->out.nodes.clear();
    scratch_->out.rels.clear();
    if (!idle() && scratch_->capacity() <= WalkScratch::kKeptCapacity) idle() = std::move(scratch_);
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;
  WalkScratch& operator*() const { return *scratch_; }

 private:
  static std::unique_ptr<WalkScratch>& idle() {
    thread_local std::unique_ptr<WalkScratch> kept;
    return kept;
  }
  std::unique_ptr<WalkScratch> scratch_;
};

}  // namespace

namespace {

// The walk of `visit_graph_query_in_place` and `visit_graph_query_by_ends`.
//
// Without skipping, every path is visited depth first, in path order, and judged; a
// path whose returned id was kept before, or that fails, is passed over. That costs one
// visit per walk, and the number of walks grows exponentially with the number of hops.
//
// With skipping (see `skipping_walk`), a path passes when the root passes and its last
// hop passes, and the hops that continue from a node at a given step are the same
// whichever path led there. So a node's subtree at step k (every continuation of the
// paths that reach it at step k) offers the same last hops, in the same order, to every
// path that reaches it there. After the walk has gone through such a subtree to its end,
// every passing last hop in it has had its returned id kept: going through it again
// would keep nothing, in any order, and is skipped. When the root is returned, a root
// that is kept keeps nothing more, so its walk ends at once; a subtree gone through to
// its end under a root that was not kept then held no passing path, and skipping it
// under a later root skips no passing path either. A root that fails is not walked at
// all, so nothing is marked under it. The paths skipped would each have kept nothing,
// so the kept rows and their order are those of the full walk, and the walk stops at
// the same row once the window is full. Each node is gone through at most once per
// step before the last but one; a node at the last step but one is gone through once
// per relationship that reaches it from a node gone through. So the work grows with the
// nodes, the steps and the relationships followed (times the degree at the last two
// steps), not with the number of paths.
std::optional<Status> walk_in_place(const InMemoryTx& tx, const GraphQuery& query, const WalkJudge& judge,
                                    ReturnedRefsReader read) {
  if (!tx.changes().empty()) return std::nullopt;
  const NodeMatch* root = nullptr;
  for (const MatchClause& clause : query.clauses) {
    if ((root = std::get_if<NodeMatch>(&clause)) != nullptr) break;
  }
  if (root == nullptr) return Status(fail(BackendError::backend("GraphQuery missing root NodeMatch")));
  ScratchLease lease;
  WalkScratch& scratch = *lease;
  std::vector<const HopMatch*>& hops = scratch.hops;
  hops.clear();
  for (const MatchClause& clause : query.clauses) {
    if (const auto* hop = std::get_if<HopMatch>(&clause)) hops.push_back(hop);
  }

  const std::uint64_t skip = query.offset.value_or(0);
  std::uint64_t stop = std::numeric_limits<std::uint64_t>::max();
  if (query.limit) stop = *query.limit > stop - skip ? stop : skip + *query.limit;
  const ReturnVar ret = query.return_var;
  const std::optional<ReturnedAt> skipping = skipping_walk(judge, *root, hops, ret);

  return tx.shared_store()->with_lock([&](LockedStore& locked) -> Status {
    const GraphStore& store = locked.store();
    ReturnedRefs& out = scratch.out;
    const std::size_t depth = hops.size();
    std::vector<const StoredNode*>& nodes = scratch.nodes;
    std::vector<const StoredRel*>& rels = scratch.rels;
    nodes.assign(depth + 1, nullptr);
    rels.assign(depth, nullptr);
    const StoredPath path(root->var, hops, nodes.data(), rels.data());
    KeptIds& kept_ids = scratch.kept_ids;
    std::uint64_t kept = 0;

    // Every path is complete, so the slots that bind the returned variable are the same
    // for all of them; a relationship binding of the variable shadows its node.
    constexpr std::size_t kUnbound = StoredPath::kUnbound;
    const std::size_t node_slot = StoredPath::node_slot(root->var, hops, ret.var);
    const std::size_t rel_slot = StoredPath::rel_slot(hops, ret.var);

    // Whether the complete path passes; asked only when some path can fail. A skipping
    // walk judged the root before it walked from it.
    const bool every_path_passes =
        judge.path != nullptr ? !*judge.path
                              : (skipping || !judge.ends->root) && (depth == 0 || !judge.ends->last);
    const auto passes = [&]() {
      if (judge.path != nullptr) return !*judge.path || (*judge.path)(path);
      const PathEndsJudge& ends = *judge.ends;
      // A skipping walk judged the root before it walked from it.
      if (!skipping && ends.root && !ends.root(*nodes[0])) return false;
      return depth == 0 || !ends.last || ends.last(*rels[depth - 1], *nodes[depth]);
    };

    // Judges one complete path; true once the window is full.
    const auto visit = [&]() {
      const StoredNode* node = nullptr;
      const StoredRel* rel = nullptr;
      std::int64_t id = 0;
      if (ret.kind == VarKind::Node) {
        if (node_slot == kUnbound) return false;
        id = nodes[node_slot]->id;
        if (rel_slot == kUnbound) node = nodes[node_slot];
      } else {
        if (rel_slot == kUnbound) return false;
        rel = rels[rel_slot];
        id = rel->id;
      }
      if (kept_ids.contains(id) || (!every_path_passes && !passes())) return false;
      kept_ids.insert(id);
      if (kept++ >= skip) {
        if (node != nullptr) out.nodes.push_back(node);
        if (rel != nullptr) out.rels.push_back(rel);
      }
      return kept >= stop;
    };

    if (stop == 0) return read(out);
    std::vector<std::vector<StoredTarget>>& targets = scratch.targets;
    if (targets.size() < depth) targets.resize(depth);
    HopBuffers& buffers = scratch.buffers;
    std::vector<std::size_t>& next = scratch.next;
    next.assign(depth, 0);
    // The nodes whose subtree at a step the walk went through to its end, by step. A
    // node at the last step but one is not marked: going through its subtree again costs
    // a look at each of its relationships, no more than the mark would save, so a walk of
    // two hops keeps no marks at all. Nor does a short walk (friends of friends): marks
    // start once the walk has gone through more nodes than such a walk meets, and a
    // subtree finished before then is simply not skipped.
    const bool root_returned = skipping == ReturnedAt::Root;
    const bool marks = skipping && depth > 2;
    const std::size_t marked_below = depth - 1;  // the steps 1 .. depth - 2 are marked
    constexpr std::uint64_t kUnmarkedExpansions = 256;
    std::uint64_t expansions = 0;
    const auto marking = [&] { return marks && expansions > kUnmarkedExpansions; };
    std::vector<KeptIds>& explored = scratch.explored;
    if (marks) {
      if (explored.size() < depth) explored.resize(depth);
      for (std::size_t level = 0; level < depth; ++level) explored[level].clear();
    }
    // The root's adjacency entry loads while its record is read and judged.
    if (root->id && depth > 0) prefetch_adjacency(store, *root->id, *hops[0]);
    stored_roots(locked, *root, scratch.roots);
    for (const StoredNode* start : scratch.roots) {
      nodes[0] = start;
      if (depth == 0) {
        if (visit()) break;
        continue;
      }
      if (skipping) {
        // A failing root has no passing path; a kept root keeps nothing more.
        if (judge.ends->root && !judge.ends->root(*start)) continue;
        if (*skipping == ReturnedAt::Root && kept_ids.contains(start->id)) continue;
      }
      // Depth first: the targets of each level in order, which is path order.
      std::size_t level = 0;
      stored_hop_targets(store, start->id, *hops[0], depth > 1 ? hops[1] : nullptr, buffers, targets[0]);
      next[0] = 0;
      bool full = false;
      while (!full) {
        if (next[level] == targets[level].size()) {
          if (level == 0) break;
          if (level < marked_below && marking()) explored[level].insert(nodes[level]->id);
          --level;
          continue;
        }
        const StoredTarget target = targets[level][next[level]++];
        rels[level] = target.rel;
        nodes[level + 1] = target.node;
        if (level + 1 == depth) {
          if (!root_returned) {
            full = visit();
            continue;
          }
          const std::uint64_t before = kept;
          full = visit();
          // The root was kept: its other paths keep nothing.
          if (!full && kept != before) break;
        } else {
          if (level + 1 < marked_below && marking() && explored[level + 1].contains(target.node->id)) continue;
          ++level;
          ++expansions;
          stored_hop_targets(store, target.node->id, *hops[level], level + 1 < depth ? hops[level + 1] : nullptr,
                             buffers, targets[level]);
          next[level] = 0;
        }
      }
      if (full) break;
    }
    return read(out);
  });
}

// Copies of the elements `walk` hands to its reader.
template <class Walk>
std::optional<Result<ReturnedRecords>> copy_walked(Walk&& walk) {
  ReturnedRecords out;
  auto visited = walk([&out](ReturnedRefs& refs) -> Status {
    out.nodes.reserve(refs.nodes.size());
    for (const StoredNode* node : refs.nodes) out.nodes.push_back(*node);
    out.rels.reserve(refs.rels.size());
    for (const StoredRel* rel : refs.rels) out.rels.push_back(*rel);
    return {};
  });
  if (!visited) return std::nullopt;
  if (!*visited) return Result<ReturnedRecords>(fail(std::move(visited->error())));
  return Result<ReturnedRecords>(std::move(out));
}

}  // namespace

std::optional<Status> visit_graph_query_in_place(const InMemoryTx& tx, const GraphQuery& query,
                                                 const StoredPathPredicate& keep, ReturnedRefsReader read) {
  return walk_in_place(tx, query, WalkJudge{&keep, nullptr}, read);
}

std::optional<Status> visit_graph_query_by_ends(const InMemoryTx& tx, const GraphQuery& query,
                                                const PathEndsJudge& keep, ReturnedRefsReader read) {
  return walk_in_place(tx, query, WalkJudge{nullptr, &keep}, read);
}

std::optional<Result<ReturnedRecords>> execute_graph_query_in_place(const InMemoryTx& tx, const GraphQuery& query,
                                                                    const StoredPathPredicate& keep) {
  return copy_walked([&](ReturnedRefsReader read) { return visit_graph_query_in_place(tx, query, keep, read); });
}

std::optional<Result<ReturnedRecords>> execute_graph_query_by_ends(const InMemoryTx& tx, const GraphQuery& query,
                                                                   const PathEndsJudge& keep) {
  return copy_walked([&](ReturnedRefsReader read) { return visit_graph_query_by_ends(tx, query, keep, read); });
}

}  // namespace kiv
