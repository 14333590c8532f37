#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/value/graph_value.hpp"

namespace kiv {

// The batch request as the batch executors receive it: read from the arguments of a
// `batch` method by the binding, carried unchanged by the runtime dispatcher. Field
// order is declaration order, which is also the order of each record's array form.

// How much the batch report carries: detailed adds the ids of the applied operations.
enum class SessionBatchResponse { Summary, Detailed };

// One end of an edge_create: a node id, or the ref that an earlier node_create of the
// same batch gave its node.
struct SessionBatchEndpoint {
  std::variant<std::int64_t, std::string> value;

  static SessionBatchEndpoint id(std::int64_t node_id) { return {node_id}; }
  static SessionBatchEndpoint ref(std::string name) { return {std::move(name)}; }

  friend bool operator==(const SessionBatchEndpoint&, const SessionBatchEndpoint&) = default;
};

// One field of a schema define; the type stays text until the executor reads it.
struct SessionBatchFieldParam {
  std::string name;
  std::string type;
  bool required = false;

  friend bool operator==(const SessionBatchFieldParam&, const SessionBatchFieldParam&) = default;
};

struct SessionBatchDefineNodeParams {
  std::string name;
  std::string id_field;
  std::vector<SessionBatchFieldParam> fields;

  friend bool operator==(const SessionBatchDefineNodeParams&, const SessionBatchDefineNodeParams&) = default;
};

struct SessionBatchDefineEdgeParams {
  std::string name;
  std::string from_model;
  std::string to_model;
  std::string id_field;
  std::vector<SessionBatchFieldParam> fields;

  friend bool operator==(const SessionBatchDefineEdgeParams&, const SessionBatchDefineEdgeParams&) = default;
};

struct SessionBatchNodeCreateParams {
  std::string model;
  GraphObject props;
  std::optional<std::string> ref;

  friend bool operator==(const SessionBatchNodeCreateParams&, const SessionBatchNodeCreateParams&) = default;
};

struct SessionBatchNodeUpdateParams {
  std::string model;
  std::int64_t id = 0;
  GraphObject props;

  friend bool operator==(const SessionBatchNodeUpdateParams&, const SessionBatchNodeUpdateParams&) = default;
};

struct SessionBatchNodeDeleteParams {
  std::string model;
  std::int64_t id = 0;

  friend bool operator==(const SessionBatchNodeDeleteParams&, const SessionBatchNodeDeleteParams&) = default;
};

struct SessionBatchEdgeCreateParams {
  std::string model;
  SessionBatchEndpoint from;
  SessionBatchEndpoint to;
  GraphObject props;

  friend bool operator==(const SessionBatchEdgeCreateParams&, const SessionBatchEdgeCreateParams&) = default;
};

struct SessionBatchEdgeUpdateParams {
  std::string model;
  std::int64_t id = 0;
  GraphObject props;

  friend bool operator==(const SessionBatchEdgeUpdateParams&, const SessionBatchEdgeUpdateParams&) = default;
};

struct SessionBatchEdgeDeleteParams {
  std::string model;
  std::int64_t id = 0;

  friend bool operator==(const SessionBatchEdgeDeleteParams&, const SessionBatchEdgeDeleteParams&) = default;
};

// One batch operation: its kind is the alternative, whose index is the kind's number
// (schema_define_node 0 ... edge_delete 7).
struct SessionBatchOp {
  using Variant = std::variant<SessionBatchDefineNodeParams, SessionBatchDefineEdgeParams,
                               SessionBatchNodeCreateParams, SessionBatchNodeUpdateParams,
                               SessionBatchNodeDeleteParams, SessionBatchEdgeCreateParams,
                               SessionBatchEdgeUpdateParams, SessionBatchEdgeDeleteParams>;
  Variant op;

  SessionBatchOp() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, SessionBatchOp>)SessionBatchOp(T&& args)
      : op(std::forward<T>(args)) {}

  friend bool operator==(const SessionBatchOp&, const SessionBatchOp&) = default;
};

// The op names, in the order of the kinds.
inline constexpr std::string_view kSessionBatchOpNames[] = {"schema_define_node", "schema_define_edge", "node_create",
                                                       "node_update",        "node_delete",        "edge_create",
                                                       "edge_update",        "edge_delete"};

inline std::string_view session_batch_op_name(const SessionBatchOp& op) { return kSessionBatchOpNames[op.op.index()]; }

// The whole request.
struct SessionBatchParams {
  bool atomic = true;
  bool allow_deletes = false;
  SessionBatchResponse response = SessionBatchResponse::Summary;
  std::vector<SessionBatchOp> ops;

  friend bool operator==(const SessionBatchParams&, const SessionBatchParams&) = default;
};

}  // namespace kiv
