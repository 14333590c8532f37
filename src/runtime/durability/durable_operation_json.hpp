#pragma once

#include <string>
#include <string_view>

#include "base/json/json_source.hpp"
#include "runtime/catalog/durable_operation.hpp"

namespace kiv {

// The line form of a durable record: externally tagged compact JSON, an object with one
// member named after the variant whose value is an object with the variant's one field:
//   {"RegisterNodeModel":{"model":<node model>}}   {"RegisterRelModel":{"model":<link>}}
//   {"UpsertNode":{"node":<node>}}                 {"DeleteNode":{"id":<i64>}}
//   {"UpsertRel":{"rel":<relationship>}}           {"DeleteRel":{"id":<i64>}}
//   {"Batch":{"ops":[<record>,...]}}
// Models, nodes and relationships take the compact forms of the session file. The writer
// appends the record to `out` without a line feed; it cannot fail for these types.
void write_durable_operation_json(const DurableOperation& op, std::string& out);

// Reads one record from the source: the outer object must hold exactly one member whose
// name is a variant name (exact case); its body is a record of the variant's one field,
// in object form (other members skipped, the field exactly once) or array form (exactly
// one element). A Batch's elements are records read by the same rules.
JsonResult<DurableOperation> read_durable_operation_json(JsonSource& src);

// One line of the log (without its line feed): exactly one record, with only JSON
// whitespace (space, tab, line feed, carriage return) around it.
JsonResult<DurableOperation> parse_durable_operation_line(std::string_view line);

}  // namespace kiv
