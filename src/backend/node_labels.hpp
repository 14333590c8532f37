#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/interned_name.hpp"

namespace kiv {

// A node's labels in stored order, each an interned name. Nearly every node carries one
// label, so the first label lives inside the object and a node costs no allocation of
// its own for it; a second label moves them all to a heap array. The labels are contiguous either way,
// so iterators are plain pointers.
class NodeLabels {
 public:
  using value_type = InternedName;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = InternedName&;
  using const_reference = const InternedName&;
  using pointer = InternedName*;
  using const_pointer = const InternedName*;
  using iterator = InternedName*;
  using const_iterator = const InternedName*;

  NodeLabels() noexcept {}
  // The filling constructors delegate, so that one failing part way runs the destructor.
  NodeLabels(std::initializer_list<InternedName> labels) : NodeLabels() { assign(labels.begin(), labels.end()); }
  NodeLabels(const std::vector<std::string>& labels) : NodeLabels() {  // NOLINT(google-explicit-constructor)
    assign(labels.begin(), labels.end());
  }
  NodeLabels(const std::vector<InternedName>& labels) : NodeLabels() {  // NOLINT(google-explicit-constructor)
    assign(labels.begin(), labels.end());
  }
  NodeLabels(const NodeLabels& other) : NodeLabels() { assign(other.begin(), other.end()); }
  NodeLabels(NodeLabels&& other) noexcept { take(std::move(other)); }
  NodeLabels& operator=(const NodeLabels& other) {
    if (this != &other) {
      NodeLabels copy(other);
      clear_and_free();
      take(std::move(copy));
    }
    return *this;
  }
  NodeLabels& operator=(NodeLabels&& other) noexcept {
    if (this != &other) {
      clear_and_free();
      take(std::move(other));
    }
    return *this;
  }
  ~NodeLabels() { clear_and_free(); }

  InternedName* data() noexcept { return heap_ != nullptr ? heap_ : &first_; }
  const InternedName* data() const noexcept { return heap_ != nullptr ? heap_ : &first_; }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size_; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size_; }
  size_type size() const noexcept { return size_; }
  static constexpr size_type max_size() noexcept { return std::numeric_limits<std::uint32_t>::max(); }
  bool empty() const noexcept { return size_ == 0; }
  InternedName& operator[](size_type i) noexcept { return data()[i]; }
  const InternedName& operator[](size_type i) const noexcept { return data()[i]; }
  const InternedName& front() const noexcept { return data()[0]; }
  // Whether some label equals `label` byte for byte.
  bool contains(std::string_view label) const noexcept {
    for (const InternedName& own : *this)
      if (own == label) return true;
    return false;
  }

  void reserve(size_type n) {
    if (n > capacity()) grow(n);
  }
  // Takes the label by value, so that a label of this list can be appended.
  void push_back(InternedName label) {
    if (heap_ == nullptr && size_ == 0) {
      new (&first_) InternedName(std::move(label));
      size_ = 1;
      return;
    }
    if (size_ == capacity()) grow(std::max<size_type>(4, 2 * size_));
    new (heap_ + size_) InternedName(std::move(label));
    ++size_;
  }
  void clear() noexcept {
    std::destroy_n(data(), size_);
    size_ = 0;
  }

  friend bool operator==(const NodeLabels& a, const NodeLabels& b) { return std::ranges::equal(a, b); }
  friend bool operator==(const NodeLabels& a, const std::vector<std::string>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const InternedName& x, const std::string& y) { return x == y; });
  }

 private:
  size_type capacity() const noexcept { return heap_ != nullptr ? capacity_ : 1; }

  template <class It>
  void assign(It first, It last) {
    const auto n = static_cast<size_type>(std::distance(first, last));
    if (n > 1) grow(n);
    for (; first != last; ++first) push_back(*first);
  }

  // Moves the labels to a heap array of `n` places (n > 1, n >= size). Past max_size it
  // fails as a vector's reserve does.
  void grow(size_type n) {
    if (n > max_size()) throw std::length_error("NodeLabels: too many labels");
    std::allocator<InternedName> alloc;
    InternedName* fresh = alloc.allocate(n);
    InternedName* old = data();
    std::uninitialized_move_n(old, size_, fresh);
    std::destroy_n(old, size_);
    if (heap_ != nullptr) alloc.deallocate(heap_, capacity_);
    heap_ = fresh;
    capacity_ = static_cast<std::uint32_t>(n);
  }

  void clear_and_free() noexcept {
    clear();
    if (heap_ != nullptr) std::allocator<InternedName>().deallocate(heap_, capacity_);
    heap_ = nullptr;
    capacity_ = 0;
  }

  // Leaves `other` empty and inline.
  void take(NodeLabels&& other) noexcept {
    if (other.heap_ != nullptr) {
      heap_ = std::exchange(other.heap_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
      size_ = std::exchange(other.size_, 0);
      return;
    }
    if (other.size_ == 1) {
      new (&first_) InternedName(std::move(other.first_));
      other.first_.~InternedName();
    }
    size_ = std::exchange(other.size_, 0);
  }

  // Alive while the list is inline and holds one label.
  union {
    InternedName first_;
  };
  InternedName* heap_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace kiv
