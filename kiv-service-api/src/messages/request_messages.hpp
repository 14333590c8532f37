/*
 * Declares the request messages as plain structs, each with a field_table that ties a field number
 * and name to a member, so that generic code can walk a message without knowing its type.
 * RuntimeRequest is the outermost message and holds one operation in a variant; queries, batch
 * operations and batch endpoints choose their case the same way, with std::monostate standing for
 * no case. Where a Case enum exists, it lists the alternatives in variant order, so its values
 * compare directly with index(). Members hold each other by value, which is why the smaller
 * messages come before those that contain them.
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

// The operations that an ExecuteWorkspace call carries. The client only writes them.
namespace kiv::service {

// The batch form of this operation uses this same type, so a change here affects both
// RuntimeRequest and BatchOperation.
struct DefineNodeRequest {
  static constexpr std::string_view kName = "DefineNodeRequest";

  std::string name;
  std::string id_field;
  std::vector<FieldSpec> fields;

  // Numbers and names belong to the message format shared with the service, so they must agree
  // with its definition; the C++ member can be renamed freely as long as the pointer follows.
  static constexpr auto field_table() {
    return std::tuple{field(1, "name", &DefineNodeRequest::name), field(2, "id_field", &DefineNodeRequest::id_field),
                      field(3, "fields", &DefineNodeRequest::fields)};
  }
  friend bool operator==(const DefineNodeRequest&, const DefineNodeRequest&) = default;
};

// The four texts are neighbours of the same type, so swapping from_model and to_model in a
// positional initializer compiles and reverses the edge.
struct DefineEdgeRequest {
  static constexpr std::string_view kName = "DefineEdgeRequest";

  std::string name;
  std::string from_model;
  std::string to_model;
  std::string id_field;
  std::vector<FieldSpec> fields;

  static constexpr auto field_table() {
    return std::tuple{field(1, "name", &DefineEdgeRequest::name),
                      field(2, "from_model", &DefineEdgeRequest::from_model),
                      field(3, "to_model", &DefineEdgeRequest::to_model),
                      field(4, "id_field", &DefineEdgeRequest::id_field),
                      field(5, "fields", &DefineEdgeRequest::fields)};
  }
  friend bool operator==(const DefineEdgeRequest&, const DefineEdgeRequest&) = default;
};

// Has no fields, so the chosen case of RuntimeRequest is the whole message. It is still a type of
// its own, because a variant can be built and read by type only when its alternatives differ.
struct SchemaListRequest {
  static constexpr std::string_view kName = "SchemaListRequest";
  static constexpr auto field_table() { return std::tuple{}; }
  // With no members to compare, two instances are equal in every case.
  friend bool operator==(const SchemaListRequest&, const SchemaListRequest&) = default;
};

struct IndexListRequest {
  static constexpr std::string_view kName = "IndexListRequest";
  static constexpr auto field_table() { return std::tuple{}; }
  friend bool operator==(const IndexListRequest&, const IndexListRequest&) = default;
};

struct SummaryRequest {
  static constexpr std::string_view kName = "SummaryRequest";
  static constexpr auto field_table() { return std::tuple{}; }
  friend bool operator==(const SummaryRequest&, const SummaryRequest&) = default;
};

struct NodeCreateRequest {
  static constexpr std::string_view kName = "NodeCreateRequest";

  std::string model;
  // The optional keeps a missing map apart from a map that is present but empty.
  std::optional<PropertyMap> props;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &NodeCreateRequest::model), field(2, "props", &NodeCreateRequest::props)};
  }
  friend bool operator==(const NodeCreateRequest&, const NodeCreateRequest&) = default;
};

// The id is a plain integer, so an id that was never set looks the same as id 0; whoever fills the
// message has to set it.
struct NodeUpdateRequest {
  static constexpr std::string_view kName = "NodeUpdateRequest";

  std::string model;
  std::int64_t id = 0;
  std::optional<PropertyMap> props;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &NodeUpdateRequest::model), field(2, "id", &NodeUpdateRequest::id),
                      field(3, "props", &NodeUpdateRequest::props)};
  }
  friend bool operator==(const NodeUpdateRequest&, const NodeUpdateRequest&) = default;
};

// Also serves as the delete operation of a batch, where BatchRequest::allow_deletes travels beside
// it.
struct NodeDeleteRequest {
  static constexpr std::string_view kName = "NodeDeleteRequest";

  std::string model;
  std::int64_t id = 0;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &NodeDeleteRequest::model), field(2, "id", &NodeDeleteRequest::id)};
  }
  friend bool operator==(const NodeDeleteRequest&, const NodeDeleteRequest&) = default;
};

// The member order differs from WorkspaceOperation::CreateEdge, which has props before from and
// to, so values have to be copied by name. The endpoints are ids of existing nodes; an edge to a
// node made in the same batch needs BatchEdgeCreate.
struct EdgeCreateRequest {
  static constexpr std::string_view kName = "EdgeCreateRequest";

  std::string model;
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::optional<PropertyMap> props;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &EdgeCreateRequest::model), field(2, "from", &EdgeCreateRequest::from),
                      field(3, "to", &EdgeCreateRequest::to), field(4, "props", &EdgeCreateRequest::props)};
  }
  friend bool operator==(const EdgeCreateRequest&, const EdgeCreateRequest&) = default;
};

// Changes properties only: the message has no from or to, so it cannot express moving an edge to
// other nodes.
struct EdgeUpdateRequest {
  static constexpr std::string_view kName = "EdgeUpdateRequest";

  std::string model;
  std::int64_t id = 0;
  std::optional<PropertyMap> props;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &EdgeUpdateRequest::model), field(2, "id", &EdgeUpdateRequest::id),
                      field(3, "props", &EdgeUpdateRequest::props)};
  }
  friend bool operator==(const EdgeUpdateRequest&, const EdgeUpdateRequest&) = default;
};

struct EdgeDeleteRequest {
  static constexpr std::string_view kName = "EdgeDeleteRequest";

  std::string model;
  std::int64_t id = 0;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &EdgeDeleteRequest::model), field(2, "id", &EdgeDeleteRequest::id)};
  }
  friend bool operator==(const EdgeDeleteRequest&, const EdgeDeleteRequest&) = default;
};

// The numbers are what the message carries, so they must stay fixed. The fixed underlying type
// lets the enum hold any 32-bit value, named or not.
enum class PropertyFilterOp : std::int32_t {
  PROPERTY_FILTER_OP_EQ = 0,
  PROPERTY_FILTER_OP_NE = 1,
  PROPERTY_FILTER_OP_GT = 2,
  PROPERTY_FILTER_OP_GE = 3,
  PROPERTY_FILTER_OP_LT = 4,
  PROPERTY_FILTER_OP_LE = 5,
  PROPERTY_FILTER_OP_CONTAINS = 6,
};

struct PropertyFilter {
  static constexpr std::string_view kName = "PropertyFilter";

  std::string field;
  // The empty braces give zero, which is EQ, the same default as TypedFilter::op.
  PropertyFilterOp op{};
  // Comes after op here but before it in TypedFilter, so a filter is converted by member name, not
  // by position.
  std::optional<PropertyValue> value;

  static constexpr auto field_table() {
    // Qualified with wire:: because this struct has a data member called field, which would hide
    // the function of that name inside the class.
    return std::tuple{wire::field(1, "field", &PropertyFilter::field), wire::field(2, "op", &PropertyFilter::op),
                      wire::field(3, "value", &PropertyFilter::value)};
  }
  friend bool operator==(const PropertyFilter&, const PropertyFilter&) = default;
};

enum class OrderDirection : std::int32_t {
  ORDER_DIRECTION_ASC = 0,
  ORDER_DIRECTION_DESC = 1,
};

// One sort key. Position in the order list matters, and a direction left alone is zero, ascending.
struct OrderTerm {
  static constexpr std::string_view kName = "OrderTerm";

  std::string field;
  OrderDirection direction{};

  static constexpr auto field_table() {
    // Needs wire:: for the same reason as PropertyFilter: the member field hides the function.
    return std::tuple{wire::field(1, "field", &OrderTerm::field), wire::field(2, "direction", &OrderTerm::direction)};
  }
  friend bool operator==(const OrderTerm&, const OrderTerm&) = default;
};

enum class TraversalStepDirection : std::int32_t {
  TRAVERSAL_STEP_DIRECTION_OUT = 0,
  TRAVERSAL_STEP_DIRECTION_IN = 1,
  TRAVERSAL_STEP_DIRECTION_BOTH = 2,
};

// One hop of a traversal; FindNodesRequest::via holds the hops in sequence. The direction defaults
// to OUT, and end_model is a plain string, so unlike link it has no separate absent state.
struct TraversalStep {
  static constexpr std::string_view kName = "TraversalStep";

  TraversalStepDirection direction{};
  std::optional<std::string> link;  // absent: any link
  std::string end_model;

  static constexpr auto field_table() {
    return std::tuple{field(1, "direction", &TraversalStep::direction), field(2, "link", &TraversalStep::link),
                      field(3, "end_model", &TraversalStep::end_model)};
  }
  friend bool operator==(const TraversalStep&, const TraversalStep&) = default;
};

// END is zero, so a plain member could not tell a chosen END from no choice; FindNodesRequest
// therefore wraps this in an optional.
enum class ReturnKind : std::int32_t {
  RETURN_KIND_END = 0,
  RETURN_KIND_ROOT = 1,
  RETURN_KIND_EDGE = 2,
};

// Used both for a direct find and, inside QueryRequest and TraversalRequest, for queries, explains
// and profiles. The members are not in the order of TypedNodeFind, where via precedes end_filters
// and the return mode precedes order, so conversion must go by name.
struct FindNodesRequest {
  static constexpr std::string_view kName = "FindNodesRequest";

  std::string model;
  std::vector<PropertyFilter> filters;
  std::vector<PropertyFilter> end_filters;
  std::vector<PropertyFilter> edge_filters;
  std::vector<TraversalStep> via;
  std::vector<OrderTerm> order;
  // Optional so that a limit of 0 stays distinct from no limit given; offset and id follow the
  // same rule.
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::optional<std::int64_t> id;
  // The trailing underscore avoids the C++ keyword; the field table gives the name as "return".
  std::optional<ReturnKind> return_;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &FindNodesRequest::model),
                      field(2, "filters", &FindNodesRequest::filters),
                      field(3, "end_filters", &FindNodesRequest::end_filters),
                      field(4, "edge_filters", &FindNodesRequest::edge_filters),
                      field(5, "via", &FindNodesRequest::via),
                      field(6, "order", &FindNodesRequest::order),
                      field(7, "limit", &FindNodesRequest::limit),
                      field(8, "offset", &FindNodesRequest::offset),
                      field(9, "id", &FindNodesRequest::id),
                      field(10, "return", &FindNodesRequest::return_)};
  }
  // Compares member by member, and vectors element by element, so the same filters in another
  // order make the requests unequal.
  friend bool operator==(const FindNodesRequest&, const FindNodesRequest&) = default;
};

struct FindEdgesRequest {
  static constexpr std::string_view kName = "FindEdgesRequest";

  std::string model;
  std::vector<PropertyFilter> filters;
  std::vector<OrderTerm> order;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
  std::optional<std::int64_t> id;
  // Here from and to are optional, unlike in EdgeCreateRequest, because a find may leave either
  // end open and id 0 must not be read as open.
  std::optional<std::int64_t> from;
  std::optional<std::int64_t> to;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &FindEdgesRequest::model), field(2, "filters", &FindEdgesRequest::filters),
                      field(3, "order", &FindEdgesRequest::order),     field(4, "limit", &FindEdgesRequest::limit),
                      field(5, "offset", &FindEdgesRequest::offset),   field(6, "id", &FindEdgesRequest::id),
                      field(7, "from", &FindEdgesRequest::from),       field(8, "to", &FindEdgesRequest::to)};
  }
  friend bool operator==(const FindEdgesRequest&, const FindEdgesRequest&) = default;
};

// Wraps a node find so that a traversal has its own type and case in QueryRequest, though its
// content has the shape of a plain node find. The wrapped find can be absent, which differs from a
// find with default values.
struct TraversalRequest {
  static constexpr std::string_view kName = "TraversalRequest";

  std::optional<FindNodesRequest> node_find;

  static constexpr auto field_table() { return std::tuple{field(1, "node_find", &TraversalRequest::node_find)}; }
  friend bool operator==(const TraversalRequest&, const TraversalRequest&) = default;
};

struct QueryRequest {
  static constexpr std::string_view kName = "QueryRequest";
  // Each value is one more than the matching index of TypedFindRequest::find, because kNone comes
  // first: an edge find is index 1 there and kEdgeFind, 2, here.
  enum Case : std::size_t { kNone, kNodeFind, kEdgeFind, kTraversal };

  std::variant<std::monostate, FindNodesRequest, FindEdgesRequest, TraversalRequest> query;

  // The table has one entry for the whole variant, not one for each alternative.
  static constexpr auto field_table() { return std::tuple{field(1, "query", &QueryRequest::query)}; }
  friend bool operator==(const QueryRequest&, const QueryRequest&) = default;
};

struct ExplainRequest {
  static constexpr std::string_view kName = "ExplainRequest";

  // Can be unset in two ways: the optional is empty, or it holds a QueryRequest whose variant is
  // still std::monostate.
  std::optional<QueryRequest> query;

  static constexpr auto field_table() { return std::tuple{field(1, "query", &ExplainRequest::query)}; }
  friend bool operator==(const ExplainRequest&, const ExplainRequest&) = default;
};

// Same shape as ExplainRequest, but the separate type is what tells the two operations apart in
// RuntimeRequest.
struct ProfileRequest {
  static constexpr std::string_view kName = "ProfileRequest";

  std::optional<QueryRequest> query;

  static constexpr auto field_table() { return std::tuple{field(1, "query", &ProfileRequest::query)}; }
  friend bool operator==(const ProfileRequest&, const ProfileRequest&) = default;
};

enum class BatchResponseMode : std::int32_t {
  BATCH_RESPONSE_MODE_SUMMARY = 0,
  BATCH_RESPONSE_MODE_DETAILED = 1,
};

// Differs from NodeCreateRequest by ref, a label that a later BatchEndpoint in the batch can name
// before the node's id is known to the client.
struct BatchNodeCreate {
  static constexpr std::string_view kName = "BatchNodeCreate";

  std::string model;
  std::optional<PropertyMap> props;
  std::optional<std::string> ref;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &BatchNodeCreate::model), field(2, "props", &BatchNodeCreate::props),
                      field(3, "ref", &BatchNodeCreate::ref)};
  }
  friend bool operator==(const BatchNodeCreate&, const BatchNodeCreate&) = default;
};

// A node id, or the ref of a node created earlier in the same batch.
struct BatchEndpoint {
  static constexpr std::string_view kName = "BatchEndpoint";
  enum Case : std::size_t { kNone, kId, kRef };

  // Holding int64 and string as separate alternatives keeps id 7 and the ref "7" apart. A default
  // endpoint is std::monostate, so one alternative has to be assigned.
  std::variant<std::monostate, std::int64_t, std::string> endpoint_kind;

  static constexpr auto field_table() { return std::tuple{field(1, "endpoint_kind", &BatchEndpoint::endpoint_kind)}; }
  friend bool operator==(const BatchEndpoint&, const BatchEndpoint&) = default;
};

// Takes endpoints instead of bare ids, and for that reason cannot share EdgeCreateRequest; edge
// updates and deletes in a batch do reuse the standalone messages.
struct BatchEdgeCreate {
  static constexpr std::string_view kName = "BatchEdgeCreate";

  std::string model;
  std::optional<BatchEndpoint> from;
  std::optional<BatchEndpoint> to;
  std::optional<PropertyMap> props;

  static constexpr auto field_table() {
    return std::tuple{field(1, "model", &BatchEdgeCreate::model), field(2, "from", &BatchEdgeCreate::from),
                      field(3, "to", &BatchEdgeCreate::to), field(4, "props", &BatchEdgeCreate::props)};
  }
  friend bool operator==(const BatchEdgeCreate&, const BatchEdgeCreate&) = default;
};

struct BatchOperation {
  static constexpr std::string_view kName = "BatchOperation";
  // Follows TypedBatchOp::op shifted by one for kNone: NodeCreate is index 2 there and kNodeCreate
  // is 3 here. Enum, variant and TypedBatchOp have to change together.
  enum Case : std::size_t {
    kNone,
    kDefineNode,
    kDefineEdge,
    kNodeCreate,
    kNodeUpdate,
    kNodeDelete,
    kEdgeCreate,
    kEdgeUpdate,
    kEdgeDelete,
  };

  std::variant<std::monostate, DefineNodeRequest, DefineEdgeRequest, BatchNodeCreate, NodeUpdateRequest,
               NodeDeleteRequest, BatchEdgeCreate, EdgeUpdateRequest, EdgeDeleteRequest>
      operation;

  static constexpr auto field_table() { return std::tuple{field(1, "operation", &BatchOperation::operation)}; }
  friend bool operator==(const BatchOperation&, const BatchOperation&) = default;
};

struct BatchRequest {
  static constexpr std::string_view kName = "BatchRequest";

  // Starts false, whereas WorkspaceOperation::ApplyBatch starts true, so the flag must be copied
  // explicitly or a default batch would lose its atomicity.
  bool atomic = false;
  bool allow_deletes = false;
  BatchResponseMode response{};
  // Order is significant: a ref can only point to a node created earlier in this list.
  std::vector<BatchOperation> ops;

  static constexpr auto field_table() {
    return std::tuple{field(1, "atomic", &BatchRequest::atomic),
                      field(2, "allow_deletes", &BatchRequest::allow_deletes),
                      field(3, "response", &BatchRequest::response), field(4, "ops", &BatchRequest::ops)};
  }
  friend bool operator==(const BatchRequest&, const BatchRequest&) = default;
};

// One operation; the case number is the workspace operation kind plus one.
struct RuntimeRequest {
  static constexpr std::string_view kName = "RuntimeRequest";
  // For example, CreateNode is kind 3 and kNodeCreate is 4; ApplyBatch is kind 14 and kBatch is
  // 15. A new kind placed in the middle of one list but not the other would shift every later
  // pair.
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
    // This case and kSummary come after the last WorkspaceOperation kind and have no counterpart
    // there, so the plus-one rule ends at kBatch.
    kIndexList,
    kSummary,
  };

  // The alternatives must stay in the order of Case, as index() is compared with those values. A
  // default-constructed request holds std::monostate and names no operation.
  std::variant<std::monostate, DefineNodeRequest, DefineEdgeRequest, SchemaListRequest, NodeCreateRequest,
               NodeUpdateRequest, NodeDeleteRequest, FindNodesRequest, EdgeCreateRequest, EdgeUpdateRequest,
               EdgeDeleteRequest, FindEdgesRequest, QueryRequest, ExplainRequest, ProfileRequest, BatchRequest,
               IndexListRequest, SummaryRequest>
      request;

  static constexpr auto field_table() { return std::tuple{field(1, "request", &RuntimeRequest::request)}; }
  friend bool operator==(const RuntimeRequest&, const RuntimeRequest&) = default;
};

}  // namespace kiv::service
