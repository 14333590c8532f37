#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kivpy {

// The fixed keys of the record dicts the binding returns, and of the traversal step
// dicts it reads.
enum class DictKey { Id, Labels, Props, Type, From, To, Dir, Link, Model };

inline constexpr std::size_t kDictKeyCount = 9;

// The keys' strs once made (null before), and the road that makes one.
extern PyObject* dict_key_texts[kDictKeyCount];
PyObject* make_dict_key(DictKey key);

// The key's interned str, made once and kept for the life of the process (borrowed).
// Null with a Python exception set when it cannot be made.
inline PyObject* dict_key(DictKey key) {
  PyObject* text = dict_key_texts[static_cast<std::size_t>(key)];
  return text != nullptr ? text : make_dict_key(key);
}

// The name cache's front: direct-mapped slots, each holding a name and its own
// reference to that name's str. A name's slot comes from its length and its first,
// middle and last bytes, so a hit costs a few loads and one comparison instead of
// hashing the whole name; a name that lands on a taken slot replaces it.
struct RecentKey {
  std::string name;
  PyObject* text = nullptr;
};
inline constexpr std::size_t kRecentKeySlots = 256;
extern std::array<RecentKey, kRecentKeySlots> recent_keys;

inline std::size_t recent_key_slot(std::string_view name) {
  const std::size_t n = name.size();
  if (n == 0) return 0;
  const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(name[i])); };
  return (n * 97 + byte(0) * 31 + byte(n / 2) * 7 + byte(n - 1)) & (kRecentKeySlots - 1);
}

// The miss road of property_key: the str from the full cache (or a fresh one), then
// put in the name's slot.
PyObject* property_key_slow(std::string_view name);

// A new reference to a str holding `name`. Property names (a model's field names) are
// made once and reused for every dict; past a fixed number of distinct names, fresh
// strs are made instead, so the cache stays small whatever names a graph holds.
inline PyObject* property_key(std::string_view name) {
  const RecentKey& slot = recent_keys[recent_key_slot(name)];
  if (slot.text != nullptr && std::string_view(slot.name) == name) {
    Py_INCREF(slot.text);
    return slot.text;
  }
  return property_key_slow(name);
}

}  // namespace kivpy
