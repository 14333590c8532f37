/*
 * Opens or creates a remote workspace and runs operations on it over one ServiceChannel. An
 * operation's arguments pass through a payload builder into a WorkspaceOperation, which
 * ExecuteWorkspace converts, encodes and sends with the stored handle. The reply comes back
 * through call_and_decode, then expect_case picks the payload, required unwraps a mandatory
 * sub-message where there is one, and a converter builds the caller's type. Each step returns a
 * ClientResult, and the first error ends the operation. Errors found while building or converting
 * the request are returned before anything is sent.
 */
#include "client/workspace_client.hpp"

#include <utility>

#include "convert/request_conversion.hpp"
#include "messages/workspace_codec.hpp"

namespace kiv::service {
namespace {

// The gRPC status code INTERNAL, used for replies that arrived but could not be decoded.
constexpr int kInternal = 13;

// One unary call whose reply is decoded by `decode`; a reply that does not decode ends the
// call like a status INTERNAL carrying the decoder's text.
template <class Decode>
auto call_and_decode(ServiceChannel& channel, std::string_view method, const std::string& request, Decode decode)
    -> ClientResult<typename decltype(decode(std::string_view()))::value_type> {
  auto bytes = channel.call(method, request);
  // A failed call and an undecodable reply both go through client_error_from_status, so callers
  // see one kind of mapping for both.
  if (!bytes) return std::unexpected(client_error_from_status(std::move(bytes.error())));
  // The decoder works on the bytes held by this function's local result, which stays alive until
  // the decoded reply has been moved out.
  auto reply = decode(*bytes);
  if (!reply) return std::unexpected(client_error_from_status(ServiceStatus{kInternal, reply.error().display(), {}, {}}));
  return std::move(*reply);
}

template <class T>
std::unexpected<ClientError> failed(T error) {
  // Wraps a specific error in ClientError, so the operations can return it whatever their own
  // success type is.
  return std::unexpected(ClientError(std::move(error)));
}

// The payload of the expected response case, or the UnexpectedResponse error of `operation`.
template <std::size_t Case>
auto expect_case(ClientResult<RuntimeResponse> response, std::string_view operation)
    -> ClientResult<std::variant_alternative_t<Case, decltype(RuntimeResponse::response)>> {
  // A transport, status or conversion error is passed on unchanged; only a reply that did arrive
  // is tested for its case.
  if (!response) return std::unexpected(std::move(response.error()));
  // The index is compared before std::get, which would throw on the wrong case. A CreateNode call
  // answered with an edge reply therefore ends as an error value naming "CreateNode".
  if (response->response.index() != Case) return failed(ClientError::UnexpectedResponse{operation});
  return std::get<Case>(std::move(response->response));
}

// The required sub-message `field` of a reply, or the MissingField error naming it.
template <class Message, class Field>
ClientResult<Field> required(std::optional<Field>&& field, std::string_view name) {
  if (!field) return failed(ClientError::MissingField{name});
  return std::move(*field);
}

// Builds the operation from a payload builder's result, then runs it.
template <class Payload>
ClientResult<RuntimeResponse> execute(GrpcWorkspaceClient& client, Result<Payload> payload) {
  // A payload that failed to build is returned here, so no request goes out for it.
  if (!payload) return failed(std::move(payload.error()));
  return client.ExecuteWorkspace(WorkspaceOperation{std::move(*payload)});
}

}  // namespace

ClientResult<GrpcWorkspaceClient> GrpcWorkspaceClient::Connect(std::string endpoint, std::string workspace_ref,
                                                               std::optional<TlsSettings> tls, WorkspaceMode mode,
                                                               WorkspaceFormat format) {
  // The endpoint is passed as a copy because the finished client keeps the text; moving it here
  // would leave endpoint() empty.
  auto channel = ServiceChannel::connect(endpoint, tls);
  // Drops the settings as soon as connecting has ended, whether it succeeded or not; nothing below
  // reads them.
  tls.reset();
  if (!channel) return std::unexpected(std::move(channel.error()));
  std::optional<WorkspaceHandle> handle;
  if (mode == WorkspaceMode::Open) {
    // The workspace reference is copied into the request, since the original text is moved into
    // the client at the end.
    WorkspaceOpenRequest request{std::nullopt, format, WorkspaceRef{workspace_ref}};
    auto reply = call_and_decode(**channel, kOpenWorkspacePath, encode(request), decode_workspace_open_response);
    if (!reply) return std::unexpected(std::move(reply.error()));
    // Without a handle no later operation could name its workspace, so a reply lacking one fails
    // the whole Connect and the channel is closed with it.
    if (!reply->handle) return failed(ClientError::MissingField{"WorkspaceOpenResponse.handle"});
    handle = std::move(reply->handle);
  } else {
    WorkspaceCreateRequest request{IdType{1}, WorkspaceRef{workspace_ref}, format};
    auto reply = call_and_decode(**channel, kCreateWorkspacePath, encode(request), decode_workspace_create_response);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (!reply->handle) return failed(ClientError::MissingField{"WorkspaceCreateResponse.handle"});
    handle = std::move(reply->handle);
  }
  // Both branches have either set the handle or returned, so dereferencing it is sound here.
  return GrpcWorkspaceClient(std::move(*channel), std::move(endpoint), std::move(workspace_ref), std::move(*handle));
}

// The common path of the typed operations. It does not compare the reply's case with the operation
// sent; that is left to expect_case in the callers.
ClientResult<RuntimeResponse> GrpcWorkspaceClient::ExecuteWorkspace(WorkspaceOperation operation) {
  auto converted = runtime_request_to_proto(std::move(operation));
  if (!converted) return failed(std::move(converted.error()));
  // Builds a new handle from the id alone and leaves handle_ in place for the next operation.
  WorkspaceRuntimeRequest request{WorkspaceHandle{handle_.id}, std::move(*converted)};
  auto reply = call_and_decode(*stub_, kExecuteWorkspacePath, encode(request), decode_workspace_runtime_response);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // A reply that decodes but carries no response is reported as a missing field, which differs
  // from the UnexpectedResponse error for a response of the wrong case.
  if (!reply->response) return failed(ClientError::MissingField{"WorkspaceRuntimeResponse.response"});
  return std::move(*reply->response);
}

ClientResult<RuntimeNodeModel> GrpcWorkspaceClient::DefineNode(std::string name, std::string id_field,
                                                               std::vector<RuntimeField> fields) {
  // define_node_payload returns a plain payload, not a Result, so it goes to ExecuteWorkspace
  // directly instead of through execute. Field types are checked later, in
  // runtime_request_to_proto.
  auto reply = expect_case<RuntimeResponse::kDefineNode>(
      ExecuteWorkspace({define_node_payload(std::move(name), std::move(id_field), std::move(fields))}), "DefineNode");
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The message type is named explicitly because it cannot be deduced from the arguments; the
  // field type is deduced.
  auto model = required<DefineNodeResponse>(std::move(reply->model), "DefineNodeResponse.model");
  if (!model) return std::unexpected(std::move(model.error()));
  return node_model_from_proto(std::move(*model));
}

ClientResult<RuntimeRelModel> GrpcWorkspaceClient::DefineEdge(std::string name, std::string from_model,
                                                              std::string to_model, std::string id_field,
                                                              std::vector<RuntimeField> fields) {
  // from_model and to_model are both strings, so swapping them would compile and reverse the
  // edge's ends.
  auto reply = expect_case<RuntimeResponse::kDefineEdge>(
      ExecuteWorkspace({define_edge_payload(std::move(name), std::move(from_model), std::move(to_model),
                                            std::move(id_field), std::move(fields))}),
      "DefineEdge");
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto model = required<DefineEdgeResponse>(std::move(reply->model), "DefineEdgeResponse.model");
  if (!model) return std::unexpected(std::move(model.error()));
  return edge_model_from_proto(std::move(*model));
}

// The operation has no arguments, and the whole reply is converted without a required sub-message.
ClientResult<service::SchemaList> GrpcWorkspaceClient::SchemaList() {
  auto reply =
      expect_case<RuntimeResponse::kSchemaList>(ExecuteWorkspace({WorkspaceOperation::SchemaList{}}), "SchemaList");
  if (!reply) return std::unexpected(std::move(reply.error()));
  return schema_list_from_proto(std::move(*reply));
}

ClientResult<kiv::StoredNode> GrpcWorkspaceClient::CreateNode(std::string model, Props props) {
  // Building this payload can fail, for instance on a property value that is not a scalar, so it
  // runs through execute.
  auto reply = expect_case<RuntimeResponse::kNodeCreate>(
      execute(*this, node_create_payload(std::move(model), std::move(props))), "CreateNode");
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto node = required<NodeCreateResponse>(std::move(reply->node), "NodeCreateResponse.node");
  if (!node) return std::unexpected(std::move(node.error()));
  return node_record_from_proto(std::move(*node));
}

ClientResult<kiv::StoredNode> GrpcWorkspaceClient::UpdateNode(std::string model, std::int64_t id, Props props) {
  auto reply = expect_case<RuntimeResponse::kNodeUpdate>(
      execute(*this, update_payload(std::move(model), id, std::move(props))), "UpdateNode");
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto node = required<NodeUpdateResponse>(std::move(reply->node), "NodeUpdateResponse.node");
  if (!node) return std::unexpected(std::move(node.error()));
  return node_record_from_proto(std::move(*node));
}

ClientResult<DeleteResult> GrpcWorkspaceClient::DeleteNode(std::string model, std::int64_t id) {
  auto reply = expect_case<RuntimeResponse::kNodeDelete>(
      ExecuteWorkspace({WorkspaceOperation::DeleteNode{std::move(model), id}}), "DeleteNode");
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The deleted message is already the caller's result type, so it is returned without a
  // converter.
  return required<NodeDeleteResponse>(std::move(reply->deleted), "NodeDeleteResponse.deleted");
}

ClientResult<NodeFindResult> GrpcWorkspaceClient::FindNodes(NodeFindRequest request) {
  auto reply =
      expect_case<RuntimeResponse::kNodeFind>(execute(*this, node_find_payload(std::move(request))), "FindNodes");
  // The find reply is handed whole to its converter; no sub-message is required first.
  if (!reply) return std::unexpected(std::move(reply.error()));
  return node_find_result_from_proto(std::move(*reply));
}

ClientResult<StoredRel> GrpcWorkspaceClient::CreateEdge(std::string model, std::int64_t from, std::int64_t to,
                                                        Props props) {
  // from and to are both 64-bit ids, so their order matters here and the compiler cannot catch a
  // swap.
  auto reply = expect_case<RuntimeResponse::kEdgeCreate>(
      execute(*this, edge_create_payload(std::move(model), from, to, std::move(props))), "CreateEdge");
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto edge = required<EdgeCreateResponse>(std::move(reply->edge), "EdgeCreateResponse.edge");
  if (!edge) return std::unexpected(std::move(edge.error()));
  return edge_record_from_proto(std::move(*edge));
}

ClientResult<StoredRel> GrpcWorkspaceClient::UpdateEdge(std::string model, std::int64_t id, Props props) {
  // An edge update has the node update's payload shape.
  auto payload = update_payload(std::move(model), id, std::move(props));
  // The payload is unpacked by hand rather than given to execute, which would wrap the UpdateNode
  // payload as it is and send a node update instead of an edge update.
  if (!payload) return failed(std::move(payload.error()));
  auto reply = expect_case<RuntimeResponse::kEdgeUpdate>(
      ExecuteWorkspace({WorkspaceOperation::UpdateEdge{std::move(payload->model), std::move(payload->props), id}}),
      "UpdateEdge");
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto edge = required<EdgeUpdateResponse>(std::move(reply->edge), "EdgeUpdateResponse.edge");
  if (!edge) return std::unexpected(std::move(edge.error()));
  return edge_record_from_proto(std::move(*edge));
}

ClientResult<DeleteResult> GrpcWorkspaceClient::DeleteEdge(std::string model, std::int64_t id) {
  auto reply = expect_case<RuntimeResponse::kEdgeDelete>(
      ExecuteWorkspace({WorkspaceOperation::DeleteEdge{std::move(model), id}}), "DeleteEdge");
  if (!reply) return std::unexpected(std::move(reply.error()));
  return required<EdgeDeleteResponse>(std::move(reply->deleted), "EdgeDeleteResponse.deleted");
}

ClientResult<EdgeFindResult> GrpcWorkspaceClient::FindEdges(EdgeFindRequest request) {
  auto reply =
      expect_case<RuntimeResponse::kEdgeFind>(execute(*this, edge_find_payload(std::move(request))), "FindEdges");
  if (!reply) return std::unexpected(std::move(reply.error()));
  return edge_find_result_from_proto(std::move(*reply));
}

ClientResult<ExplainResponse> GrpcWorkspaceClient::Explain(FindRequest request) {
  // Explain and Profile share query_payload, so a node, edge or traversal find is converted the
  // same way for both; only the operation wrapped around it differs.
  auto payload = query_payload(std::move(request));
  if (!payload) return failed(std::move(payload.error()));
  // The response payload is returned as received, without a further conversion.
  return expect_case<RuntimeResponse::kExplain>(ExecuteWorkspace({WorkspaceOperation::Explain{std::move(*payload)}}),
                                                "Explain");
}

ClientResult<ProfileResponse> GrpcWorkspaceClient::Profile(FindRequest request) {
  auto payload = query_payload(std::move(request));
  if (!payload) return failed(std::move(payload.error()));
  return expect_case<RuntimeResponse::kProfile>(ExecuteWorkspace({WorkspaceOperation::Profile{std::move(*payload)}}),
                                                "Profile");
}

ClientResult<GraphValue> GrpcWorkspaceClient::ApplyBatch(SessionBatchParams params) {
  // One call carries the whole batch. An operation that cannot be converted fails batch_payload,
  // and then none of the batch is sent.
  auto reply =
      expect_case<RuntimeResponse::kBatch>(execute(*this, batch_payload(std::move(params))), "ApplyBatch");
  if (!reply) return std::unexpected(std::move(reply.error()));
  return batch_result_from_proto(std::move(*reply));
}

}  // namespace kiv::service
