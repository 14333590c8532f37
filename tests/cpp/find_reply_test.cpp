#include "runtime/session/find_reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/session/session_dispatch.hpp"
#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;

namespace {

SessionReply reply_of(SessionReplyBody body) { return SessionReply{{}, std::move(body)}; }

const std::string kNodeText =
    "operation not supported by backend: runtime dispatcher returned unexpected node find response";
const std::string kEdgeText =
    "operation not supported by backend: runtime dispatcher returned unexpected edge find response";

}  // namespace

TEST(FindReply, TakesTheRowsOfAQueryTheDispatcherAnswered) {
  RuntimeSession session = sample_session();
  const StoredNode ann = put_node(session, {"Person"}, {{"name", str("ann")}});
  put_node(session, {"Person"}, {{"name", str("bob")}});
  const StoredRel knows = put_rel(session, "Knows", 1, 2);

  NodeFindRequest find{.model_name = "Person", .filters = {{"name", str("ann")}}};
  auto nodes = dispatch_session_request(session, SessionRequest::Query{FindRequest::Node{find}});
  ASSERT_TRUE(nodes) << nodes.error().display();
  auto node_rows = take_found_node_rows(std::move(*nodes));
  ASSERT_TRUE(node_rows) << node_rows.error().display();
  EXPECT_EQ(*node_rows, (FoundNodeRows{"Person", {ann}, {}}));

  auto edges = dispatch_session_request(session, SessionRequest::Query{FindRequest::Edge{{.model_name = "Knows"}}});
  ASSERT_TRUE(edges) << edges.error().display();
  auto edge_rows = take_found_edge_rows(std::move(*edges));
  ASSERT_TRUE(edge_rows) << edge_rows.error().display();
  EXPECT_EQ(*edge_rows, (FoundEdgeRows{"Knows", {knows}}));
}

// Every body other than the find's own is refused, the other find's included.
TEST(FindReply, RefusesEveryOtherBody) {
  const std::vector<SessionReplyBody> others_of_node = {
      SessionReplyBody::SchemaList{},
      SessionReplyBody::Node{NodeReply::Created{}},
      SessionReplyBody::Node{NodeReply::Deleted{}},
      SessionReplyBody::Edge{EdgeReply::Found{}},
      SessionReplyBody::Explain{},
      SessionReplyBody::Batch{},
  };
  for (const SessionReplyBody& body : others_of_node) {
    auto taken = take_found_node_rows(reply_of(body));
    ASSERT_FALSE(taken) << body.body.index();
    EXPECT_EQ(taken.error().kind, ErrorKind::Unsupported);
    EXPECT_EQ(taken.error().display(), kNodeText);
  }
  const std::vector<SessionReplyBody> others_of_edge = {
      SessionReplyBody::SchemaList{},
      SessionReplyBody::Edge{EdgeReply::Updated{}},
      SessionReplyBody::Node{NodeReply::Found{}},
      SessionReplyBody::Profile{},
  };
  for (const SessionReplyBody& body : others_of_edge) {
    auto taken = take_found_edge_rows(reply_of(body));
    ASSERT_FALSE(taken) << body.body.index();
    EXPECT_EQ(taken.error().display(), kEdgeText);
  }
}
