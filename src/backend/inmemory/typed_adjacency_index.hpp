#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "absl/container/btree_map.h"

#include "backend/inmemory/adjacency_index.hpp"
#include "backend/inmemory/id_set.hpp"

namespace kiv {

// The relationships at each node in one direction, by type, kept beside the untyped
// adjacency of the same direction.
//
// Most nodes meet relationships of one type only in a direction, and then the node's
// relationships of that type are exactly its untyped list: such a node keeps only that
// type's id (4 bytes in a vector indexed by node id), and a lookup hands out the
// untyped list. Only a node whose relationships have more than one type keeps a list
// per type, under (node, type id) in a B-tree. Whether a node keeps one type or a list
// per type depends only on its relationships, not on the writes that led there: a node
// goes back to its one type when a removal leaves it a single type. So two indexes of the
// same relationships visit the same nodes, type names and relationship ids (for_each,
// read through the store's name table). Their members may still differ: a node's slot
// sits in the dense vector or the far map by the index's growth, and the type ids follow
// the order in which the store met the type names.
class TypedAdjacencyIndex {
 public:
  using TypeId = std::uint32_t;

  // The node's relationships of `type` in this direction, given the untyped adjacency
  // of the same direction, or null when it has none.
  const IdSet* find(const AdjacencyIndex& untyped, std::int64_t node, TypeId type) const {
    const TypeId kind = kind_of(node);
    if (kind == type) return untyped.find(node);
    if (kind != kMixed) return nullptr;
    const auto it = mixed_.find(Key{node, type});
    return it == mixed_.end() ? nullptr : &it->second;
  }

  // Adds the relationship; called before it joins the node's untyped list `before`
  // (null when the node has none yet).
  void add(const IdSet* before, std::int64_t node, TypeId type, std::int64_t rel) {
    TypeId& kind = slot(node);
    if (kind == kNone || before == nullptr || before->empty()) {
      kind = type;
      return;
    }
    if (kind == type) return;
    if (kind != kMixed) {
      // A second type: the node's relationships so far all have the first one.
      mixed_.emplace(Key{node, kind}, *before);
      kind = kMixed;
    }
    mixed_[Key{node, type}].insert(rel);
  }

  // Removes the relationship; called after it left the node's untyped list `after`
  // (null when the node has none left).
  void remove(const IdSet* after, std::int64_t node, TypeId type, std::int64_t rel) {
    TypeId* kind = find_slot(node);
    if (kind == nullptr || *kind == kNone) return;
    if (after == nullptr || after->empty()) {
      clear_node(node, *kind);
      return;
    }
    if (*kind != kMixed) return;
    const auto it = mixed_.find(Key{node, type});
    if (it != mixed_.end()) {
      it->second.erase(rel);
      if (it->second.empty()) mixed_.erase(it);
    }
    // One type left: the node keeps that type only.
    const auto first = mixed_.lower_bound(Key{node, 0});
    if (first == mixed_.end() || first->first.node != node) return;
    const auto second = std::next(first);
    if (second != mixed_.end() && second->first.node == node) return;
    *kind = first->first.type;
    mixed_.erase(first);
  }

  void clear() {
    dense_.clear();
    far_.clear();
    mixed_.clear();
    kinds_ = 0;
  }

  // Calls visit(node, type, ids) for each node and type it keeps, given the untyped
  // adjacency of the same direction.
  template <class Visit>
  void for_each(const AdjacencyIndex& untyped, Visit visit) const {
    const auto one = [&](std::int64_t node, TypeId kind) {
      if (kind == kNone) return;
      if (kind != kMixed) {
        if (const IdSet* ids = untyped.find(node)) visit(node, kind, *ids);
        return;
      }
      for (auto it = mixed_.lower_bound(Key{node, 0}); it != mixed_.end() && it->first.node == node; ++it)
        visit(node, it->first.type, it->second);
    };
    for (std::size_t node = 0; node < dense_.size(); ++node) one(static_cast<std::int64_t>(node), dense_[node]);
    for (const auto& [node, kind] : far_) one(node, kind);
  }

 private:
  static constexpr TypeId kNone = 0xffffffffu;
  static constexpr TypeId kMixed = 0xfffffffeu;
  // A node id may take a dense slot while it is below twice the kept count plus this.
  static constexpr std::uint64_t kDenseSlack = 1024;

  struct Key {
    std::int64_t node;
    TypeId type;
    friend bool operator<(const Key& a, const Key& b) {
      return a.node != b.node ? a.node < b.node : a.type < b.type;
    }
    friend bool operator==(const Key&, const Key&) = default;
  };

  TypeId kind_of(std::int64_t node) const {
    if (node >= 0 && static_cast<std::uint64_t>(node) < dense_.size()) return dense_[static_cast<std::size_t>(node)];
    if (far_.empty()) return kNone;
    const auto it = far_.find(node);
    return it == far_.end() ? kNone : it->second;
  }

  TypeId* find_slot(std::int64_t node) {
    if (node >= 0 && static_cast<std::uint64_t>(node) < dense_.size()) return &dense_[static_cast<std::size_t>(node)];
    const auto it = far_.find(node);
    return it == far_.end() ? nullptr : &it->second;
  }

  // The node's slot, made kNone when it has none; a slot that is kNone is counted as
  // kept by the caller's write.
  TypeId& slot(std::int64_t node) {
    if (TypeId* kind = find_slot(node)) {
      if (*kind == kNone) ++kinds_;
      return *kind;
    }
    ++kinds_;
    const auto at = static_cast<std::uint64_t>(node);
    if (node < 0 || at >= 2 * static_cast<std::uint64_t>(kinds_) + kDenseSlack) return far_[node] = kNone;
    const std::size_t new_size = std::max(static_cast<std::size_t>(at) + 1, dense_.size() * 2);
    dense_.resize(new_size, kNone);
    for (auto it = far_.begin(); it != far_.end() && it->first < static_cast<std::int64_t>(new_size);) {
      if (it->first >= 0) {
        dense_[static_cast<std::size_t>(it->first)] = it->second;
        it = far_.erase(it);
      } else {
        ++it;
      }
    }
    return dense_[static_cast<std::size_t>(node)];
  }

  // Forgets every type of the node (it has no relationships left in this direction).
  void clear_node(std::int64_t node, TypeId& kind) {
    if (kind == kMixed) {
      auto it = mixed_.lower_bound(Key{node, 0});
      while (it != mixed_.end() && it->first.node == node) it = mixed_.erase(it);
    }
    kind = kNone;
    --kinds_;
    if (!(node >= 0 && static_cast<std::uint64_t>(node) < dense_.size())) far_.erase(node);
  }

  std::vector<TypeId> dense_;
  std::map<std::int64_t, TypeId> far_;
  absl::btree_map<Key, IdSet> mixed_;
  // The number of nodes with a type or a mix.
  std::size_t kinds_ = 0;
};

}  // namespace kiv
