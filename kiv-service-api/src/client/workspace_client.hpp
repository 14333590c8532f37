#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value/find_request.hpp"
#include "client/service_channel.hpp"
#include "client/tls_settings.hpp"
#include "convert/response_conversion.hpp"
#include "convert/workspace_operation.hpp"
#include "error/client_error.hpp"
#include "messages/workspace_messages.hpp"
#include "runtime/catalog/model.hpp"
#include "runtime/session/session_batch_params.hpp"
#include "runtime/session/session_find_request.hpp"

namespace kiv::service {

// How Connect reaches its workspace.
enum class WorkspaceMode { Create = 0, Open = 1 };

// The client of one remote workspace: the channel to the service, the endpoint and workspace
// reference texts exactly as given, and the handle that opening or creating the workspace
// returned. Every operation is one ExecuteWorkspace call carrying that handle; the client
// sends each operation once and keeps nothing between calls.
class GrpcWorkspaceClient {
 public:
  // Connects, then sends one OpenWorkspace (mode Open) or CreateWorkspace (any other mode)
  // and keeps the reply's handle. The TLS settings are only used while connecting.
  static ClientResult<GrpcWorkspaceClient> Connect(std::string endpoint, std::string workspace_ref,
                                                   std::optional<TlsSettings> tls, WorkspaceMode mode,
                                                   WorkspaceFormat format);

  const std::string& endpoint() const { return endpoint_; }
  const std::string& workspace_ref() const { return workspace_ref_; }
  const WorkspaceHandle& handle() const { return handle_; }

  // Sends one operation with the handle; the reply's RuntimeResponse, whatever its case.
  ClientResult<RuntimeResponse> ExecuteWorkspace(WorkspaceOperation operation);

  // The per-operation calls: each builds its payload, makes one ExecuteWorkspace call, checks
  // the reply's case and required field, and converts the result.
  ClientResult<RuntimeNodeModel> DefineNode(std::string name, std::string id_field, std::vector<RuntimeField> fields);
  ClientResult<RuntimeRelModel> DefineEdge(std::string name, std::string from_model, std::string to_model,
                                           std::string id_field, std::vector<RuntimeField> fields);
  ClientResult<service::SchemaList> SchemaList();
  ClientResult<kiv::StoredNode> CreateNode(std::string model, Props props);
  ClientResult<kiv::StoredNode> UpdateNode(std::string model, std::int64_t id, Props props);
  ClientResult<DeleteResult> DeleteNode(std::string model, std::int64_t id);
  ClientResult<NodeFindResult> FindNodes(NodeFindRequest request);
  ClientResult<StoredRel> CreateEdge(std::string model, std::int64_t from, std::int64_t to, Props props);
  ClientResult<StoredRel> UpdateEdge(std::string model, std::int64_t id, Props props);
  ClientResult<DeleteResult> DeleteEdge(std::string model, std::int64_t id);
  ClientResult<EdgeFindResult> FindEdges(EdgeFindRequest request);
  ClientResult<ExplainResponse> Explain(FindRequest request);
  ClientResult<ProfileResponse> Profile(FindRequest request);
  ClientResult<GraphValue> ApplyBatch(SessionBatchParams params);

 private:
  GrpcWorkspaceClient(std::unique_ptr<ServiceChannel> stub, std::string endpoint, std::string workspace_ref,
                      WorkspaceHandle handle)
      : stub_(std::move(stub)),
        endpoint_(std::move(endpoint)),
        workspace_ref_(std::move(workspace_ref)),
        handle_(std::move(handle)) {}

  std::unique_ptr<ServiceChannel> stub_;
  std::string endpoint_;
  std::string workspace_ref_;
  WorkspaceHandle handle_;
};

}  // namespace kiv::service
