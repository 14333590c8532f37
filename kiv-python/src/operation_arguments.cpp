/*
 * Turns the bound Python arguments of an operation into the runtime's request objects. A write
 * goes through read_command, which makes an empty command and lets read_write fill its fields,
 * with the ids parsed by the IdReading passed in. A find on a filters dict checks the argument
 * types first, then converts the dict to an options object for the engine's parser; the keyword
 * find goes through NodeFindArgs instead. Reading stops at the first refused argument, so the
 * order of the checks decides which exception the caller sees.
 */
#include "operation_arguments.hpp"

#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include "base/value/find_options.hpp"
#include "base/value/text_grammar.hpp"
#include "errors.hpp"
#include "field_definitions.hpp"
#include "find_arguments.hpp"
#include "py_ref.hpp"
#include "runtime/session/session_id.hpp"
#include "value_conversion.hpp"

namespace kivpy {
namespace {

const char* id_label(IdSlot slot) {
  switch (slot) {
    case IdSlot::Node:
      return "node id";
    case IdSlot::Edge:
      return "edge id";
    case IdSlot::From:
      return "from node";
    case IdSlot::To:
      return "to node";
  }
  // Reached only for a value outside the four enumerators, each of which returns above.
  return "";
}

// A Session id: its graph value text, then the session's id parser with its label.
bool read_session_id(PyObject* arg, IdSlot slot, std::int64_t& out) {
  // An exact int reads as its decimal text, which parses back to itself: take it as it
  // is. Every other object (and an int out of range) takes the text road.
  if (PyLong_CheckExact(arg)) {
    const long long value = PyLong_AsLongLong(arg);
    // -1 is both a valid id and the error mark, so it counts as a failure only with an exception
    // pending: the int -1 is accepted here, while 2**63 overflows and falls through. The smallest
    // 64-bit value falls through as well, which leaves the decision on it to the session's id
    // parser.
    if (!(value == -1 && PyErr_Occurred()) && value != std::numeric_limits<long long>::min()) {
      out = value;
      return true;
    }
    // Drops the OverflowError of an int out of range, which must not stay pending while the text
    // reading below runs and reports its own result.
    PyErr_Clear();
  }
  auto text = py_to_graph_value_text(arg);
  if (!text) return false;
  auto id = kiv::parse_session_id(kiv::IdType::Int64, *text, id_label(slot));
  if (!id) {
    raise_backend_error(id.error());
    return false;
  }
  out = *id;
  return true;
}

// Fits parse_service_id to the signature of IdReading::read, adding the label of the slot for its
// errors.
bool read_service_id(PyObject* arg, IdSlot slot, std::int64_t& out) {
  auto id = parse_service_id(arg, id_label(slot));
  if (!id) return false;
  out = *id;
  return true;
}

// A Neo4j element id: a Python integer (or an object with an integer index) within the
// signed 64-bit range; the interpreter's OverflowError passes unchanged.
bool read_element_id(PyObject* arg, const char* name, std::int64_t& out) {
  // The index protocol refuses floats and strings instead of converting them: 3.0 and "3" fail
  // here, while True, being an int, reads as 1.
  PyRef index = PyRef::steal(PyNumber_Index(arg));
  if (!index) return wrap_argument_error(name);
  long long value = PyLong_AsLongLong(index.get());
  // An id of -1 passes because no exception is pending; 2**63 also gives -1, but with an
  // OverflowError set.
  if (value == -1 && PyErr_Occurred()) return wrap_argument_error(name);
  out = value;
  return true;
}

// A Neo4j edge end: its graph value text read as a signed 64-bit decimal integer.
bool read_endpoint_id(PyObject* arg, const char* message, std::int64_t& out) {
  auto text = py_to_graph_value_text(arg);
  if (!text) return false;
  auto id = kiv::parse_i64_text(*text);
  if (!id) {
    // The parser's own error is replaced by the caller's message, which names the argument at
    // fault.
    raise_type_error(message);
    return false;
  }
  out = *id;
  return true;
}

// Splits the slots between two readings: a node's or edge's own id goes through the index
// protocol, an edge's ends through their graph value text. So the two kinds of id can accept
// different objects and raise different errors.
bool read_neo4j_id(PyObject* arg, IdSlot slot, std::int64_t& out) {
  switch (slot) {
    case IdSlot::Node:
      return read_element_id(arg, "node_id", out);
    case IdSlot::Edge:
      return read_element_id(arg, "edge_id", out);
    case IdSlot::From:
      return read_endpoint_id(arg, "from_id must be an int for Neo4jSession", out);
    case IdSlot::To:
      return read_endpoint_id(arg, "to_id must be an int for Neo4jSession", out);
  }
  return false;
}

// Where a write's arguments go: the fields of the command being read, so that nothing
// is read into a temporary and moved on. `values` is null for a write without values.
struct WriteTarget {
  // A reference, so a WriteTarget must not outlive the command it points into. The pointers below
  // stay null for the parts a write lacks.
  std::string& model_name;
  std::int64_t* id = nullptr;
  std::int64_t* to_id = nullptr;
  kiv::GraphObject* values = nullptr;
};

// Reads model_name, the ids of `slots` (in order, from slot 1) and, for a write with
// values, the values argument after them: its type before the ids, or after an update's
// own id where the class reads it so, and its contents last.
bool read_write(const BoundArgs& args, const IdReading& ids, std::initializer_list<IdSlot> slots,
                const WriteTarget& out) {
  const bool has_values = out.values != nullptr;
  if (!convert_text_arg(args[0], "model_name", out.model_name)) return false;
  PyObject* values = nullptr;
  // The values come right after the ids: at index 1 for a node create, 2 for an update and 3 for
  // an edge create.
  PyObject* values_arg = args[1 + slots.size()];
  const auto check_values = [&] {
    // Passes at once for a write without values. An omitted argument leaves `values` null, which
    // the conversion at the end turns into an empty object.
    return !has_values || is_omitted(values_arg) || convert_dict_arg(values_arg, "values", values);
  };
  // True only for a write with a single own id, in a class that sets the flag. An edge create has
  // two slots, so its values are type-checked first even with kNeo4jIds. For example, an update
  // given both a bad id and a list as values raises for the id with kNeo4jIds, but for the values
  // with kSessionIds.
  const bool element_first = ids.element_id_before_values && slots.size() == 1 &&
                             (*slots.begin() == IdSlot::Node || *slots.begin() == IdSlot::Edge);
  if (!element_first && !check_values()) return false;
  std::size_t slot = 1;
  for (IdSlot which : slots) {
    // The first slot is stored through `id` and the second through `to_id`, so the target must
    // supply a non-null pointer for each slot listed.
    if (!ids.read(args[slot], which, slot == 1 ? *out.id : *out.to_id)) return false;
    ++slot;
  }
  if (element_first && !check_values()) return false;
  if (has_values) {
    // Only the type was checked so far; a fault inside the dict is therefore raised after one in
    // the ids.
    auto object = py_dict_to_json_object(values);
    if (!object) return false;
    *out.values = std::move(*object);
  }
  return true;
}

std::optional<std::vector<kiv::FieldDefinition>> read_fields(PyObject* arg, FieldReading reading) {
  return reading == FieldReading::Strict ? parse_field_definitions(arg) : parse_neo4j_field_definitions(arg);
}

}  // namespace

const IdReading kSessionIds{&read_session_id};
const IdReading kServiceIds{&read_service_id};
// The second member makes an update read its id before it checks the type of `values`; the two
// readings above keep the default, false.
const IdReading kNeo4jIds{&read_neo4j_id, true};

std::optional<kiv::NodeModelDefinition> read_node_definition(const BoundArgs& args, FieldReading reading) {
  kiv::NodeModelDefinition definition;
  if (!convert_text_arg(args[0], "name", definition.name) ||
      !convert_text_arg(args[1], "id_field", definition.id_field))
    return std::nullopt;
  // Read last, so a wrong name or id_field is raised before a fault in the fields.
  auto fields = read_fields(args[2], reading);
  if (!fields) return std::nullopt;
  definition.fields = std::move(*fields);
  return definition;
}

// The || chain calls `ends_known` only once all four texts are converted, so it can rely on the
// model names; `definition.fields` is still empty then.
std::optional<kiv::LinkModelDefinition> read_link_definition(
    const BoundArgs& args, FieldReading reading, kiv::FunctionRef<bool(const kiv::LinkModelDefinition&)> ends_known) {
  kiv::LinkModelDefinition definition;
  if (!convert_text_arg(args[0], "name", definition.name) ||
      !convert_text_arg(args[1], "from_model", definition.from_model) ||
      !convert_text_arg(args[2], "to_model", definition.to_model) ||
      !convert_text_arg(args[3], "id_field", definition.id_field) || !ends_known(definition))
    return std::nullopt;
  auto fields = read_fields(args[4], reading);
  if (!fields) return std::nullopt;
  definition.fields = std::move(*fields);
  return definition;
}

// The reading without a check of the end models: the predicate accepts every definition.
std::optional<kiv::LinkModelDefinition> read_link_definition(const BoundArgs& args, FieldReading reading) {
  return read_link_definition(args, reading, [](const kiv::LinkModelDefinition&) { return true; });
}

namespace {

// Reads a write into an empty command inside the returned value, which is returned as it
// is (or not at all).
template <class Command, class Target>
std::optional<Command> read_command(const BoundArgs& args, const IdReading& ids, std::initializer_list<IdSlot> slots,
                                    Target target) {
  // The target's pointers lead into this object and are used only while read_write runs. A read
  // that fails midway may have filled some fields, so the whole command is discarded.
  std::optional<Command> command{Command{}};
  if (!read_write(args, ids, slots, target(*command))) command.reset();
  return command;
}

}  // namespace

std::optional<kiv::NodeCommand::Create> read_node_create(const BoundArgs& args, const IdReading& ids) {
  // With no slots the id loop never runs, so both id pointers may be null.
  return read_command<kiv::NodeCommand::Create>(args, ids, {}, [](kiv::NodeCommand::Create& c) {
    return WriteTarget{c.model, nullptr, nullptr, &c.values};
  });
}

std::optional<kiv::NodeCommand::Update> read_node_update(const BoundArgs& args, const IdReading& ids) {
  return read_command<kiv::NodeCommand::Update>(args, ids, {IdSlot::Node}, [](kiv::NodeCommand::Update& c) {
    return WriteTarget{c.model, &c.id, nullptr, &c.values};
  });
}

std::optional<kiv::NodeCommand::Delete> read_node_delete(const BoundArgs& args, const IdReading& ids) {
  return read_command<kiv::NodeCommand::Delete>(args, ids, {IdSlot::Node}, [](kiv::NodeCommand::Delete& c) {
    // `values` keeps its null default, which makes read_write skip the checks and the conversion
    // of values.
    return WriteTarget{c.model, &c.id};
  });
}

std::optional<kiv::EdgeCommand::Create> read_edge_create(const BoundArgs& args, const IdReading& ids) {
  // The slot order must match the pointers below: From is read from index 1 into `from`, To from
  // index 2 into `to`.
  return read_command<kiv::EdgeCommand::Create>(args, ids, {IdSlot::From, IdSlot::To}, [](kiv::EdgeCommand::Create& c) {
    return WriteTarget{c.model, &c.from, &c.to, &c.values};
  });
}

std::optional<kiv::EdgeCommand::Update> read_edge_update(const BoundArgs& args, const IdReading& ids) {
  return read_command<kiv::EdgeCommand::Update>(args, ids, {IdSlot::Edge}, [](kiv::EdgeCommand::Update& c) {
    return WriteTarget{c.model, &c.id, nullptr, &c.values};
  });
}

std::optional<kiv::EdgeCommand::Delete> read_edge_delete(const BoundArgs& args, const IdReading& ids) {
  return read_command<kiv::EdgeCommand::Delete>(args, ids, {IdSlot::Edge}, [](kiv::EdgeCommand::Delete& c) {
    return WriteTarget{c.model, &c.id};
  });
}

bool read_find_target(const BoundArgs& args, std::string& model_name, PyObject*& filters) {
  // Cleared before the first check, so an omitted argument, or a failure on the model name, leaves
  // null and not the caller's old pointer.
  filters = nullptr;
  if (!convert_text_arg(args[0], "model_name", model_name)) return false;
  return is_omitted(args[1]) || convert_dict_arg(args[1], "filters", filters);
}

bool read_node_find_options(std::string model_name, PyObject* filters, kiv::NodeFindRequest& out) {
  auto options = py_dict_to_json_object(filters);
  if (!options) return false;
  auto request = kiv::parse_node_find_options(std::move(model_name), *options);
  // The engine's parser reports by return value, so its error is raised here; the dict conversion
  // above has already set its own exception when it fails.
  if (!request) {
    raise_backend_error(request.error());
    return false;
  }
  out = std::move(*request);
  return true;
}

std::optional<kiv::NodeFindRequest> read_node_find_options(std::string model_name, PyObject* filters) {
  std::optional<kiv::NodeFindRequest> request{kiv::NodeFindRequest{}};
  if (!read_node_find_options(std::move(model_name), filters, *request)) request.reset();
  return request;
}

bool read_edge_find(const BoundArgs& args, kiv::EdgeFindRequest& out) {
  std::string model_name;
  PyObject* filters = nullptr;
  if (!read_find_target(args, model_name, filters)) return false;
  auto options = py_dict_to_json_object(filters);
  if (!options) return false;
  // Follows the same steps as the node find, but with the parser for edge options.
  auto request = kiv::parse_edge_find_options(std::move(model_name), *options);
  if (!request) {
    raise_backend_error(request.error());
    return false;
  }
  out = std::move(*request);
  return true;
}

std::optional<kiv::EdgeFindRequest> read_edge_find(const BoundArgs& args) {
  std::optional<kiv::EdgeFindRequest> request{kiv::EdgeFindRequest{}};
  if (!read_edge_find(args, *request)) request.reset();
  return request;
}

std::optional<kiv::NodeFindRequest> read_filters_node_find(const BoundArgs& args) {
  std::string model_name;
  PyObject* filters = nullptr;
  if (!read_find_target(args, model_name, filters)) return std::nullopt;
  // Two arguments select the overload that returns an optional, so a refusal passes straight on to
  // the caller.
  return read_node_find_options(std::move(model_name), filters);
}

// Collects the arguments in a NodeFindArgs first, then builds the request from it; an empty result
// of the second step is returned as it is.
std::optional<kiv::NodeFindRequest> read_keyword_node_find(const BoundArgs& args) {
  NodeFindArgs find;
  if (!convert_node_find_args(args, find)) return std::nullopt;
  return parse_find_arguments(find);
}

}  // namespace kivpy
