#pragma once

#include "base/value/backend_error.hpp"
#include "runtime/session/find_result.hpp"
#include "runtime/session/runtime_session.hpp"
#include "runtime/session/session_request.hpp"

namespace kiv {

// The one entry through which a request of the local session is handed over as a
// value. Each request runs exactly one operation of the local runtime; the reply holds
// its result and the durable records that the operation returned. An error of the
// operation is returned unchanged and no reply is made. The dispatcher adds no checks
// of its own beyond refusing a query with a traversal find and every administrative
// request.
Result<SessionReply> dispatch_session_request(RuntimeSession& session, SessionRequest request);

// Where the rows of a find go when the sender reads them in place.
struct FindRowsVisitors {
  NodeRowsVisitor nodes;
  EdgeRowsVisitor edges;
};

// The same dispatch, but a find (a query, or a node or edge command Find) hands its rows,
// read in place under the store's lock, to the visitor of their kind instead of copying
// them into the reply: the reply's Found body carries the model or link name and no
// rows. The pointers must not outlive the call. Every other request runs as above. The
// request is taken by reference and its payload moved only into the operation.
Result<SessionReply> dispatch_session_request(RuntimeSession& session, SessionRequest&& request,
                                              FindRowsVisitors rows);

// Defines a node model or a link (the reply carries the model as registered and its one
// record), or lists the catalog (no records; it never fails).
Result<SessionReply> dispatch_schema_command(RuntimeSession& session, SchemaCommand command);

}  // namespace kiv
