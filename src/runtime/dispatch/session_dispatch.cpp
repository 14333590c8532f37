/*
 * Carries out one session request and wraps its result in a SessionReply: a body for the caller
 * and the durable records the request gave rise to. Both dispatch_session_request overloads go
 * through dispatch_request, which picks a handler by the kind of request held in the variant.
 * Finds sent as node or edge commands and finds sent as queries meet in node_found and edge_found,
 * where the `rows` pointer decides whether rows travel in the reply or go to the visitors. Schema
 * commands can change the session's catalog, while node and edge commands see the session as
 * const.
 */
#include "runtime/dispatch/session_dispatch.hpp"

#include <string>
#include <utility>

#include "base/value/overloaded.hpp"
#include "runtime/batch/batch_executor.hpp"
#include "runtime/session/edge_writes.hpp"
#include "runtime/session/explain_profile.hpp"
#include "runtime/session/node_find.hpp"
#include "runtime/session/node_writes.hpp"
#include "runtime/session/simple_find.hpp"

namespace kiv {
namespace {

// A write's value goes into the body, its one record into the reply's records.
template <class T, class MakeBody>
Result<SessionReply> reply_from_write(Result<WriteOutcome<T>> outcome, MakeBody make_body) {
  if (!outcome) return fail(std::move(outcome.error()));
  SessionReply reply;
  // The record has to be read while the outcome is whole, since the next statement moves its value
  // out.
  reply.durable_operations.push_back(durable_record(*outcome));
  reply.body = make_body(std::move(outcome->value));
  return reply;
}

// The reply of a find, built inside the returned value: the rows are moved once, into
// their body, and no reply or body is made only to be moved on and destroyed.
Result<SessionReply> node_found_reply(FoundNodeRows&& rows) {
  Result<SessionReply> reply{std::in_place};
  // Each emplace returns a reference to the alternative it has just made, which lets one
  // expression go down from the reply's body to its Found rows. The list of durable records is
  // left empty.
  reply->body.body.emplace<SessionReplyBody::Node>().reply.reply.emplace<NodeReply::Found>(std::move(rows));
  return reply;
}

Result<SessionReply> edge_found_reply(FoundEdgeRows&& rows) {
  Result<SessionReply> reply{std::in_place};
  reply->body.body.emplace<SessionReplyBody::Edge>().reply.reply.emplace<EdgeReply::Found>(std::move(rows));
  return reply;
}

// An empty Found body of a node (or edge) reply, made where the reply's body is
// initialized from it: the conversion's result is that body itself, so no body is made
// first to be replaced or moved.
template <class Kind, class Found>
struct EmptyFoundBody {
  // The first tag picks the body's kind and the second the reply held in it, for example
  // SessionReplyBody::Node and then NodeReply::Found.
  operator SessionReplyBody() const { return SessionReplyBody(std::in_place_type<Kind>, std::in_place_type<Found>); }
};

// The reply of a find whose rows went to the visitors: the name alone, moved in once.
Result<SessionReply> node_found_reply(std::string&& model) {
  Result<SessionReply> reply{std::in_place, std::vector<DurableOperation>{},
                             EmptyFoundBody<SessionReplyBody::Node, NodeReply::Found>{}};
  // These std::get calls must name the alternatives chosen through EmptyFoundBody above; if the
  // two went apart, std::get would throw std::bad_variant_access.
  std::get<NodeReply::Found>(std::get<SessionReplyBody::Node>(reply->body.body).reply.reply).rows.model =
      std::move(model);
  return reply;
}

Result<SessionReply> edge_found_reply(std::string&& link) {
  Result<SessionReply> reply{std::in_place, std::vector<DurableOperation>{},
                             EmptyFoundBody<SessionReplyBody::Edge, EdgeReply::Found>{}};
  std::get<EdgeReply::Found>(std::get<SessionReplyBody::Edge>(reply->body.body).reply.reply).rows.model =
      std::move(link);
  return reply;
}

// The payload of a request is handed on by reference inside the dispatcher and moved
// only into the operation that receives it. With `rows`, a find hands its rows to them
// in place and its reply carries none.
Result<SessionReply> node_found(const RuntimeSession& session, NodeFindRequest&& request,
                                const FindRowsVisitors* rows) {
  if (rows != nullptr) {
    // The request is passed without a move because its model_name is still needed for the reply
    // afterwards. A node find gets both visitors, an edge find only the one for edges.
    if (auto visited = visit_dispatched_node_find(session, request, rows->nodes, rows->edges); !visited)
      return fail(std::move(visited.error()));
    return node_found_reply(std::move(request.model_name));
  }
  auto found = dispatch_node_find(session, std::move(request));
  if (!found) return fail(std::move(found.error()));
  return node_found_reply(std::move(*found));
}

Result<SessionReply> edge_found(const RuntimeSession& session, EdgeFindRequest&& request,
                                const FindRowsVisitors* rows) {
  if (rows != nullptr) {
    if (auto visited = visit_dispatched_edge_find(session, request, rows->edges); !visited)
      return fail(std::move(visited.error()));
    return edge_found_reply(std::move(request.model_name));
  }
  auto found = dispatch_edge_find(session, std::move(request));
  if (!found) return fail(std::move(found.error()));
  return edge_found_reply(std::move(*found));
}

Result<SessionReply> dispatch_node_command(const RuntimeSession& session, NodeCommand&& command,
                                           const FindRowsVisitors* rows) {
  const auto node_body = [](auto reply) { return SessionReplyBody::Node{NodeReply(std::move(reply))}; };
  // command.command is an lvalue even though command is an rvalue reference, so the branches bind
  // by plain reference and choose what to move. Passing the variant with std::move would not match
  // their parameters.
  return std::visit(
      Overloaded{
          [&](NodeCommand::Create& c) {
            return reply_from_write(runtime_node_create(session, c.model, c.values),
                                    [&](StoredNode node) { return node_body(NodeReply::Created{std::move(node)}); });
          },
          [&](NodeCommand::Update& c) {
            return reply_from_write(runtime_node_update(session, c.model, c.id, c.values),
                                    [&](StoredNode node) { return node_body(NodeReply::Updated{std::move(node)}); });
          },
          [&](NodeCommand::Delete& c) {
            return reply_from_write(runtime_node_delete(session, c.model, c.id), [&](DeleteOutcome outcome) {
              return node_body(NodeReply::Deleted{std::move(outcome)});
            });
          },
          [&](NodeCommand::Find& c) { return node_found(session, std::move(c.request), rows); },
      },
      command.command);
}

Result<SessionReply> dispatch_edge_command(const RuntimeSession& session, EdgeCommand&& command,
                                           const FindRowsVisitors* rows) {
  const auto edge_body = [](auto reply) { return SessionReplyBody::Edge{EdgeReply(std::move(reply))}; };
  return std::visit(
      Overloaded{
          [&](EdgeCommand::Create& c) {
            // Writes receive the command's parts as lvalues and take no notice of `rows`, which
            // matters only to the find branch.
            return reply_from_write(runtime_edge_create(session, c.model, c.from, c.to, c.values),
                                    [&](StoredRel rel) { return edge_body(EdgeReply::Created{std::move(rel)}); });
          },
          [&](EdgeCommand::Update& c) {
            return reply_from_write(runtime_edge_update(session, c.model, c.id, c.values),
                                    [&](StoredRel rel) { return edge_body(EdgeReply::Updated{std::move(rel)}); });
          },
          [&](EdgeCommand::Delete& c) {
            return reply_from_write(runtime_edge_delete(session, c.model, c.id), [&](DeleteOutcome outcome) {
              return edge_body(EdgeReply::Deleted{std::move(outcome)});
            });
          },
          [&](EdgeCommand::Find& c) { return edge_found(session, std::move(c.request), rows); },
      },
      command.command);
}

Result<SessionReply> dispatch_query(const RuntimeSession& session, FindRequest&& find, const FindRowsVisitors* rows) {
  // All branches of a std::visit must return the same type. The traversal branch only returns a
  // failure, from which that type cannot be deduced, so it names Result<SessionReply> outright.
  return std::visit(
      Overloaded{
          [&](FindRequest::Node& f) { return node_found(session, std::move(f.request), rows); },
          [&](FindRequest::Edge& f) { return edge_found(session, std::move(f.request), rows); },
          [](FindRequest::Traversal&) -> Result<SessionReply> {
            return fail(BackendError::unsupported("runtime dispatcher does not support traversal query requests yet"));
          },
      },
      find.find);
}

}  // namespace

Result<SessionReply> dispatch_schema_command(RuntimeSession& session, SchemaCommand command) {
  return std::visit(
      Overloaded{
          [&](SchemaCommand::DefineNode& c) -> Result<SessionReply> {
            // The model is in the session's catalog once this succeeds, before any reply exists;
            // on failure the catalog is as it was. Record and model are separate members of the
            // result, so each can be moved to its own place in the reply.
            auto defined = define_node_model(session.catalog, std::move(c.definition));
            if (!defined) return fail(std::move(defined.error()));
            return SessionReply{{std::move(defined->record)}, SessionReplyBody::DefineNode{std::move(defined->model)}};
          },
          [&](SchemaCommand::DefineEdge& c) -> Result<SessionReply> {
            // End models have to be defined first: with "Person" known but "City" not, a link from
            // "Person" to "City" fails here with the error for the to model.
            auto defined = define_link_model(session.catalog, std::move(c.definition));
            if (!defined) return fail(std::move(defined.error()));
            return SessionReply{{std::move(defined->record)}, SessionReplyBody::DefineEdge{std::move(defined->model)}};
          },
          [&](SchemaCommand::List&) -> Result<SessionReply> {
            SessionReplyBody::SchemaList list;
            // The models are copied, so the reply does not depend on later changes to the catalog.
            // They come in byte order of the name, not of definition: "Person" followed by "City"
            // is listed as "City", "Person".
            for (const RuntimeNodeModel* model : list_node_models(session.catalog)) list.node_models.push_back(*model);
            for (const RuntimeRelModel* link : list_link_models(session.catalog)) list.rel_models.push_back(*link);
            // The same id type that the define functions give the models they build.
            list.backend_id_type = IdType::Int64;
            return SessionReply{{}, std::move(list)};
          },
      },
      command.command);
}

namespace {

// Hands `rows` to node, edge and query requests only. Schema, explain, profile and batch requests
// run without it, so their results are found in the reply alone.
Result<SessionReply> dispatch_request(RuntimeSession& session, SessionRequest&& request, const FindRowsVisitors* rows) {
  return std::visit(
      Overloaded{
          [&](SessionRequest::Schema& r) { return dispatch_schema_command(session, std::move(r.command)); },
          [&](SessionRequest::Node& r) { return dispatch_node_command(session, std::move(r.command), rows); },
          [&](SessionRequest::Edge& r) { return dispatch_edge_command(session, std::move(r.command), rows); },
          [&](SessionRequest::Query& r) { return dispatch_query(session, std::move(r.find), rows); },
          [&](SessionRequest::Explain& r) -> Result<SessionReply> {
            auto document = explain_find(session, std::move(r.find));
            if (!document) return fail(std::move(document.error()));
            return SessionReply{{}, SessionReplyBody::Explain{std::move(*document)}};
          },
          [&](SessionRequest::Profile& r) -> Result<SessionReply> {
            auto document = profile_find(session, std::move(r.find));
            if (!document) return fail(std::move(document.error()));
            return SessionReply{{}, SessionReplyBody::Profile{std::move(*document)}};
          },
          // A batch never fails as a whole: its failures are in the report.
          [&](SessionRequest::Batch& r) -> Result<SessionReply> {
            // The outcome is a plain value and not a Result, so there is no error to test before
            // taking it apart. Unlike a single write, which adds exactly one record, it brings its
            // own list of them.
            BatchOutcome outcome = run_session_batch(std::move(r.params), session);
            return SessionReply{std::move(outcome.durable_operations),
                                SessionReplyBody::Batch{std::move(outcome.report), outcome.persist}};
          },
          [](SessionRequest::Admin&) -> Result<SessionReply> {
            return fail(BackendError::unsupported("runtime dispatcher does not support admin requests"));
          },
      },
      request.request);
}

}  // namespace

Result<SessionReply> dispatch_session_request(RuntimeSession& session, SessionRequest request) {
  return dispatch_request(session, std::move(request), nullptr);
}

Result<SessionReply> dispatch_session_request(RuntimeSession& session, SessionRequest&& request,
                                              FindRowsVisitors rows) {
  // The pointer refers to this function's own parameter, so it is valid only until the return;
  // code further down must not store it.
  return dispatch_request(session, std::move(request), &rows);
}

}  // namespace kiv
