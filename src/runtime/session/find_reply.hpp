#pragma once

#include "base/value/backend_error.hpp"
#include "runtime/session/find_result.hpp"
#include "runtime/session/session_request.hpp"

namespace kiv {

// What the sender of a find query takes out of the dispatcher's reply: the found rows
// of the body it asked for. Any other body is refused with Unsupported, "runtime
// dispatcher returned unexpected node find response" (or "... edge find response"),
// and the reply's durable records, which a find never has, are dropped.
Result<FoundNodeRows> take_found_node_rows(SessionReply reply);
Result<FoundEdgeRows> take_found_edge_rows(SessionReply reply);

// The same test, read in place: the found rows inside `reply` (valid while it lives),
// or the same refusal. A sender whose rows were handed to it in place needs no more.
Result<const FoundNodeRows*> found_node_rows_in(const SessionReply& reply);
Result<const FoundEdgeRows*> found_edge_rows_in(const SessionReply& reply);

}  // namespace kiv
