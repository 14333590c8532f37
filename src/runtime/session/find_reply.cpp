/*
 * Picks the found rows out of a session reply by testing two nested variants: the body must hold
 * the node (or edge) alternative, and the reply inside it the Found one. The taking functions own
 * their reply and move the rows out, while the in-place ones return a pointer into the caller's
 * reply.
 */
#include "runtime/session/find_reply.hpp"

#include <utility>
#include <variant>

namespace kiv {
namespace {

// The Found body of the node (or edge) reply inside `reply`, as const as the reply;
// nullptr for any other body.
template <class Reply>
auto* node_found_of(Reply& reply) {
  auto* node = std::get_if<SessionReplyBody::Node>(&reply.body.body);
  // Null covers a mismatch at either level, so callers need a single check.
  return node != nullptr ? std::get_if<NodeReply::Found>(&node->reply.reply) : nullptr;
}

template <class Reply>
auto* edge_found_of(Reply& reply) {
  auto* edge = std::get_if<SessionReplyBody::Edge>(&reply.body.body);
  return edge != nullptr ? std::get_if<EdgeReply::Found>(&edge->reply.reply) : nullptr;
}

BackendError unexpected_node_reply() {
  return BackendError::unsupported("runtime dispatcher returned unexpected node find response");
}

BackendError unexpected_edge_reply() {
  return BackendError::unsupported("runtime dispatcher returned unexpected edge find response");
}

}  // namespace

Result<FoundNodeRows> take_found_node_rows(SessionReply reply) {
  auto* found = node_found_of(reply);
  if (found == nullptr) return fail(unexpected_node_reply());
  // The reply is this function's own parameter, so emptying its rows does not touch an object the
  // caller still holds, unless the caller moved it in.
  return std::move(found->rows);
}

Result<FoundEdgeRows> take_found_edge_rows(SessionReply reply) {
  auto* found = edge_found_of(reply);
  if (found == nullptr) return fail(unexpected_edge_reply());
  return std::move(found->rows);
}

Result<const FoundNodeRows*> found_node_rows_in(const SessionReply& reply) {
  const auto* found = node_found_of(reply);
  if (found == nullptr) return fail(unexpected_node_reply());
  return &found->rows;
}

Result<const FoundEdgeRows*> found_edge_rows_in(const SessionReply& reply) {
  const auto* found = edge_found_of(reply);
  if (found == nullptr) return fail(unexpected_edge_reply());
  return &found->rows;
}

}  // namespace kiv
