#pragma once

#include <string>

#include "backend/storednode.hpp"
#include "base/json/json_source.hpp"
#include "base/json/json_writer.hpp"

namespace kiv {

// The JSON object forms of the stored records, members in field order:
//   StoredNode  id, labels, props
//   StoredRel   id, rel_type, from, to, props
// `props` is an object of property values, members in byte order of the names. The
// writers write into a writer of either layout.
void write_stored_node_json(JsonWriter& w, const StoredNode& node);
void write_stored_rel_json(JsonWriter& w, const StoredRel& rel);
void write_props_json(JsonWriter& w, const Props& props);

// The compact forms (nothing between tokens), as the durable log embeds them.
std::string stored_node_compact_json(const StoredNode& node);
std::string stored_rel_compact_json(const StoredRel& rel);

// The record readers: object form or array form, every member required. Expectations:
// "struct StoredNode", "struct StoredRel". A property name given twice keeps the later
// value.
JsonResult<StoredNode> read_stored_node_json(JsonSource& src);
JsonResult<StoredRel> read_stored_rel_json(JsonSource& src);
JsonResult<Props> read_props_json(JsonSource& src);

}  // namespace kiv
