#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "backend/storednode.hpp"
#include "base/value/find_request.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/catalog/durable_operation.hpp"
#include "runtime/catalog/model.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/session/find_result.hpp"
#include "runtime/session/session_batch_params.hpp"
#include "runtime/session/session_find_request.hpp"
#include "runtime/session/write_outcome.hpp"

namespace kiv {

// The requests and replies of the runtime dispatcher: plain values. Each tagged union
// keeps its alternatives in a fixed order, so that index() is the kind's code, and
// converts from any of its alternatives.

// Defining and listing models and links.
struct SchemaCommand {
  struct DefineNode {
    NodeModelDefinition definition;
  };
  struct DefineEdge {
    LinkModelDefinition definition;
  };
  struct List {};

  using Variant = std::variant<DefineNode, DefineEdge, List>;
  Variant command;

  SchemaCommand() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, SchemaCommand>)SchemaCommand(T&& alternative)
      : command(std::forward<T>(alternative)) {}
};

// The node writes and the node find. A command without values carries an empty object.
struct NodeCommand {
  struct Create {
    std::string model;
    GraphObject values;
  };
  struct Update {
    std::string model;
    NodeId id = 0;
    GraphObject values;
  };
  struct Delete {
    std::string model;
    NodeId id = 0;
  };
  struct Find {
    NodeFindRequest request;
  };

  using Variant = std::variant<Create, Update, Delete, Find>;
  Variant command;

  NodeCommand() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, NodeCommand>)NodeCommand(T&& alternative)
      : command(std::forward<T>(alternative)) {}
};

// The edge writes and the edge find; `model` names the link.
struct EdgeCommand {
  struct Create {
    std::string model;
    NodeId from = 0;
    NodeId to = 0;
    GraphObject values;
  };
  struct Update {
    std::string model;
    RelId id = 0;
    GraphObject values;
  };
  struct Delete {
    std::string model;
    RelId id = 0;
  };
  struct Find {
    EdgeFindRequest request;
  };

  using Variant = std::variant<Create, Update, Delete, Find>;
  Variant command;

  // Spelled out rather than defaulted: Create's member initializers count only once this
  // class is complete, so a defaulted constructor would be deleted for some compilers.
  EdgeCommand() : command(Create{}) {}
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, EdgeCommand>)EdgeCommand(T&& alternative)
      : command(std::forward<T>(alternative)) {}
};

// One request to the local session.
struct SessionRequest {
  struct Schema {
    SchemaCommand command;
  };
  struct Node {
    NodeCommand command;
  };
  struct Edge {
    EdgeCommand command;
  };
  struct Query {
    FindRequest find;
  };
  struct Explain {
    FindRequest find;
  };
  struct Profile {
    FindRequest find;
  };
  struct Batch {
    SessionBatchParams params;
  };
  struct Admin {};

  using Variant = std::variant<Schema, Node, Edge, Query, Explain, Profile, Batch, Admin>;
  Variant request;

  SessionRequest() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, SessionRequest>)SessionRequest(T&& alternative)
      : request(std::forward<T>(alternative)) {}
  // Makes the alternative `Kind` in place from `args`, with no temporary to move from
  // (a query's find, for one, made in its place from its own kind's tag).
  template <class Kind, class... Args>
  requires(sizeof...(Args) > 0 && std::is_constructible_v<Kind, Args && ...>) explicit SessionRequest(
      std::in_place_type_t<Kind> kind, Args&&... args)
      : request(kind, std::forward<Args>(args)...) {}
};

// The result of a node command.
struct NodeReply {
  struct Created {
    StoredNode node;
    friend bool operator==(const Created&, const Created&) = default;
  };
  struct Updated {
    StoredNode node;
    friend bool operator==(const Updated&, const Updated&) = default;
  };
  struct Deleted {
    DeleteOutcome outcome;
    friend bool operator==(const Deleted&, const Deleted&) = default;
  };
  // The rows of a node find: nodes, or the relationships of a find that returns them.
  struct Found {
    FoundNodeRows rows;
    friend bool operator==(const Found&, const Found&) = default;
  };

  using Variant = std::variant<Created, Updated, Deleted, Found>;
  Variant reply;

  NodeReply() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, NodeReply>)NodeReply(T&& alternative)
      : reply(std::forward<T>(alternative)) {}

  friend bool operator==(const NodeReply&, const NodeReply&) = default;
};

// The result of an edge command.
struct EdgeReply {
  struct Created {
    StoredRel rel;
    friend bool operator==(const Created&, const Created&) = default;
  };
  struct Updated {
    StoredRel rel;
    friend bool operator==(const Updated&, const Updated&) = default;
  };
  struct Deleted {
    DeleteOutcome outcome;
    friend bool operator==(const Deleted&, const Deleted&) = default;
  };
  // The link name of the find and its relationships in result order.
  struct Found {
    FoundEdgeRows rows;
    friend bool operator==(const Found&, const Found&) = default;
  };

  using Variant = std::variant<Created, Updated, Deleted, Found>;
  Variant reply;

  EdgeReply() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, EdgeReply>)EdgeReply(T&& alternative)
      : reply(std::forward<T>(alternative)) {}

  friend bool operator==(const EdgeReply&, const EdgeReply&) = default;
};

// The result proper of a request that succeeded.
struct SessionReplyBody {
  struct DefineNode {
    RuntimeNodeModel model;
    friend bool operator==(const DefineNode&, const DefineNode&) = default;
  };
  struct DefineEdge {
    RuntimeRelModel model;
    friend bool operator==(const DefineEdge&, const DefineEdge&) = default;
  };
  // Copies of the catalog's models and links, each list in ascending byte order of the
  // name, and the id type of the session's backend.
  struct SchemaList {
    std::vector<RuntimeNodeModel> node_models;
    std::vector<RuntimeRelModel> rel_models;
    IdType backend_id_type = IdType::Int64;
    friend bool operator==(const SchemaList&, const SchemaList&) = default;
  };
  struct Node {
    NodeReply reply;
    friend bool operator==(const Node&, const Node&) = default;
  };
  struct Edge {
    EdgeReply reply;
    friend bool operator==(const Edge&, const Edge&) = default;
  };
  struct Explain {
    GraphValue document;
    friend bool operator==(const Explain&, const Explain&) = default;
  };
  struct Profile {
    GraphValue document;
    friend bool operator==(const Profile&, const Profile&) = default;
  };
  struct Batch {
    GraphValue report;
    bool persist = false;
    friend bool operator==(const Batch&, const Batch&) = default;
  };

  using Variant = std::variant<DefineNode, DefineEdge, SchemaList, Node, Edge, Explain, Profile, Batch>;
  Variant body;

  SessionReplyBody() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, SessionReplyBody>)SessionReplyBody(T&& alternative)
      : body(std::forward<T>(alternative)) {}
  // Makes the alternative `Kind` in place from `args` (a node or edge reply from the tag
  // of its own kind, for one).
  template <class Kind, class... Args>
  requires(sizeof...(Args) > 0 && std::is_constructible_v<Kind, Args && ...>) explicit SessionReplyBody(
      std::in_place_type_t<Kind> kind, Args&&... args)
      : body(kind, std::forward<Args>(args)...) {}

  friend bool operator==(const SessionReplyBody&, const SessionReplyBody&) = default;
};

// A request that succeeded: the records of what it changed, in order (empty for a
// request that changes nothing), and its result.
struct SessionReply {
  std::vector<DurableOperation> durable_operations;
  SessionReplyBody body;

  friend bool operator==(const SessionReply&, const SessionReply&) = default;
};

}  // namespace kiv
