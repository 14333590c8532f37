#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/value/find_request.hpp"
#include "convert/response_conversion.hpp"

// The operation that a per-operation call hands to ExecuteWorkspace: the runtime's arguments
// with every property value already typed and every field type already numbered.
namespace kiv::service {

// (name, typed value) pairs in ascending byte order of the name.
using TypedProps = std::vector<std::pair<std::string, TypedValue>>;

struct TypedFilter {
  std::string field;
  TypedValue value;
  FilterOp op = FilterOp::Eq;
};

// A field definition whose value type is the service's number: 0 none, 1 String, 2 Int,
// 3 Float, 4 Bool.
struct FieldRecord {
  std::string name;
  std::uint32_t value_type = 0;
  bool required = false;
};

struct TypedNodeFind {
  std::string model_name;
  std::vector<TypedFilter> filters;
  std::vector<ViaStep> via;
  std::vector<TypedFilter> end_filters;
  std::vector<TypedFilter> edge_filters;
  std::optional<ReturnMode> return_;
  std::vector<OrderItem> order;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::optional<std::int64_t> id;
};

struct TypedEdgeFind {
  std::string model_name;
  std::vector<TypedFilter> filters;
  std::vector<OrderItem> order;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;
};

// The find of an explain or a profile: Node 0, Edge 1, Traversal 2.
struct TypedFindRequest {
  struct Node {
    TypedNodeFind request;
  };
  struct Edge {
    TypedEdgeFind request;
  };
  struct Traversal {
    TypedNodeFind request;
  };
  std::variant<Node, Edge, Traversal> find;
};

// One operation of a batch, in the order of the batch's operation kinds.
struct TypedBatchOp {
  struct DefineNode {
    std::string name;
    std::string id_field;
    std::vector<FieldRecord> fields;
  };
  struct DefineEdge {
    std::string name;
    std::string from_model;
    std::string to_model;
    std::string id_field;
    std::vector<FieldRecord> fields;
  };
  struct NodeCreate {
    std::string model;
    TypedProps props;
    std::optional<std::string> ref;
  };
  struct NodeUpdate {
    std::string model;
    std::int64_t id = 0;
    TypedProps props;
  };
  struct NodeDelete {
    std::string model;
    std::int64_t id = 0;
  };
  // A node id, or the ref of a node created earlier in the batch.
  using Endpoint = std::variant<std::int64_t, std::string>;
  struct EdgeCreate {
    std::string model;
    Endpoint from;
    Endpoint to;
    TypedProps props;
  };
  struct EdgeUpdate {
    std::string model;
    std::int64_t id = 0;
    TypedProps props;
  };
  struct EdgeDelete {
    std::string model;
    std::int64_t id = 0;
  };
  std::variant<DefineNode, DefineEdge, NodeCreate, NodeUpdate, NodeDelete, EdgeCreate, EdgeUpdate, EdgeDelete> op;
};

// The operation kinds; index() is the kind number, and the kind number plus one is the case
// of RuntimeRequest that carries it.
struct WorkspaceOperation {
  struct DefineNode {
    std::string name;
    std::string id_field;
    std::vector<FieldRecord> fields;
  };
  struct DefineEdge {
    std::string name;
    std::string from_model;
    std::string to_model;
    std::string id_field;
    std::vector<FieldRecord> fields;
  };
  struct SchemaList {};
  struct CreateNode {
    std::string model;
    TypedProps props;
  };
  struct UpdateNode {
    std::string model;
    TypedProps props;
    std::int64_t id = 0;
  };
  struct DeleteNode {
    std::string model;
    std::int64_t id = 0;
  };
  struct FindNodes {
    TypedNodeFind request;
  };
  struct CreateEdge {
    std::string model;
    TypedProps props;
    std::int64_t from = 0;
    std::int64_t to = 0;
  };
  struct UpdateEdge {
    std::string model;
    TypedProps props;
    std::int64_t id = 0;
  };
  struct DeleteEdge {
    std::string model;
    std::int64_t id = 0;
  };
  struct FindEdges {
    TypedEdgeFind request;
  };
  struct Query {
    TypedFindRequest request;
  };
  struct Explain {
    TypedFindRequest request;
  };
  struct Profile {
    TypedFindRequest request;
  };
  struct ApplyBatch {
    std::vector<TypedBatchOp> ops;
    bool atomic = true;
    bool allow_deletes = false;
    bool detailed = false;  // the report mode: summary or detailed
  };

  std::variant<DefineNode, DefineEdge, SchemaList, CreateNode, UpdateNode, DeleteNode, FindNodes, CreateEdge,
               UpdateEdge, DeleteEdge, FindEdges, Query, Explain, Profile, ApplyBatch>
      operation;
};

}  // namespace kiv::service
