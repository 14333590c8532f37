#pragma once

#include <string_view>
#include <vector>

#include "backend/storednode.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/session/runtime_session.hpp"

namespace kiv {

// The relationships of a link that match a map of text options, in result order.
// Reads the catalog and the store (under its lock, outside any transaction) and
// changes neither. NotFound when the catalog has no link of that name; the options are
// looked at only after that, in ascending key order, the first bad one deciding.
//
// Options:
//   "id" (and the link's id field name)  the relationship id: fetched directly by id and
//                                        kept only when its type is the link's type
//   "from", "to"                         the start and end node ids
//   "limit", "offset"                    the window, applied last
//   "order"                              "<field>:asc|desc[,...]", a stable sort
//   "format"                             "default", "jsonl", "table" or "graph"; checked,
//                                        changes no result
//   any other key                        a property filter: the field with an optional
//                                        operator suffix ("!", ">=", "<=", ">", "<", "~"),
//                                        its value coerced to the field's type
Result<std::vector<StoredRel>> find_edges_by_text_filters(const RuntimeSession& session, std::string_view link_name,
                                                          TextProps filters);

}  // namespace kiv
