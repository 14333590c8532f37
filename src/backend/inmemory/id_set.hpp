#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "absl/container/btree_set.h"

namespace kiv {

// An ordered set of node or relationship ids; every walk over it is ascending.
//
// Most sets of the store's indexes are tiny (the nodes of one unique property value,
// the relationships of one node), so up to two ids are kept inline, in the footprint
// of the B-tree set that holds larger sets. A set moves to a B-tree when a third id
// arrives and back inline when it shrinks to two, so an inline set never allocates.
class IdSet {
  using Tree = absl::btree_set<std::int64_t>;
  static constexpr std::uint32_t kInline = 2;
  static constexpr std::uint32_t kTreeTag = 0xffffffffu;

 public:
  using value_type = std::int64_t;
  using key_type = std::int64_t;
  using size_type = std::size_t;

  // A read-only iterator over both layouts: a pointer into the inline ids or a B-tree
  // position.
  class const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = std::int64_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::int64_t*;
    using reference = const std::int64_t&;

    const_iterator() = default;
    reference operator*() const { return at_ != nullptr ? *at_ : *tree_at_; }
    pointer operator->() const { return &**this; }
    const_iterator& operator++() {
      if (at_ != nullptr) {
        ++at_;
      } else {
        ++tree_at_;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    const_iterator& operator--() {
      if (at_ != nullptr) {
        --at_;
      } else {
        --tree_at_;
      }
      return *this;
    }
    const_iterator operator--(int) {
      const_iterator before = *this;
      --*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.at_ == b.at_ && (a.at_ != nullptr || a.tree_at_ == b.tree_at_);
    }

   private:
    friend class IdSet;
    explicit const_iterator(const std::int64_t* at) : at_(at) {}
    explicit const_iterator(Tree::const_iterator at) : tree_at_(at) {}
    const std::int64_t* at_ = nullptr;
    Tree::const_iterator tree_at_{};
  };
  using iterator = const_iterator;

  IdSet() noexcept : count_(0) {}
  IdSet(std::initializer_list<std::int64_t> ids) : IdSet() { insert(ids.begin(), ids.end()); }
  template <std::input_iterator It>
  IdSet(It first, It last) : IdSet() {
    insert(first, last);
  }
  IdSet(const IdSet& other) : count_(other.count_) {
    if (other.is_tree()) {
      tree_ = new Tree(*other.tree_);
    } else {
      std::copy_n(other.inline_, count_, inline_);
    }
  }
  IdSet(IdSet&& other) noexcept : count_(other.count_) {
    if (other.is_tree()) {
      tree_ = other.tree_;
    } else {
      std::copy_n(other.inline_, count_, inline_);
    }
    other.count_ = 0;
  }
  IdSet& operator=(const IdSet& other) {
    if (this != &other) *this = IdSet(other);
    return *this;
  }
  IdSet& operator=(IdSet&& other) noexcept {
    if (this != &other) {
      release();
      count_ = other.count_;
      if (other.is_tree()) {
        tree_ = other.tree_;
      } else {
        std::copy_n(other.inline_, count_, inline_);
      }
      other.count_ = 0;
    }
    return *this;
  }
  ~IdSet() { release(); }

  bool empty() const { return size() == 0; }
  size_type size() const { return is_tree() ? tree_->size() : count_; }

  const_iterator begin() const { return is_tree() ? const_iterator(tree_->begin()) : const_iterator(inline_); }
  const_iterator end() const { return is_tree() ? const_iterator(tree_->end()) : const_iterator(inline_ + count_); }

  // The first id not below `id`.
  const_iterator lower_bound(std::int64_t id) const {
    if (is_tree()) return const_iterator(tree_->lower_bound(id));
    return const_iterator(std::lower_bound(inline_, inline_ + count_, id));
  }
  const_iterator find(std::int64_t id) const {
    const const_iterator at = lower_bound(id);
    return at != end() && *at == id ? at : end();
  }
  bool contains(std::int64_t id) const {
    if (is_tree()) return tree_->contains(id);
    return (count_ > 0 && inline_[0] == id) || (count_ > 1 && inline_[1] == id);
  }
  size_type count(std::int64_t id) const { return contains(id) ? 1 : 0; }

  std::pair<const_iterator, bool> insert(std::int64_t id) {
    if (is_tree()) {
      // Ids are handed out ascending, so most inserts append: hinted at the end, the
      // tree checks the last id and places the new one without a descent.
      if (id > *tree_->rbegin()) return {const_iterator(tree_->insert(tree_->end(), id)), true};
      const auto [at, inserted] = tree_->insert(id);
      return {const_iterator(at), inserted};
    }
    std::int64_t* at = std::lower_bound(inline_, inline_ + count_, id);
    if (at != inline_ + count_ && *at == id) return {const_iterator(at), false};
    if (count_ < kInline) {
      std::move_backward(at, inline_ + count_, inline_ + count_ + 1);
      *at = id;
      ++count_;
      return {const_iterator(at), true};
    }
    // A third id: move to a tree.
    Tree* tree = new Tree(inline_, inline_ + count_);
    tree_ = tree;
    count_ = kTreeTag;
    return {const_iterator(tree->insert(id).first), true};
  }
  template <std::input_iterator It>
  void insert(It first, It last) {
    for (; first != last; ++first) insert(static_cast<std::int64_t>(*first));
  }

  size_type erase(std::int64_t id) {
    if (is_tree()) {
      const size_type erased = tree_->erase(id);
      if (tree_->size() <= kInline) to_inline();
      return erased;
    }
    std::int64_t* end = inline_ + count_;
    std::int64_t* at = std::lower_bound(inline_, end, id);
    if (at == end || *at != id) return 0;
    std::move(at + 1, end, at);
    --count_;
    return 1;
  }

  void clear() {
    release();
    count_ = 0;
  }

  friend bool operator==(const IdSet& a, const IdSet& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  bool is_tree() const { return count_ == kTreeTag; }
  void release() {
    if (is_tree()) delete tree_;
  }
  // Moves the ids of a tree that holds at most two back inline.
  void to_inline() {
    Tree* tree = tree_;
    std::uint32_t n = 0;
    std::int64_t ids[kInline];
    for (const std::int64_t id : *tree) ids[n++] = id;
    delete tree;
    std::copy_n(ids, n, inline_);
    count_ = n;
  }

  union {
    std::int64_t inline_[kInline];
    Tree* tree_;
  };
  // The number of inline ids, or kTreeTag when `tree_` holds the ids.
  std::uint32_t count_;
};

}  // namespace kiv
