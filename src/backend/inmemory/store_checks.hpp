#pragma once

#include <string>

#include "backend/inmemory/graph_store.hpp"

// Checked builds test the store's rules as it runs: each write checks the index entries
// of the record it wrote, an undo checks the whole store, and the shared store refuses
// a second lock taken by the thread that holds it. Builds without NDEBUG are checked,
// and so are the test builds (the build defines KIV_STORE_CHECKS there). Elsewhere the
// checks are not compiled at all.
#if !defined(NDEBUG) && !defined(KIV_STORE_CHECKS)
#define KIV_STORE_CHECKS 1
#endif

namespace kiv {

// The first broken rule of the store, or empty when it keeps them all:
// - every record is stored under its own id;
// - the label, type and adjacency maps list exactly the records: every entry names a
//   live record that carries the label, has the type or the end, and every record is
//   listed under each of its own;
// - while the property indexes are not stale, they list exactly the nodes' indexable
//   properties (by label and name, and by name once that index is kept), with their key
//   and id counts; stale ones, and the one by name before it is kept, are empty;
// - each counter is above every id stored, or at its end (the largest id is stored);
// - a closed undo log holds nothing.
// The cost follows the size of the store; tests call it after each step.
std::string store_invariant_violation(const GraphStore& store);

// The same, limited to the index entries one record should have: those of the node
// (relationship) stored under `id`, or none when no record has the id. The cost follows
// the record.
std::string node_entries_violation(const GraphStore& store, NodeId id, const StoredNode* removed);
std::string rel_entries_violation(const GraphStore& store, RelId id, const StoredRel* removed);

// Stops the process with `what` and the broken rule: a checked build's failed check.
[[noreturn]] void store_check_failed(const char* what, const std::string& violation);

#ifdef KIV_STORE_CHECKS
// Checks the rule and stops the process with `what` when it is broken.
#define KIV_CHECK_STORE(what, violation_expr)                             \
  do {                                                                    \
    if (std::string kiv_violation = (violation_expr); !kiv_violation.empty()) \
      ::kiv::store_check_failed(what, kiv_violation);                     \
  } while (false)
#else
#define KIV_CHECK_STORE(what, violation_expr) \
  do {                                        \
  } while (false)
#endif

}  // namespace kiv
