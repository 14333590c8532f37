#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/container/btree_map.h"

#include "backend/inmemory/id_set.hpp"
#include "backend/inmemory/value_key.hpp"

namespace kiv {

// The nodes holding each value of each property name: name, then value key, to a
// non-empty id set. The names are stored once per index rather than once per value,
// so an entry per distinct value holds only the value's key and its ids.
class PropertyValueIndex {
 public:
  void add(std::string_view name, const ValueKey& key, std::int64_t id);
  // Drops the id; a value whose set empties goes, and a name left without values too.
  void remove(std::string_view name, const ValueKey& key, std::int64_t id);
  // The ids under (name, value), or null when there are none.
  const IdSet* find(std::string_view name, const ValueKey& key) const;

  // The number of (name, value) keys.
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    by_name_.clear();
    size_ = 0;
  }

  friend bool operator==(const PropertyValueIndex&, const PropertyValueIndex&) = default;

 private:
  using ValueIds = absl::btree_map<ValueKey, IdSet>;
  absl::btree_map<std::string, ValueIds, std::less<>> by_name_;
  std::size_t size_ = 0;
};

// The nodes holding each value of each property name under each of their labels:
// label, then name, then value key, to a non-empty id set.
class LabelPropertyIndex {
 public:
  void add(std::string_view label, std::string_view name, const ValueKey& key, std::int64_t id);
  void remove(std::string_view label, std::string_view name, const ValueKey& key, std::int64_t id);
  const IdSet* find(std::string_view label, std::string_view name, const ValueKey& key) const;

  // The number of (label, name, value) keys.
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() {
    by_label_.clear();
    size_ = 0;
  }

  friend bool operator==(const LabelPropertyIndex&, const LabelPropertyIndex&) = default;

 private:
  absl::btree_map<std::string, PropertyValueIndex, std::less<>> by_label_;
  std::size_t size_ = 0;
};

}  // namespace kiv
