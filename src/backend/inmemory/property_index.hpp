#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "absl/container/btree_map.h"
#include "absl/types/compare.h"

#include "backend/inmemory/id_set.hpp"
#include "backend/inmemory/value_key.hpp"

namespace kiv {

struct ValueKeyOrder {
  absl::weak_ordering operator()(const ValueKey& a, const ValueKey& b) const {
    const std::strong_ordering c = a <=> b;
    return c < 0 ? absl::weak_ordering::less : (c > 0 ? absl::weak_ordering::greater : absl::weak_ordering::equivalent);
  }
};

// One node property index. For each field it covers (a label with a property name, or
// a property name alone) it keeps the value keys that nodes hold there, in key order,
// each with the ascending ids of those nodes. A key whose set empties is dropped, and a
// field left without keys with it.
//
// Keys are grouped by field, so the field's names are stored once rather than in every
// key, and a seek compares values only: the fields are few, the keys are many.
// `Field` is an owning key (strings); lookups may pass any view that orders against it.
template <class Field>
class PropertyIndex {
 public:
  // The keys of one field, in key order. The three-way comparison settles each step of
  // a descent with one key comparison, and a seek for a present key stops where it
  // finds it.
  using ValueIds = absl::btree_map<ValueKey, IdSet, ValueKeyOrder>;

  template <class FieldView>
  void add(const FieldView& field, const ValueKey& key, std::int64_t id) {
    auto it = fields_.find(field);
    if (it == fields_.end()) it = fields_.emplace(Field(field), FieldKeys{}).first;
    auto [slot, inserted] = it->second.keys.try_emplace(key);
    if (inserted) ++key_count_;
    if (slot->second.insert(id).second) ++it->second.ids;
  }

  template <class FieldView>
  void remove(const FieldView& field, const ValueKey& key, std::int64_t id) {
    const auto it = fields_.find(field);
    if (it == fields_.end()) return;
    const auto slot = it->second.keys.find(key);
    if (slot == it->second.keys.end()) return;
    if (slot->second.erase(id) != 0) --it->second.ids;
    if (!slot->second.empty()) return;
    it->second.keys.erase(slot);
    --key_count_;
    if (it->second.keys.empty()) fields_.erase(it);
  }

  // The ids under the key, or null when no node holds it.
  template <class FieldView>
  const IdSet* find(const FieldView& field, const ValueKey& key) const {
    const ValueIds* keys = values(field);
    if (keys == nullptr) return nullptr;
    const auto slot = keys->find(key);
    return slot == keys->end() ? nullptr : &slot->second;
  }

  // Every key of the field in key order, or null when the field has none.
  template <class FieldView>
  const ValueIds* values(const FieldView& field) const {
    const auto it = fields_.find(field);
    return it == fields_.end() ? nullptr : &it->second.keys;
  }

  // The number of ids under all keys of the field: the nodes holding a value there.
  template <class FieldView>
  std::size_t id_count(const FieldView& field) const {
    const auto it = fields_.find(field);
    return it == fields_.end() ? 0 : it->second.ids;
  }

  // Calls visit(field, keys, ids) for every field: its keys in key order and the number
  // of ids it counts under them.
  template <class Visit>
  void for_each_field(Visit visit) const {
    for (const auto& [field, keys] : fields_) visit(field, keys.keys, keys.ids);
  }

  // The number of distinct keys over all fields.
  std::size_t size() const { return key_count_; }
  bool empty() const { return key_count_ == 0; }
  void clear() {
    fields_.clear();
    key_count_ = 0;
  }

  // Equal when every field holds the same keys with the same ids.
  friend bool operator==(const PropertyIndex& a, const PropertyIndex& b) {
    return a.key_count_ == b.key_count_ && a.fields_ == b.fields_;
  }

 private:
  struct FieldKeys {
    ValueIds keys;
    std::size_t ids = 0;

    friend bool operator==(const FieldKeys& a, const FieldKeys& b) { return a.ids == b.ids && a.keys == b.keys; }
  };
  std::map<Field, FieldKeys, std::less<>> fields_;
  std::size_t key_count_ = 0;
};

// Keyed by (label, property name) and by property name.
using LabelPropertyIndex = PropertyIndex<std::tuple<std::string, std::string>>;
using PropertyValueIndex = PropertyIndex<std::string>;

}  // namespace kiv
