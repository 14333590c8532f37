#include "runtime/session/find_reply.hpp"

#include <utility>
#include <variant>

namespace kiv {

Result<FoundNodeRows> take_found_node_rows(SessionReply reply) {
  auto* node = std::get_if<SessionReplyBody::Node>(&reply.body.body);
  auto* found = node != nullptr ? std::get_if<NodeReply::Found>(&node->reply.reply) : nullptr;
  if (found == nullptr)
    return fail(BackendError::unsupported("runtime dispatcher returned unexpected node find response"));
  return std::move(found->rows);
}

Result<FoundEdgeRows> take_found_edge_rows(SessionReply reply) {
  auto* edge = std::get_if<SessionReplyBody::Edge>(&reply.body.body);
  auto* found = edge != nullptr ? std::get_if<EdgeReply::Found>(&edge->reply.reply) : nullptr;
  if (found == nullptr)
    return fail(BackendError::unsupported("runtime dispatcher returned unexpected edge find response"));
  return std::move(found->rows);
}

}  // namespace kiv
