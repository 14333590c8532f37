#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <vector>

#include "backend/inmemory/id_set.hpp"

namespace kiv {

// The relationships at each node in one direction: node id to the ascending ids of the
// relationships that leave (or enter) it. A node without such relationships has no
// entry.
//
// Node ids are handed out one after another, so the sets live in a vector indexed by
// node id and a lookup is one read, where a search tree costs a cache miss per level on
// every hop of a traversal. An id far above the number of entries (an imported id, the
// largest id) goes to an ordered map instead, so a few such ids never size the vector.
class AdjacencyIndex {
 public:
  // The relationships at the node, or null when it has none.
  const IdSet* find(std::int64_t node) const {
    if (in_dense(node)) {
      const IdSet& ids = dense_[static_cast<std::size_t>(node)];
      return ids.empty() ? nullptr : &ids;
    }
    const auto it = far_.find(node);
    return it == far_.end() ? nullptr : &it->second;
  }

  // Starts loading the node's entry for a find that follows shortly; a hint that
  // changes nothing.
  void prefetch(std::int64_t node) const {
    if (in_dense(node)) __builtin_prefetch(&dense_[static_cast<std::size_t>(node)]);
  }

  void add(std::int64_t node, std::int64_t rel) {
    IdSet& ids = slot(node);
    if (ids.empty()) ++entries_;
    ids.insert(rel);
  }

  // Drops the relationship; a node left without relationships loses its entry.
  void remove(std::int64_t node, std::int64_t rel) {
    if (in_dense(node)) {
      IdSet& ids = dense_[static_cast<std::size_t>(node)];
      if (ids.erase(rel) != 0 && ids.empty()) --entries_;
      return;
    }
    const auto it = far_.find(node);
    if (it == far_.end()) return;
    it->second.erase(rel);
    if (it->second.empty()) {
      far_.erase(it);
      --entries_;
    }
  }

  // The relationships at the node; std::out_of_range when it has none, as a map's at.
  const IdSet& at(std::int64_t node) const {
    if (const IdSet* ids = find(node)) return *ids;
    throw std::out_of_range("AdjacencyIndex::at");
  }

  // The number of nodes with an entry.
  std::size_t size() const { return entries_; }
  bool empty() const { return entries_ == 0; }
  void clear() {
    dense_.clear();
    far_.clear();
    entries_ = 0;
  }

  // Equal when every node has the same relationships in both.
  friend bool operator==(const AdjacencyIndex& a, const AdjacencyIndex& b) {
    if (a.entries_ != b.entries_) return false;
    bool same = true;
    a.for_each([&](std::int64_t node, const IdSet& ids) {
      const IdSet* other = b.find(node);
      if (other == nullptr || !(*other == ids)) same = false;
    });
    return same;
  }

  // Calls visit(node, ids) for every node with an entry, the dense ones first.
  template <class Visit>
  void for_each(Visit visit) const {
    for (std::size_t node = 0; node < dense_.size(); ++node)
      if (!dense_[node].empty()) visit(static_cast<std::int64_t>(node), dense_[node]);
    for (const auto& [node, ids] : far_) visit(node, ids);
  }

 private:
  // An id may take a dense slot while it is below twice the entry count plus this.
  static constexpr std::uint64_t kDenseSlack = 1024;

  bool in_dense(std::int64_t node) const {
    return node >= 0 && static_cast<std::uint64_t>(node) < dense_.size();
  }

  // The set of the node, made empty when it has none. Growing the vector takes over
  // the far entries it now covers, so every node has its set in one place.
  IdSet& slot(std::int64_t node) {
    if (in_dense(node)) return dense_[static_cast<std::size_t>(node)];
    const std::uint64_t at = static_cast<std::uint64_t>(node);
    if (node < 0 || at >= 2 * static_cast<std::uint64_t>(entries_) + kDenseSlack) return far_[node];
    const std::size_t new_size = std::max(static_cast<std::size_t>(at) + 1, dense_.size() * 2);
    dense_.resize(new_size);
    for (auto it = far_.begin(); it != far_.end() && it->first < static_cast<std::int64_t>(new_size);) {
      if (it->first >= 0) {
        dense_[static_cast<std::size_t>(it->first)] = std::move(it->second);
        it = far_.erase(it);
      } else {
        ++it;
      }
    }
    return dense_[static_cast<std::size_t>(node)];
  }


  std::vector<IdSet> dense_;
  std::map<std::int64_t, IdSet> far_;
  std::size_t entries_ = 0;
};

}  // namespace kiv
