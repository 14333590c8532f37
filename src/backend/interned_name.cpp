#include "backend/interned_name.hpp"

#include <array>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace kiv {

namespace {

// The texts of all names. A deque never moves what it holds, so the index's keys (views
// of the texts) and the handles stay valid as the pool grows.
struct NamePool {
  std::mutex mutex;
  std::deque<std::string> texts;
  std::unordered_map<std::string_view, const std::string*> index;
};

NamePool& name_pool() {
  static NamePool* pool = new NamePool();  // never destroyed: handles may be read by static destructors
  return *pool;
}

// The last names this thread made, so that a run of creates with the same few names
// takes no lock. Entries point into the pool, whose texts never change.
struct RecentNames {
  static constexpr std::size_t kSize = 4;
  std::array<const std::string*, kSize> texts{};
  std::size_t next = 0;
};

thread_local RecentNames recent_names;

}  // namespace

// The empty name lives outside the pool, so that a default name never allocates.
const std::string& InternedName::empty_text() noexcept {
  static const std::string empty;
  return empty;
}

const std::string* InternedName::intern(std::string_view text) {
  if (text.empty()) return &empty_text();
  RecentNames& recent = recent_names;
  for (const std::string* known : recent.texts)
    if (known != nullptr && *known == text) return known;
  const std::string* found = nullptr;
  {
    NamePool& pool = name_pool();
    std::lock_guard lock(pool.mutex);
    if (auto it = pool.index.find(text); it != pool.index.end()) {
      found = it->second;
    } else {
      const std::string& added = pool.texts.emplace_back(text);
      try {
        pool.index.emplace(std::string_view(added), &added);
      } catch (...) {
        pool.texts.pop_back();
        throw;
      }
      found = &added;
    }
  }
  recent.texts[recent.next] = found;
  recent.next = (recent.next + 1) % RecentNames::kSize;
  return found;
}

}  // namespace kiv
