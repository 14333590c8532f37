/*
 * Describes the replies to runtime operations as plain structs, each paired with a table that ties
 * Protobuf field numbers to members. To decode, the generic codec walks field_table(): it looks up
 * the number of an incoming field, merges the value into the member, and on failure adds kName and
 * the field name to the error path. RuntimeResponse sits on top and holds one reply in a variant.
 * Nothing here checks that a reply is complete: a missing field leaves an empty optional, an empty
 * list or a default value, and readers have to test for that.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "messages/value_messages.hpp"
#include "wire/message_fields.hpp"

// The results that an ExecuteWorkspace call returns. The client only reads them.
namespace kiv::service {

// The two optionals are independent. A reply that carries only field 2 decodes successfully with
// model unset, so test each one before dereferencing it.
struct DefineNodeResponse {
  static constexpr std::string_view kName = "DefineNodeResponse";

  std::optional<NodeModel> model;
  // If field 2 arrives twice, the codec merges into the value already present: two parts with one
  // durable operation and a count of 1 each give a list of two operations but a count of 1.
  std::optional<DurableMutationOutcome> durability;

  // The numbers are the wire contract; the order of the struct members is free. Swapping 1 and 2
  // would read the bytes of a model into durability, since both are length-delimited and pass the
  // wire type check.
  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &DefineNodeResponse::model),
                      field(2, "durability", &DefineNodeResponse::durability)};
  }
  // Compares member by member; an unset optional differs from one that holds an all-default value.
  friend bool operator==(const DefineNodeResponse&, const DefineNodeResponse&) = default;
};

// Uses the same field numbers as DefineNodeResponse, so the bytes alone do not tell the two apart;
// the case number in RuntimeResponse decides which table reads them.
struct DefineEdgeResponse {
  static constexpr std::string_view kName = "DefineEdgeResponse";

  std::optional<EdgeModel> model;
  std::optional<DurableMutationOutcome> durability;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &DefineEdgeResponse::model),
                      field(2, "durability", &DefineEdgeResponse::durability)};
  }
  friend bool operator==(const DefineEdgeResponse&, const DefineEdgeResponse&) = default;
};

struct NodeCreateResponse {
  static constexpr std::string_view kName = "NodeCreateResponse";

  // Set as soon as field 1 arrives, even with length zero; the node then has id 0, no labels and
  // unset props.
  std::optional<StoredNode> node;
  std::optional<DurableMutationOutcome> durability;

  static constexpr auto field_table() {
    return std::tuple{field(1, "node", &NodeCreateResponse::node),
                      field(2, "durability", &NodeCreateResponse::durability)};
  }
  friend bool operator==(const NodeCreateResponse&, const NodeCreateResponse&) = default;
};

// Mirrors NodeCreateResponse field for field. Being a separate type lets std::get and std::visit
// tell an update from a create in the RuntimeResponse variant.
struct NodeUpdateResponse {
  static constexpr std::string_view kName = "NodeUpdateResponse";

  std::optional<StoredNode> node;
  std::optional<DurableMutationOutcome> durability;

  static constexpr auto field_table() {
    return std::tuple{field(1, "node", &NodeUpdateResponse::node),
                      field(2, "durability", &NodeUpdateResponse::durability)};
  }
  friend bool operator==(const NodeUpdateResponse&, const NodeUpdateResponse&) = default;
};

struct NodeDeleteResponse {
  static constexpr std::string_view kName = "NodeDeleteResponse";

  // Holds the model name and the id, not the properties of the deleted node.
  std::optional<DeleteResult> deleted;
  std::optional<DurableMutationOutcome> durability;

  static constexpr auto field_table() {
    return std::tuple{field(1, "deleted", &NodeDeleteResponse::deleted),
                      field(2, "durability", &NodeDeleteResponse::durability)};
  }
  friend bool operator==(const NodeDeleteResponse&, const NodeDeleteResponse&) = default;
};

struct EdgeCreateResponse {
  static constexpr std::string_view kName = "EdgeCreateResponse";

  std::optional<StoredEdge> edge;
  std::optional<DurableMutationOutcome> durability;

  static constexpr auto field_table() {
    return std::tuple{field(1, "edge", &EdgeCreateResponse::edge),
                      field(2, "durability", &EdgeCreateResponse::durability)};
  }
  friend bool operator==(const EdgeCreateResponse&, const EdgeCreateResponse&) = default;
};

struct EdgeUpdateResponse {
  static constexpr std::string_view kName = "EdgeUpdateResponse";

  std::optional<StoredEdge> edge;
  std::optional<DurableMutationOutcome> durability;

  static constexpr auto field_table() {
    return std::tuple{field(1, "edge", &EdgeUpdateResponse::edge),
                      field(2, "durability", &EdgeUpdateResponse::durability)};
  }
  friend bool operator==(const EdgeUpdateResponse&, const EdgeUpdateResponse&) = default;
};

// Shares DeleteResult with NodeDeleteResponse, and that type does not say whether a node or an
// edge was deleted; code that passes it on must keep that fact itself.
struct EdgeDeleteResponse {
  static constexpr std::string_view kName = "EdgeDeleteResponse";

  std::optional<DeleteResult> deleted;
  std::optional<DurableMutationOutcome> durability;

  static constexpr auto field_table() {
    return std::tuple{field(1, "deleted", &EdgeDeleteResponse::deleted),
                      field(2, "durability", &EdgeDeleteResponse::durability)};
  }
  friend bool operator==(const EdgeDeleteResponse&, const EdgeDeleteResponse&) = default;
};

struct SchemaListResponse {
  static constexpr std::string_view kName = "SchemaListResponse";

  // Each arriving field 1 appends one model, in order of arrival. An empty list and a list that
  // was not sent look the same.
  std::vector<NodeModel> node_models;
  std::vector<EdgeModel> edge_models;
  // A plain field without presence: a reply that lacks field 3 leaves ID_TYPE_UNSPECIFIED.
  IdType backend_id_type{};

  static constexpr auto field_table() {
    return std::tuple{field(1, "node_models", &SchemaListResponse::node_models),
                      field(2, "edge_models", &SchemaListResponse::edge_models),
                      field(3, "backend_id_type", &SchemaListResponse::backend_id_type)};
  }
  friend bool operator==(const SchemaListResponse&, const SchemaListResponse&) = default;
};

// Can carry nodes and edges together, unlike the NodeSet and EdgeSet cases of a query. Decoding
// does not check that the endpoints of the edges appear among the nodes.
struct NodeFindResponse {
  static constexpr std::string_view kName = "NodeFindResponse";

  std::string model;
  std::vector<StoredNode> nodes;
  std::vector<StoredEdge> edges;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &NodeFindResponse::model), field(2, "nodes", &NodeFindResponse::nodes),
                      field(3, "edges", &NodeFindResponse::edges)};
  }
  friend bool operator==(const NodeFindResponse&, const NodeFindResponse&) = default;
};

struct EdgeFindResponse {
  static constexpr std::string_view kName = "EdgeFindResponse";

  std::string model;
  std::vector<StoredEdge> edges;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &EdgeFindResponse::model), field(2, "edges", &EdgeFindResponse::edges)};
  }
  friend bool operator==(const EdgeFindResponse&, const EdgeFindResponse&) = default;
};

// Must be defined before QueryResponse, because a variant needs complete types as its
// alternatives.
struct NodeSet {
  static constexpr std::string_view kName = "NodeSet";

  std::string model;
  std::vector<StoredNode> nodes;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &NodeSet::model), field(2, "nodes", &NodeSet::nodes)};
  }
  friend bool operator==(const NodeSet&, const NodeSet&) = default;
};

struct EdgeSet {
  static constexpr std::string_view kName = "EdgeSet";

  std::string model;
  std::vector<StoredEdge> edges;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &EdgeSet::model), field(2, "edges", &EdgeSet::edges)};
  }
  friend bool operator==(const EdgeSet&, const EdgeSet&) = default;
};

struct QueryResponse {
  static constexpr std::string_view kName = "QueryResponse";
  // The enumerators equal the variant indexes, and the codec derives the field number as first
  // number + index - 1: kEdges is 2, so an EdgeSet is field 1 + 2 - 1 = 2. Add a new case at the
  // end of both lists, or the later numbers shift.
  enum Case : std::size_t { kNone, kNodes, kEdges };

  // A NodeSet without nodes is still the case kNodes, so test the index and not the list size to
  // tell an empty result from none. If both cases arrive, the later one replaces the earlier; the
  // same case sent twice merges, which appends its nodes.
  std::variant<std::monostate, NodeSet, EdgeSet> result;

  // One row covers both case numbers. A failure in either case is therefore reported as
  // QueryResponse.result, without the name of the case.
  static constexpr auto field_table() { return std::tuple{field(1, "result", &QueryResponse::result)}; }
  friend bool operator==(const QueryResponse&, const QueryResponse&) = default;
};

// Serves both as a reply of its own and as the plan inside ProfileResponse, so a change to its
// table affects both.
struct ExplainResponse {
  static constexpr std::string_view kName = "ExplainResponse";

  std::string plan_kind;
  std::vector<std::string> steps;
  std::vector<std::string> indexes;

  static constexpr auto field_table() {
    return std::tuple{field(1, "plan_kind", &ExplainResponse::plan_kind), field(2, "steps", &ExplainResponse::steps),
                      field(3, "indexes", &ExplainResponse::indexes)};
  }
  friend bool operator==(const ExplainResponse&, const ExplainResponse&) = default;
};

struct ProfileResponse {
  static constexpr std::string_view kName = "ProfileResponse";

  // Costs one more nesting level than a direct ExplainResponse, and may be unset while the two
  // numbers below are filled.
  std::optional<ExplainResponse> plan;
  std::uint64_t row_count = 0;
  std::uint64_t elapsed_micros = 0;

  static constexpr auto field_table() {
    return std::tuple{field(1, "plan", &ProfileResponse::plan), field(2, "row_count", &ProfileResponse::row_count),
                      field(3, "elapsed_micros", &ProfileResponse::elapsed_micros)};
  }
  friend bool operator==(const ProfileResponse&, const ProfileResponse&) = default;
};

struct BatchCount {
  static constexpr std::string_view kName = "BatchCount";

  std::string op;
  std::string model;
  std::uint32_t count = 0;

  static constexpr auto field_table() {
    return std::tuple{field(1, "op", &BatchCount::op), field(2, "model", &BatchCount::model),
                      field(3, "count", &BatchCount::count)};
  }
  friend bool operator==(const BatchCount&, const BatchCount&) = default;
};

struct BatchError {
  static constexpr std::string_view kName = "BatchError";

  // Zero is also what a missing field leaves, so an index of 0 does not prove that field 1 was
  // sent.
  std::uint32_t index = 0;
  std::string message;
  std::string recovery_hint;

  static constexpr auto field_table() {
    return std::tuple{field(1, "index", &BatchError::index), field(2, "message", &BatchError::message),
                      field(3, "recovery_hint", &BatchError::recovery_hint)};
  }
  friend bool operator==(const BatchError&, const BatchError&) = default;
};

// local_ref is the one member here with presence: a reference sent as empty text stays distinct
// from an unset one, while an id of 0 and a missing id look alike.
struct BatchAppliedId {
  static constexpr std::string_view kName = "BatchAppliedId";

  std::string op;
  std::string model;
  std::int64_t id = 0;
  std::optional<std::string> local_ref;  // unset when the operation named no batch ref

  static constexpr auto field_table() {
    return std::tuple{field(1, "op", &BatchAppliedId::op), field(2, "model", &BatchAppliedId::model),
                      field(3, "id", &BatchAppliedId::id), field(4, "local_ref", &BatchAppliedId::local_ref)};
  }
  friend bool operator==(const BatchAppliedId&, const BatchAppliedId&) = default;
};

// The flags, the count and the lists are taken as sent. Decoding does not compare operation_count
// with the sizes or sums of the lists, so do not use it as a bound for indexing them.
struct BatchResponse {
  static constexpr std::string_view kName = "BatchResponse";

  bool applied = false;
  bool atomic = false;
  std::uint32_t operation_count = 0;
  std::vector<BatchCount> counts;
  std::vector<BatchError> errors;
  std::vector<BatchAppliedId> ids;
  std::optional<DurableMutationOutcome> durability;

  static constexpr auto field_table() {
    return std::tuple{field(1, "applied", &BatchResponse::applied),
                      field(2, "atomic", &BatchResponse::atomic),
                      field(3, "operation_count", &BatchResponse::operation_count),
                      field(4, "counts", &BatchResponse::counts),
                      field(5, "errors", &BatchResponse::errors),
                      field(6, "ids", &BatchResponse::ids),
                      field(7, "durability", &BatchResponse::durability)};
  }
  friend bool operator==(const BatchResponse&, const BatchResponse&) = default;
};

struct SystemIndex {
  static constexpr std::string_view kName = "SystemIndex";

  std::string name;
  std::string model;
  std::vector<std::string> fields;
  // Reads as false both when sent as false and when left out.
  bool durable = false;
  std::string note;

  static constexpr auto field_table() {
    return std::tuple{field(1, "name", &SystemIndex::name), field(2, "model", &SystemIndex::model),
                      field(3, "fields", &SystemIndex::fields), field(4, "durable", &SystemIndex::durable),
                      field(5, "note", &SystemIndex::note)};
  }
  friend bool operator==(const SystemIndex&, const SystemIndex&) = default;
};

struct IndexListResponse {
  static constexpr std::string_view kName = "IndexListResponse";

  // An index is appended once it has been read in full; a failure inside one ends the whole
  // decode, so no partial list reaches the caller.
  std::vector<SystemIndex> indexes;

  static constexpr auto field_table() { return std::tuple{field(1, "indexes", &IndexListResponse::indexes)}; }
  friend bool operator==(const IndexListResponse&, const IndexListResponse&) = default;
};

struct SummaryResponse {
  static constexpr std::string_view kName = "SummaryResponse";

  std::uint64_t node_count = 0;
  std::uint64_t edge_count = 0;
  std::uint64_t node_model_count = 0;
  std::uint64_t edge_model_count = 0;
  std::string backend;

  static constexpr auto field_table() {
    return std::tuple{field(1, "node_count", &SummaryResponse::node_count),
                      field(2, "edge_count", &SummaryResponse::edge_count),
                      field(3, "node_model_count", &SummaryResponse::node_model_count),
                      field(4, "edge_model_count", &SummaryResponse::edge_model_count),
                      field(5, "backend", &SummaryResponse::backend)};
  }
  friend bool operator==(const SummaryResponse&, const SummaryResponse&) = default;
};

// The result of one operation; the case number is that of the request it answers.
struct RuntimeResponse {
  static constexpr std::string_view kName = "RuntimeResponse";
  // Must keep the order of the variant below, since the enumerators are compared with its index
  // and the index fixes the field number. kNodeDelete is 6, so NodeDeleteResponse sits at index 6
  // and travels as field 1 + 6 - 1 = 6.
  enum Case : std::size_t {
    kNone,
    kDefineNode,
    kDefineEdge,
    kSchemaList,
    kNodeCreate,
    kNodeUpdate,
    kNodeDelete,
    kNodeFind,
    kEdgeCreate,
    kEdgeUpdate,
    kEdgeDelete,
    kEdgeFind,
    kQuery,
    kExplain,
    kProfile,
    kBatch,
    kIndexList,
    kSummary,
  };

  // Stays monostate when the reply holds no case or just numbers outside the table, which are
  // skipped. A successful decode thus does not prove that there is an answer; check for kNone
  // first.
  std::variant<std::monostate, DefineNodeResponse, DefineEdgeResponse, SchemaListResponse, NodeCreateResponse,
               NodeUpdateResponse, NodeDeleteResponse, NodeFindResponse, EdgeCreateResponse, EdgeUpdateResponse,
               EdgeDeleteResponse, EdgeFindResponse, QueryResponse, ExplainResponse, ProfileResponse, BatchResponse,
               IndexListResponse, SummaryResponse>
      response;

  // This single row spans the numbers 1 to 17, so a second member could not take number 2; it
  // would need one past the last case.
  static constexpr auto field_table() { return std::tuple{field(1, "response", &RuntimeResponse::response)}; }
  friend bool operator==(const RuntimeResponse&, const RuntimeResponse&) = default;
};

}  // namespace kiv::service
