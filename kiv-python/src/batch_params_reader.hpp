#pragma once

#include <expected>
#include <string>

#include "base/value/graph_value.hpp"
#include "runtime/session/session_batch_params.hpp"

namespace kivpy {

// The reader of the batch parameter format shared by the `batch` methods of every
// session class. The request is a JSON value built from the method's arguments; a
// failure is a one-line message that names no position. Nothing of a failed read is
// kept, and no operation runs unless the whole request was read.
//
// Every record (the request, a field definition, the eight argument records) is read
// from an object (keys visited in byte order, unknown keys skipped unread, missing
// required fields reported in declaration order) or from an array (fields by position,
// trailing fields with a default may be left off). An operation is an object with "op"
// and "args" or a two-element array [op, args].
std::expected<kiv::SessionBatchParams, std::string> read_session_batch_params(const kiv::GraphValue& request);

}  // namespace kivpy
