#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "backend/plan/plan_op.hpp"
#include "base/value/graph_value.hpp"

namespace kiv {

// The index listing of a local session: the seven system indexes that the in-memory
// store maintains, with a note that they are derived, not durable, and that there are no
// user-defined indexes. It reads no session state, so every session lists the same.
// {"indexes": [...seven descriptors in catalog order...], "note": {"durability": ...,
// "user_defined_indexes": "future_work"}}
GraphValue describe_indexes();

// The access paths of those names that are system indexes, in the given order; other
// names are dropped.
std::vector<AccessPath> index_access_paths(const std::vector<std::string_view>& names);

// The system index serving an access path, if one does.
std::optional<std::string_view> index_of_access_path(std::optional<AccessPath> path);

}  // namespace kiv
