/*
 * Makes the strs used as dict keys, so that a dict's keys need not be built anew each time. Fixed
 * keys sit in an array by enum value; a property name that misses its recent slot goes to a
 * bounded map, then into the slot. The tables are plain globals without a lock of their own, so
 * callers hold the interpreter lock.
 */
#include "dict_keys.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>

namespace kivpy {

namespace {

// In the order of DictKey, whose values index this table.
constexpr const char* kKeyTexts[] = {"id", "labels", "props", "type", "from", "to", "dir", "link", "model"};
constexpr std::size_t kMaxPropertyKeys = 4096;

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Holds its strs for the life of the process: they are never released, as the module's
// strs outlive any one session.
using PropertyKeys = std::unordered_map<std::string, PyObject*, TextHash, std::equal_to<>>;

PropertyKeys& property_keys() {
  static auto* keys = new PropertyKeys();
  return *keys;
}

PyObject* cached_property_key(std::string_view name) {
  PropertyKeys& keys = property_keys();
  if (const auto it = keys.find(name); it != keys.end()) {
    Py_INCREF(it->second);
    return it->second;
  }
  PyObject* text = PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()));
  // Once 4096 names are kept, a further name gets a fresh str, held beyond the caller at most by
  // its recent slot.
  if (text == nullptr || keys.size() >= kMaxPropertyKeys) return text;
  Py_INCREF(text);
  keys.emplace(std::string(name), text);
  return text;
}

}  // namespace

static_assert(std::size(kKeyTexts) == kDictKeyCount);

PyObject* dict_key_texts[kDictKeyCount] = {};

PyObject* make_dict_key(DictKey key) {
  PyObject*& slot = dict_key_texts[static_cast<std::size_t>(key)];
  if (slot == nullptr) slot = PyUnicode_InternFromString(kKeyTexts[static_cast<std::size_t>(key)]);
  return slot;
}

std::array<RecentKey, kRecentKeySlots> recent_keys;

PyObject* property_key_slow(std::string_view name) {
  PyObject* text = cached_property_key(name);
  if (text == nullptr) return nullptr;
  // For "id" the sum is 194 + 3255 + 700 + 100 = 4249, which masks to slot 153.
  RecentKey& slot = recent_keys[recent_key_slot(name)];
  Py_INCREF(text);
  Py_XDECREF(slot.text);
  slot.name.assign(name);
  slot.text = text;
  return text;
}

}  // namespace kivpy
