#pragma once

#include <cstdint>
#include <optional>

#include "base/value/find_request.hpp"
#include "base/value/function_ref.hpp"
#include "call_frame.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/session/session_request.hpp"

namespace kivpy {

// The one reader of each operation's arguments, shared by the three session classes: it
// reads the bound arguments, in the order the method fixes, into the runtime's request
// types. A class tells the reader only what differs in its reading (how an id is read,
// how strictly a field type is); the result then goes to whoever executes it. Each
// reader returns nothing with a Python exception set.

// Which id argument is read: a node's or an edge's own id, or an edge's end.
enum class IdSlot { Node, Edge, From, To };

// How a class reads its id arguments.
struct IdReading {
  bool (*read)(PyObject* arg, IdSlot slot, std::int64_t& out);
  // True: an update reads its element id before it checks the type of `values`;
  // false: the type of `values` is checked before any id.
  bool element_id_before_values = false;
};

// The ids of Session: the argument's graph value text, then the session's id parser,
// whose errors name "node id", "edge id", "from node" or "to node".
extern const IdReading kSessionIds;
// The ids of ServiceSession: graph value text read as a signed 64-bit decimal integer,
// with the same labels.
extern const IdReading kServiceIds;
// The ids of Neo4jSession: an element id is an integer (or has __index__) in the signed
// 64-bit range, its errors naming `node_id` or `edge_id`; an edge end is graph value text
// read as a signed 64-bit decimal ("from_id must be an int for Neo4jSession").
extern const IdReading kNeo4jIds;

// How the type names of field definitions are read: strictly, or trimmed and in any
// ASCII case.
enum class FieldReading { Strict, Lenient };

// model_create(name, id_field, fields).
std::optional<kiv::NodeModelDefinition> read_node_definition(const BoundArgs& args, FieldReading reading);
// link_create(name, from_model, to_model, id_field, fields); `ends_known` runs after the
// names and before the fields are read, and stops the reading when it returns false
// (with the exception set).
std::optional<kiv::LinkModelDefinition> read_link_definition(
    const BoundArgs& args, FieldReading reading, kiv::FunctionRef<bool(const kiv::LinkModelDefinition&)> ends_known);
std::optional<kiv::LinkModelDefinition> read_link_definition(const BoundArgs& args, FieldReading reading);

// The writes: model_name; the ids and the type of `values` in the class's order; then
// the contents of `values` (an omitted or None values gives the empty object).
std::optional<kiv::NodeCommand::Create> read_node_create(const BoundArgs& args, const IdReading& ids);
std::optional<kiv::NodeCommand::Update> read_node_update(const BoundArgs& args, const IdReading& ids);
std::optional<kiv::NodeCommand::Delete> read_node_delete(const BoundArgs& args, const IdReading& ids);
std::optional<kiv::EdgeCommand::Create> read_edge_create(const BoundArgs& args, const IdReading& ids);
std::optional<kiv::EdgeCommand::Update> read_edge_update(const BoundArgs& args, const IdReading& ids);
std::optional<kiv::EdgeCommand::Delete> read_edge_delete(const BoundArgs& args, const IdReading& ids);

// (model_name, filters): model_name a str, filters None or a dict (borrowed; nullptr
// when omitted or None).
bool read_find_target(const BoundArgs& args, std::string& model_name, PyObject*& filters);
// A filters dict as an options object read by the engine's option reader, whose
// refusal raises KivError.
std::optional<kiv::NodeFindRequest> read_node_find_options(std::string model_name, PyObject* filters);
// The same read into `out` (a request already in its place); false with the exception
// set, `out` then unspecified.
bool read_node_find_options(std::string model_name, PyObject* filters, kiv::NodeFindRequest& out);
// edge_find(model_name, filters): the options object of the filters dict.
std::optional<kiv::EdgeFindRequest> read_edge_find(const BoundArgs& args);
// The same read into `out` (a request already in its place); false with the exception
// set, `out` then unspecified.
bool read_edge_find(const BoundArgs& args, kiv::EdgeFindRequest& out);
// node_find(model_name, filters) of a class whose node find reads only a filters dict.
std::optional<kiv::NodeFindRequest> read_filters_node_find(const BoundArgs& args);
// The node-find family on the keyword road: every filter key is a property filter.
std::optional<kiv::NodeFindRequest> read_keyword_node_find(const BoundArgs& args);

}  // namespace kivpy
