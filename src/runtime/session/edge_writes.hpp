#pragma once

#include <cstdint>
#include <string_view>

#include "backend/storednode.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/catalog/model.hpp"
#include "runtime/session/runtime_session.hpp"
#include "runtime/session/write_outcome.hpp"

namespace kiv {

// The edge writes of a local session, the counterparts of the node writes: checks of
// the caller's values against the catalog come first, without touching the store; then
// the write checks what it touches (the end nodes, or the edge and its type) and applies
// its one change under one holding of the store's lock. A write that fails leaves the
// store as it was. A caller without values passes an empty object.

// Creates a relationship of the link's type from `from_id` to `to_id`, after checking
// that the start node carries the link's start model and the end node its end model.
// The record is UpsertRel with the new relationship.
Result<WriteOutcome<StoredRel>> runtime_edge_create(const RuntimeSession& session, std::string_view link_name,
                                                    std::int64_t from_id, std::int64_t to_id,
                                                    const GraphObject& values);

// Merges the given properties into the edge of that id and the link's type; the record
// is UpsertRel with the whole relationship after the merge.
Result<WriteOutcome<StoredRel>> runtime_edge_update(const RuntimeSession& session, std::string_view link_name,
                                                    std::int64_t edge_id, const GraphObject& values);

// Deletes the edge of that id and the link's type; its end nodes stay. The record is
// DeleteRel with the id.
Result<WriteOutcome<DeleteOutcome>> runtime_edge_delete(const RuntimeSession& session, std::string_view link_name,
                                                        std::int64_t edge_id);

// The typed properties an edge update sets: keys in ascending order, "id", the link's
// id field, "from" and "to" skipped, every other key a declared field whose text is
// coerced to its type.
Result<Props> coerce_edge_update_values(const TextProps& props, const RuntimeRelModel& link);
// The same for typed values, each coerced as its text would be.
Result<Props> coerce_edge_update_graph_values(const GraphObject& values, const RuntimeRelModel& link);

}  // namespace kiv
