#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "backend/storednode.hpp"
#include "base/json/json_read_error.hpp"
#include "runtime/catalog/session_model_catalog.hpp"

namespace kiv {

// The stored part of a graph store, without indexes: the two counters and the records
// under their ids.
struct PersistedGraphStore {
  std::int64_t next_node_id = 1;
  std::int64_t next_rel_id = 1;
  std::map<NodeId, StoredNode> nodes;
  std::map<RelId, StoredRel> rels;

  friend bool operator==(const PersistedGraphStore&, const PersistedGraphStore&) = default;
};

// The whole state of a local session as the JSON session file holds it.
struct PersistedSession {
  PersistedGraphStore graph;
  SessionModelCatalog catalog;

  friend bool operator==(const PersistedSession&, const PersistedSession&) = default;
};

// The JSON session file: the pretty layout (two-space indent), members in field order,
// id-keyed maps in ascending numeric order of the id, name-keyed maps in byte order; no
// line break after the final brace.
std::string write_persisted_session_json(const PersistedSession& session);

// Reads a session file's whole text by the JSON reading rules with PersistedSession as
// the top-level record. The first error ends the read; errors carry their position.
JsonResult<PersistedSession> parse_persisted_session_json(std::string_view text);

}  // namespace kiv
