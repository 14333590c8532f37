#pragma once

#include <string>
#include <vector>

#include "base/value/backend_error.hpp"
#include "base/value/find_request.hpp"
#include "base/value/graph_value.hpp"
#include "convert/workspace_operation.hpp"
#include "messages/request_messages.hpp"
#include "runtime/catalog/model.hpp"
#include "runtime/session/session_batch_params.hpp"
#include "runtime/session/session_find_request.hpp"

// Turns the runtime's arguments into the service's request messages, in two stages: the
// payload builders check and type every value before anything is sent, and
// runtime_request_to_proto maps a typed operation onto its RuntimeRequest.
namespace kiv::service {

// A JSON value as a typed property value: strings, integers within int64, floats (an
// integral float stays a float) and bools; anything else is refused.
Result<TypedValue> json_to_property_value(GraphValue value);

// A batch field definition with its type text: "string" 1, "int" 2, "float" 3, "bool" 4,
// lower case only.
Result<FieldRecord> field_value_type_from_name(SessionBatchFieldParam field);

WorkspaceOperation::DefineNode define_node_payload(std::string name, std::string id_field,
                                                   std::vector<RuntimeField> fields);
WorkspaceOperation::DefineEdge define_edge_payload(std::string name, std::string from_model, std::string to_model,
                                                   std::string id_field, std::vector<RuntimeField> fields);
Result<WorkspaceOperation::CreateNode> node_create_payload(std::string model, Props props);
// The payload of a node update; an edge update has the same shape.
Result<WorkspaceOperation::UpdateNode> update_payload(std::string model, std::int64_t id, Props props);
Result<WorkspaceOperation::CreateEdge> edge_create_payload(std::string model, std::int64_t from, std::int64_t to,
                                                           Props props);
Result<WorkspaceOperation::FindNodes> node_find_payload(NodeFindRequest request);
Result<WorkspaceOperation::FindEdges> edge_find_payload(EdgeFindRequest request);
Result<TypedFindRequest> query_payload(FindRequest request);
// A batch with every operation typed; the first failing operation fails the whole batch.
Result<WorkspaceOperation::ApplyBatch> batch_payload(SessionBatchParams params);
Result<TypedBatchOp> batch_op_payload(SessionBatchOp op);

// A field record as a FieldSpec; a record without a value type is refused.
Result<FieldSpec> field_spec_to_proto(FieldRecord record);

// The RuntimeRequest of an operation; the kinds the service road does not carry are refused.
Result<RuntimeRequest> runtime_request_to_proto(WorkspaceOperation operation);

}  // namespace kiv::service
