/*
 * Keeps one compile-time list of message types and a helper that calls a templated callable once
 * per type. Tests that walk the messages see exactly what is in the tuple, so a new message is
 * covered only after it is added there. The tuple serves as a type list and no instance of it is
 * built.
 */
#pragma once

#include <tuple>

#include "messages/workspace_messages.hpp"

// Every message of kiv.service.v1, for the tests that walk them all.
namespace kiv::service::testing {

using AllServiceMessages = std::tuple<
    // values and records
    PropertyValue, Property, PropertyMap, FieldSpec, NodeModel, EdgeModel, StoredNode, StoredEdge, DeleteResult,
    DurableOperation, DurableOperationBatch, DurableMutationOutcome,
    // requests
    RuntimeRequest, DefineNodeRequest, DefineEdgeRequest, SchemaListRequest, IndexListRequest, SummaryRequest,
    NodeCreateRequest, NodeUpdateRequest, NodeDeleteRequest, EdgeCreateRequest, EdgeUpdateRequest, EdgeDeleteRequest,
    PropertyFilter, OrderTerm, TraversalStep, FindNodesRequest, FindEdgesRequest, QueryRequest, TraversalRequest,
    ExplainRequest, ProfileRequest, BatchRequest, BatchOperation, BatchNodeCreate, BatchEdgeCreate, BatchEndpoint,
    // responses
    RuntimeResponse, DefineNodeResponse, DefineEdgeResponse, NodeCreateResponse, NodeUpdateResponse,
    NodeDeleteResponse, EdgeCreateResponse, EdgeUpdateResponse, EdgeDeleteResponse, SchemaListResponse,
    NodeFindResponse, EdgeFindResponse, QueryResponse, NodeSet, EdgeSet, ExplainResponse, ProfileResponse,
    BatchResponse, BatchCount, BatchError, BatchAppliedId, IndexListResponse, SystemIndex, SummaryResponse,
    // envelopes
    WorkspaceHandle, WorkspaceRef, WorkspaceScope, WorkspaceOpenRequest, WorkspaceCreateRequest,
    WorkspaceRuntimeRequest, WorkspaceOpenResponse, WorkspaceCreateResponse, WorkspaceRuntimeResponse>;

// Calls f.template operator()<M>() for every message type M.
template <class F>
void for_each_message(F&& f) {
  // The typed null pointer exists only to let the compiler deduce M... and is not dereferenced.
  // The comma fold makes the calls in list order, and f is used as an lvalue because it is called
  // repeatedly.
  [&]<class... M>(std::tuple<M...>*) { (f.template operator()<M>(), ...); }(static_cast<AllServiceMessages*>(nullptr));
}

}  // namespace kiv::service::testing
