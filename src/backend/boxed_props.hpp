/*
 * Wraps an optional heap-allocated property map so that callers can read it as an ordinary map
 * whether or not one is allocated. Reads fall back to one shared empty map when the pointer is
 * null, while inserts allocate the map on demand. Erasing the last entry releases it again, so
 * references and iterators taken earlier must not be kept across such a change.
 */
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/value/graph_value.hpp"

namespace kiv {

// A record's property map kept behind a pointer that is null while the map is empty, so
// a record without properties (most relationships) pays eight bytes for it instead of a
// whole map. It reads as a `const Props&`; writes go through the few operations below,
// and a map that becomes empty is freed.
class BoxedProps {
 public:
  using key_type = Props::key_type;
  using mapped_type = Props::mapped_type;
  using value_type = Props::value_type;
  using size_type = Props::size_type;
  using iterator = Props::const_iterator;
  using const_iterator = Props::const_iterator;

  BoxedProps() noexcept = default;
  // The emptiness test runs before the move, so an empty map costs no allocation.
  BoxedProps(Props props)  // NOLINT(google-explicit-constructor)
      : box_(props.empty() ? nullptr : std::make_unique<Props>(std::move(props))) {}
  BoxedProps(std::initializer_list<value_type> items) : BoxedProps(Props(items)) {}
  // Copies are deep: each object owns its own map, and changing one leaves the other alone.
  BoxedProps(const BoxedProps& other) : box_(other.box_ ? std::make_unique<Props>(*other.box_) : nullptr) {}
  // The moved-from object is left with a null pointer and so reads as empty.
  BoxedProps(BoxedProps&&) noexcept = default;
  BoxedProps& operator=(const BoxedProps& other) {
    // The new map is built before the old one is freed, so a failed allocation leaves this object
    // unchanged.
    if (this != &other) box_ = other.box_ ? std::make_unique<Props>(*other.box_) : nullptr;
    return *this;
  }
  BoxedProps& operator=(BoxedProps&&) noexcept = default;
  BoxedProps& operator=(Props props) {
    box_ = props.empty() ? nullptr : std::make_unique<Props>(std::move(props));
    return *this;
  }

  const Props& get() const noexcept { return box_ ? *box_ : empty_props(); }
  operator const Props&() const noexcept { return get(); }  // NOLINT(google-explicit-constructor)

  // With no box, begin and end both come from the same shared empty map, so they compare equal and
  // a loop runs zero times.
  const_iterator begin() const noexcept { return get().begin(); }
  const_iterator end() const noexcept { return get().end(); }
  size_type size() const noexcept { return box_ ? box_->size() : 0; }
  // Both tests are needed: an insert that throws after ensure() has allocated can leave a box
  // holding an empty map.
  bool empty() const noexcept { return !box_ || box_->empty(); }
  template <class K>
  const_iterator find(const K& key) const {
    return get().find(key);
  }
  template <class K>
  size_type count(const K& key) const {
    return get().count(key);
  }
  template <class K>
  bool contains(const K& key) const {
    return get().contains(key);
  }
  const mapped_type& at(const key_type& key) const { return get().at(key); }

  template <class V>
  void insert_or_assign(const key_type& key, V&& value) {
    ensure().insert_or_assign(key, std::forward<V>(value));
  }
  template <class V>
  void insert_or_assign(key_type&& key, V&& value) {
    ensure().insert_or_assign(std::move(key), std::forward<V>(value));
  }
  template <class... Args>
  std::pair<const_iterator, bool> emplace(Args&&... args) {
    return ensure().emplace(std::forward<Args>(args)...);
  }
  template <class K>
  size_type erase(const K& key) {
    if (!box_) return 0;
    const size_type n = box_->erase(key);
    // Erasing "a" from {a} returns 1 and frees the map, which invalidates even an end() iterator
    // taken before.
    if (box_->empty()) box_.reset();
    return n;
  }
  void clear() noexcept { box_.reset(); }

  // Compares contents, not pointers, so a null box equals an allocated empty map.
  friend bool operator==(const BoxedProps& a, const BoxedProps& b) { return a.get() == b.get(); }
  friend bool operator==(const BoxedProps& a, const Props& b) { return a.get() == b; }

 private:
  static const Props& empty_props() noexcept {
    static const Props empty;
    return empty;
  }
  Props& ensure() {
    if (!box_) box_ = std::make_unique<Props>();
    return *box_;
  }

  std::unique_ptr<Props> box_;
};

}  // namespace kiv
