#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kiv {

// The names one store has met (relationship types), each kept once and referred to by
// a small id: ids are handed out from 0 in the order the names arrive and never change,
// and a name is never dropped, so an id read once stays valid for the store's life (and
// in its copies, which copy the table).
class NameTable {
 public:
  using Id = std::uint32_t;

  // The id of `name`, added when the table does not hold it yet.
  Id intern(std::string_view name) {
    if (const auto it = ids_.find(name); it != ids_.end()) return it->second;
    const Id id = static_cast<Id>(names_.size());
    names_.emplace_back(name);
    ids_.emplace(names_.back(), id);
    return id;
  }

  // The id of `name`, or none when the table does not hold it.
  std::optional<Id> find(std::string_view name) const {
    const auto it = ids_.find(name);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }

  // The name of an id the table handed out.
  const std::string& name(Id id) const { return names_[id]; }
  std::size_t size() const { return names_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  std::vector<std::string> names_;
  std::unordered_map<std::string, Id, Hash, std::equal_to<>> ids_;
};

}  // namespace kiv
