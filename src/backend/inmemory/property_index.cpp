/*
 * Maps a property name and value key to the set of node ids holding it, and for the label index
 * nests one such map under each label. Removal drops levels from the inside out as they empty, so
 * a lookup answers null rather than an empty set. Each size_ counts distinct keys, not ids.
 */
#include "backend/inmemory/property_index.hpp"

namespace kiv {

namespace {

// The entry under `key`, created empty when absent. `key` may be a view of the map's
// key type.
template <class Map, class Key>
typename Map::mapped_type& entry(Map& map, const Key& key) {
  auto it = map.lower_bound(key);
  // lower_bound stops at the first key not less than the wanted one, so the key is absent if it
  // orders before that entry, and the same position serves as the insertion hint.
  if (it == map.end() || map.key_comp()(key, it->first)) {
    it = map.emplace_hint(it, typename Map::key_type(key), typename Map::mapped_type{});
  }
  return it->second;
}

}  // namespace

void PropertyValueIndex::add(std::string_view name, const ValueKey& key, std::int64_t id) {
  ValueIds& values = entry(by_name_, name);
  auto it = values.lower_bound(key);
  if (it == values.end() || key < it->first) {
    it = values.emplace_hint(it, key, IdSet{});
    ++size_;
  }
  it->second.insert(id);
}

void PropertyValueIndex::remove(std::string_view name, const ValueKey& key, std::int64_t id) {
  const auto named = by_name_.find(name);
  if (named == by_name_.end()) return;
  const auto it = named->second.find(key);
  if (it == named->second.end()) return;
  it->second.erase(id);
  if (!it->second.empty()) return;
  named->second.erase(it);
  --size_;
  if (named->second.empty()) by_name_.erase(named);
}

// The returned set lives inside the index: removing its last id destroys it and leaves the pointer
// dangling.
const IdSet* PropertyValueIndex::find(std::string_view name, const ValueKey& key) const {
  const auto named = by_name_.find(name);
  if (named == by_name_.end()) return nullptr;
  const auto it = named->second.find(key);
  return it == named->second.end() ? nullptr : &it->second;
}

void LabelPropertyIndex::add(std::string_view label, std::string_view name, const ValueKey& key, std::int64_t id) {
  PropertyValueIndex& properties = entry(by_label_, label);
  const std::size_t before = properties.size();
  properties.add(name, key, id);
  // Grows by 1 when the inner add made a new key (4 to 5), by 0 when the id joined an existing
  // one.
  size_ += properties.size() - before;
}

void LabelPropertyIndex::remove(std::string_view label, std::string_view name, const ValueKey& key,
                                std::int64_t id) {
  const auto labelled = by_label_.find(label);
  if (labelled == by_label_.end()) return;
  const std::size_t before = labelled->second.size();
  labelled->second.remove(name, key, id);
  // Must run before the erase below, which destroys the inner index whose size is read here.
  size_ -= before - labelled->second.size();
  if (labelled->second.empty()) by_label_.erase(labelled);
}

const IdSet* LabelPropertyIndex::find(std::string_view label, std::string_view name, const ValueKey& key) const {
  const auto labelled = by_label_.find(label);
  return labelled == by_label_.end() ? nullptr : labelled->second.find(name, key);
}

}  // namespace kiv
