#pragma once

#include <cstdint>

#include "absl/container/btree_set.h"

namespace kiv {

// An ordered set of node or relationship ids: every list read from it is ascending.
// A B-tree keeps the ids side by side, a few pointers per node of the tree instead of
// three per id.
using IdSet = absl::btree_set<std::int64_t>;

}  // namespace kiv
