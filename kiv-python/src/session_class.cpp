#include <Python.h>

#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "backend/persisted/durable_file.hpp"
#include "base/value/find_options.hpp"
#include "batch_arguments.hpp"
#include "dict_keys.hpp"
#include "field_definitions.hpp"
#include "find_arguments.hpp"
#include "method_frame.hpp"
#include "runtime/batch/batch_executor.hpp"
#include "runtime/durability/data_path_lock.hpp"
#include "runtime/durability/session_files.hpp"
#include "runtime/session/edge_writes.hpp"
#include "runtime/session/explain_profile.hpp"
#include "runtime/session/find_reply.hpp"
#include "runtime/session/index_listing.hpp"
#include "runtime/session/interchange_export.hpp"
#include "runtime/session/interchange_import.hpp"
#include "runtime/session/node_find.hpp"
#include "runtime/session/node_writes.hpp"
#include "runtime/session/session_dispatch.hpp"
#include "runtime/session/session_id.hpp"
#include "runtime/session/simple_find.hpp"
#include "session_state.hpp"
#include "session_types.hpp"
#include "value_conversion.hpp"

namespace kivpy {
namespace {

constexpr char kClass[] = "Session";

SessionState& state_of(SessionObject* self) { return *static_cast<SessionState*>(self->state); }

ParamSpec params(const char* method, std::initializer_list<const char*> positional, std::size_t required) {
  return make_params(kClass, method, positional, required);
}

// ----- introspection -----

PyObject* id_type(SessionObject*) { return PyUnicode_FromString("int"); }

PyObject* capabilities(SessionObject*) {
  static constexpr const char* names[] = {"graph",     "workspace",       "atomic_batch", "non_atomic_batch",
                                          "traversal", "explain_profile", "persistence"};
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const char* name : names) {
    PyRef item = PyRef::steal(PyUnicode_FromString(name));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

// ----- schema -----

PyObject* model_create(SessionObject* self, const BoundArgs& args) {
  kiv::NodeModelDefinition definition;
  if (!convert_text_arg(args[0], "name", definition.name) ||
      !convert_text_arg(args[1], "id_field", definition.id_field))
    return nullptr;
  auto fields = parse_field_definitions(args[2]);
  if (!fields) return nullptr;
  definition.fields = std::move(*fields);
  auto defined = kiv::define_node_model(state_of(self).runtime.catalog, std::move(definition));
  if (!defined) return raise_backend_error(defined.error());
  if (auto logged = autocommit_append(state_of(self), std::move(defined->record)); !logged)
    return raise_backend_error(logged.error());
  Py_RETURN_NONE;
}

PyObject* link_create(SessionObject* self, const BoundArgs& args) {
  kiv::LinkModelDefinition definition;
  if (!convert_text_arg(args[0], "name", definition.name) ||
      !convert_text_arg(args[1], "from_model", definition.from_model) ||
      !convert_text_arg(args[2], "to_model", definition.to_model) ||
      !convert_text_arg(args[3], "id_field", definition.id_field))
    return nullptr;
  auto fields = parse_field_definitions(args[4]);
  if (!fields) return nullptr;
  definition.fields = std::move(*fields);
  auto defined = kiv::define_link_model(state_of(self).runtime.catalog, std::move(definition));
  if (!defined) return raise_backend_error(defined.error());
  if (auto logged = autocommit_append(state_of(self), std::move(defined->record)); !logged)
    return raise_backend_error(logged.error());
  Py_RETURN_NONE;
}

PyObject* model_show(SessionObject* self, const BoundArgs& args) {
  std::string name;
  if (!convert_text_arg(args[0], "name", name)) return nullptr;
  const auto* model = kiv::get_node_model(state_of(self).runtime.catalog, name);
  if (!model) Py_RETURN_NONE;
  return model_to_dict(*model);
}

PyObject* link_show(SessionObject* self, const BoundArgs& args) {
  std::string name;
  if (!convert_text_arg(args[0], "name", name)) return nullptr;
  const auto* link = kiv::get_link_model(state_of(self).runtime.catalog, name);
  if (!link) Py_RETURN_NONE;
  return link_to_dict(*link);
}

template <class Models, class ToDict>
PyObject* dict_list(const Models& models, ToDict to_dict) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto* model : models) {
    PyRef item = PyRef::steal(to_dict(*model));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

PyObject* model_list(SessionObject* self) {
  return dict_list(kiv::list_node_models(state_of(self).runtime.catalog), model_to_dict);
}

PyObject* link_list(SessionObject* self) {
  return dict_list(kiv::list_link_models(state_of(self).runtime.catalog), link_to_dict);
}

// ----- writes: argument conversion in the order the methods fix -----

// An id argument: its graph value text, then the session's id parser with its label.
std::optional<std::int64_t> convert_id(PyObject* arg, const char* label) {
  // An exact int reads as its decimal text, which parses back to itself: take it as it
  // is. Every other object (and an int out of range) takes the text road.
  if (PyLong_CheckExact(arg)) {
    const long long value = PyLong_AsLongLong(arg);
    if (!(value == -1 && PyErr_Occurred()) && value != std::numeric_limits<long long>::min()) return value;
    PyErr_Clear();
  }
  auto text = py_to_graph_value_text(arg);
  if (!text) return std::nullopt;
  auto id = kiv::parse_session_id(kiv::IdType::Int64, *text, label);
  if (!id) {
    raise_backend_error(id.error());
    return std::nullopt;
  }
  return *id;
}

// Checks the type of `values` (None or omitted gives nothing to convert).
bool check_values_type(PyObject* arg, PyObject*& values) {
  values = nullptr;
  return is_omitted(arg) || convert_dict_arg(arg, "values", values);
}

struct WriteArgs {
  std::string model_name;
  std::int64_t id = 0;
  std::int64_t to_id = 0;
  kiv::GraphObject values;
};

// Converts the arguments of a write: model_name; the type of values; each id (text,
// then parse) in parameter order; then the contents of values.
bool convert_write_args(const BoundArgs& args, std::initializer_list<const char*> id_labels, bool has_values,
                        WriteArgs& out) {
  if (!convert_text_arg(args[0], "model_name", out.model_name)) return false;
  const std::size_t values_slot = 1 + id_labels.size();
  PyObject* values = nullptr;
  if (has_values && !check_values_type(args[values_slot], values)) return false;
  std::size_t slot = 1;
  for (const char* label : id_labels) {
    auto id = convert_id(args[slot], label);
    if (!id) return false;
    (slot == 1 ? out.id : out.to_id) = *id;
    ++slot;
  }
  if (has_values) {
    auto object = py_dict_to_json_object(values);
    if (!object) return false;
    out.values = std::move(*object);
  }
  return true;
}

// Logs the write's durable record when the session logs writes, then converts its
// value (None for deletes).
template <class Value, class ToPython>
PyObject* finish_write(SessionObject* self, kiv::Result<kiv::WriteOutcome<Value>> outcome, ToPython to_python) {
  if (!outcome) return raise_backend_error(outcome.error());
  SessionState& state = state_of(self);
  if (state.autocommit)
    if (auto logged = autocommit_append(state, kiv::durable_record(*outcome)); !logged)
      return raise_backend_error(logged.error());
  return to_python(outcome->value);
}

PyObject* none_result(const kiv::DeleteOutcome&) { Py_RETURN_NONE; }

PyObject* node_create(SessionObject* self, const BoundArgs& args) {
  WriteArgs w;
  if (!convert_write_args(args, {}, true, w)) return nullptr;
  return finish_write(self, kiv::runtime_node_create(state_of(self).runtime, w.model_name, std::move(w.values)), node_to_dict);
}

PyObject* node_update(SessionObject* self, const BoundArgs& args) {
  WriteArgs w;
  if (!convert_write_args(args, {"node id"}, true, w)) return nullptr;
  return finish_write(self, kiv::runtime_node_update(state_of(self).runtime, w.model_name, w.id, std::move(w.values)),
                      node_to_dict);
}

PyObject* node_delete(SessionObject* self, const BoundArgs& args) {
  WriteArgs w;
  if (!convert_write_args(args, {"node id"}, false, w)) return nullptr;
  return finish_write(self, kiv::runtime_node_delete(state_of(self).runtime, w.model_name, w.id), none_result);
}

PyObject* edge_create(SessionObject* self, const BoundArgs& args) {
  WriteArgs w;
  if (!convert_write_args(args, {"from node", "to node"}, true, w)) return nullptr;
  return finish_write(self, kiv::runtime_edge_create(state_of(self).runtime, w.model_name, w.id, w.to_id, w.values),
                      edge_to_dict);
}

PyObject* edge_update(SessionObject* self, const BoundArgs& args) {
  WriteArgs w;
  if (!convert_write_args(args, {"edge id"}, true, w)) return nullptr;
  return finish_write(self, kiv::runtime_edge_update(state_of(self).runtime, w.model_name, w.id, w.values),
                      edge_to_dict);
}

PyObject* edge_delete(SessionObject* self, const BoundArgs& args) {
  WriteArgs w;
  if (!convert_write_args(args, {"edge id"}, false, w)) return nullptr;
  return finish_write(self, kiv::runtime_edge_delete(state_of(self).runtime, w.model_name, w.id), none_result);
}

// ----- batch -----

// Runs the whole batch, then logs what it applied (when it says so) and returns its
// report. Failed operations are in the report; only the arguments and the log raise.
PyObject* batch(SessionObject* self, const BoundArgs& args) {
  auto params = convert_batch_args(args);
  if (!params) return nullptr;
  kiv::BatchOutcome outcome = kiv::run_session_batch(std::move(*params), state_of(self).runtime);
  if (outcome.persist)
    for (kiv::DurableOperation& record : outcome.durable_operations)
      if (auto logged = autocommit_append(state_of(self), std::move(record)); !logged)
        return raise_backend_error(logged.error());
  return json_to_py(outcome.report);
}

// ----- finds -----

PyObject* node_ref_to_dict(const kiv::StoredNode* node) { return node_to_dict(*node); }
PyObject* edge_ref_to_dict(const kiv::StoredRel* rel) { return edge_to_dict(*rel); }

// Runs a node find and builds its list of dicts straight from the stored records, read
// in place. Options that ask for edges ("return" of edge or rel) give edge dicts.
PyObject* found_rows_to_list(SessionObject* self, kiv::NodeFindRequest&& request) {
  const kiv::RuntimeSession& runtime = state_of(self).runtime;
  auto prepared = kiv::prepare_node_find(runtime.catalog, std::move(request));
  if (!prepared) return raise_backend_error(prepared.error());
  PyObject* list = nullptr;
  auto visited = kiv::visit_node_find(
      runtime, request.model_name, *prepared,
      [&list](std::span<const kiv::StoredNode* const> rows) { list = rows_to_list(rows, node_ref_to_dict); },
      [&list](std::span<const kiv::StoredRel* const> rows) { list = rows_to_list(rows, edge_ref_to_dict); });
  if (!visited) return raise_backend_error(visited.error());
  return list;
}

// The id of a filters dict whose only item is "id" with an int in the signed 64-bit
// range; none for any other dict (and no exception is left set).
std::optional<std::int64_t> sole_int_id_filter(PyObject* filters) {
  if (filters == nullptr || PyDict_Size(filters) != 1) return std::nullopt;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // The key is most often the interned "id" itself, which an identity test settles.
  if (!PyDict_Next(filters, &pos, &key, &value) || !PyLong_CheckExact(value) || !PyUnicode_CheckExact(key) ||
      (key != dict_key(DictKey::Id) && PyUnicode_CompareWithASCIIString(key, "id") != 0))
    return std::nullopt;
  int overflow = 0;
  const long long id = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow != 0 || (id == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return id;
}

// Sends one find query through the runtime dispatcher.
kiv::Result<kiv::SessionReply> run_runtime_request(SessionObject* self, kiv::FindRequest find) {
  return kiv::dispatch_session_request(state_of(self).runtime, kiv::SessionRequest::Query{std::move(find)});
}

// The filters-only road: the request goes through the dispatcher, whose reply must be
// the node find's rows. Rows of a find that returns relationships come back as edge dicts.
PyObject* dispatched_node_find(SessionObject* self, kiv::NodeFindRequest request) {
  auto reply = run_runtime_request(self, kiv::FindRequest::Node{std::move(request)});
  if (!reply) return raise_backend_error(reply.error());
  auto found = kiv::take_found_node_rows(std::move(*reply));
  if (!found) return raise_backend_error(found.error());
  if (!found->edges.empty()) return rows_to_list(found->edges, edge_to_dict);
  return rows_to_list(found->nodes, node_to_dict);
}

PyObject* node_find(SessionObject* self, const BoundArgs& args) {
  NodeFindArgs find;
  if (!convert_node_find_args(args, find)) return nullptr;
  if (find.has_keyword_options()) {
    // A sole {"id": <int>} filter becomes the request's id, which the engine would make
    // of it anyway; it cannot fail, so no other argument's error moves.
    const std::optional<std::int64_t> id = sole_int_id_filter(find.filters);
    if (id) find.filters = nullptr;
    auto request = parse_find_arguments(find);
    if (!request) return nullptr;
    if (id) request->id = *id;
    return found_rows_to_list(self, std::move(*request));
  }
  // The most common find, {"id": <int>}, is read directly: the options reader would
  // take the same integer from the options object and nothing else.
  if (auto id = sole_int_id_filter(find.filters)) {
    kiv::NodeFindRequest request;
    request.model_name = std::move(find.model_name);
    request.id = *id;
    return dispatched_node_find(self, std::move(request));
  }
  // Filters only: the dict is an options object with special keys, read by the engine.
  auto options = py_dict_to_json_object(find.filters);
  if (!options) return nullptr;
  auto request = kiv::parse_node_find_options(std::move(find.model_name), *options);
  if (!request) return raise_backend_error(request.error());
  return dispatched_node_find(self, std::move(*request));
}

// Every edge find travels through the dispatcher, whose reply must be the edge find's rows.
PyObject* edge_find(SessionObject* self, const BoundArgs& args) {
  std::string model_name;
  PyObject* filters = nullptr;
  if (!convert_text_arg(args[0], "model_name", model_name)) return nullptr;
  if (!is_omitted(args[1]) && !convert_dict_arg(args[1], "filters", filters)) return nullptr;
  auto options = py_dict_to_json_object(filters);
  if (!options) return nullptr;
  auto request = kiv::parse_edge_find_options(std::move(model_name), *options);
  if (!request) return raise_backend_error(request.error());
  auto reply = run_runtime_request(self, kiv::FindRequest::Edge{std::move(*request)});
  if (!reply) return raise_backend_error(reply.error());
  auto found = kiv::take_found_edge_rows(std::move(*reply));
  if (!found) return raise_backend_error(found.error());
  return rows_to_list(found->edges, edge_to_dict);
}

// ----- explain, profile and indexes -----

PyObject* document_to_dict(kiv::Result<kiv::GraphValue> document) {
  if (!document) return raise_backend_error(document.error());
  return json_to_py(*document);
}

PyObject* explain_node_find(SessionObject* self, const BoundArgs& args) {
  NodeFindArgs find;
  if (!convert_node_find_args(args, find)) return nullptr;
  auto request = parse_find_arguments(find);
  if (!request) return nullptr;
  return document_to_dict(kiv::explain_find(state_of(self).runtime, kiv::FindRequest::Node{std::move(*request)}));
}

PyObject* profile_node_find(SessionObject* self, const BoundArgs& args) {
  NodeFindArgs find;
  if (!convert_node_find_args(args, find)) return nullptr;
  auto request = parse_find_arguments(find);
  if (!request) return nullptr;
  return document_to_dict(kiv::profile_find(state_of(self).runtime, kiv::FindRequest::Node{std::move(*request)}));
}

// The edge-find explain and profile read their filters as (key, value text) pairs.
template <class Run>
PyObject* edge_find_document(const BoundArgs& args, Run run) {
  std::string model_name;
  PyObject* filters = nullptr;
  if (!convert_text_arg(args[0], "model_name", model_name)) return nullptr;
  if (!is_omitted(args[1]) && !convert_dict_arg(args[1], "filters", filters)) return nullptr;
  auto pairs = parse_graph_value_filters(filters);
  if (!pairs) return nullptr;
  return document_to_dict(run(model_name, *pairs));
}

PyObject* explain_edge_find(SessionObject* self, const BoundArgs& args) {
  return edge_find_document(args, [&](const std::string& link, const kiv::TextFilterPairs& pairs) {
    return kiv::explain_edge_find_text(state_of(self).runtime, link, pairs);
  });
}

PyObject* profile_edge_find(SessionObject* self, const BoundArgs& args) {
  return edge_find_document(args, [&](const std::string& link, const kiv::TextFilterPairs& pairs) {
    return kiv::profile_edge_find_text(state_of(self).runtime, link, pairs);
  });
}

PyObject* indexes(SessionObject*) { return json_to_py(kiv::describe_indexes()); }
// ----- session files -----

// Converts the path argument and runs a save or load of the session's runtime on it.
template <class Run>
PyObject* run_with_path(PyObject* arg, Run&& run) {
  std::string path;
  if (!convert_path_arg(arg, "path", path)) return nullptr;
  if (auto done = run(path); !done) return raise_backend_error(done.error());
  Py_RETURN_NONE;
}

PyObject* save_json(SessionObject* self, const BoundArgs& args) {
  return run_with_path(args[0], [&](const std::string& path) {
    return save_session_file(state_of(self), kiv::SessionFormat::Json, path);
  });
}

PyObject* save_binary(SessionObject* self, const BoundArgs& args) {
  return run_with_path(args[0], [&](const std::string& path) {
    return save_session_file(state_of(self), kiv::SessionFormat::Binary, path);
  });
}

// A load replaced the session's state; with autocommit the data file is rewritten.
PyObject* load_json(SessionObject* self, const BoundArgs& args) {
  return run_with_path(args[0], [&](const std::string& path) {
    auto loaded = kiv::load_session_json_file(state_of(self).runtime, path);
    return loaded ? autocommit_rewrite(state_of(self)) : loaded;
  });
}

PyObject* load_binary(SessionObject* self, const BoundArgs& args) {
  return run_with_path(args[0], [&](const std::string& path) {
    auto loaded = kiv::load_session_binary_file(state_of(self).runtime, path);
    return loaded ? autocommit_rewrite(state_of(self)) : loaded;
  });
}

// ----- interchange -----

// Runs an export or an import of a path while holding the path's lock, so that a path
// another process's session writes is left alone. A path holding a NUL byte goes
// straight to the operation, which refuses it with its own text before touching a file.
template <class Run>
kiv::Status with_path_lock(const std::string& path, Run&& run) {
  if (kiv::path_holds_nul(path)) return run();
  auto lock = kiv::lock_data_path_for_operation(path);
  if (!lock) return kiv::fail(std::move(lock.error()));
  return run();
}

PyObject* export_json(SessionObject* self, const BoundArgs& args) {
  std::string path;
  if (!convert_text_arg(args[0], "path", path)) return nullptr;
  auto exported = with_path_lock(path, [&] { return kiv::export_session_json_file(state_of(self).runtime, path); });
  if (!exported) return raise_backend_error(exported.error());
  Py_RETURN_NONE;
}

PyObject* export_dict(SessionObject* self) {
  auto value = kiv::export_interchange_value(state_of(self).runtime);
  if (!value) return raise_backend_error(value.error());
  return json_to_py(*value);
}

PyObject* import_json(SessionObject* self, const BoundArgs& args) {
  std::string path;
  if (!convert_text_arg(args[0], "path", path)) return nullptr;
  // A session that is not empty is refused before the path is looked at, lock included.
  auto import = [&] { return kiv::import_session_json_file(state_of(self).runtime, path); };
  auto imported = kiv::session_is_empty(state_of(self).runtime) ? with_path_lock(path, import) : import();
  if (!imported) return raise_backend_error(imported.error());
  // The import replaced the session's state; with autocommit the data file is rewritten.
  if (auto rewritten = autocommit_rewrite(state_of(self)); !rewritten) return raise_backend_error(rewritten.error());
  Py_RETURN_NONE;
}

constexpr char kModelCreate[] = "model_create", kLinkCreate[] = "link_create", kModelShow[] = "model_show",
               kLinkShow[] = "link_show", kModelList[] = "model_list", kLinkList[] = "link_list",
               kNodeCreate[] = "node_create", kNodeUpdate[] = "node_update", kNodeDelete[] = "node_delete",
               kEdgeCreate[] = "edge_create", kEdgeUpdate[] = "edge_update", kEdgeDelete[] = "edge_delete",
               kBatch[] = "batch", kNodeFind[] = "node_find", kExplainNodeFind[] = "explain_node_find",
               kProfileNodeFind[] = "profile_node_find", kEdgeFind[] = "edge_find",
               kExplainEdgeFind[] = "explain_edge_find", kProfileEdgeFind[] = "profile_edge_find",
               kIndexes[] = "indexes", kSaveJson[] = "save_json", kSaveBinary[] = "save_binary",
               kExportJson[] = "export_json", kExportDict[] = "export_dict", kLoadJson[] = "load_json",
               kLoadBinary[] = "load_binary", kImportJson[] = "import_json";

// ----- method definitions -----

constexpr TypeGetter kType = &session_type;

const NoArgsDef kIdTypeDef{kClass, Borrow::Shared, kType, &id_type};
const NoArgsDef kCapabilitiesDef{kClass, Borrow::Shared, kType, &capabilities};
const NoArgsDef kModelListDef{kClass, Borrow::Shared, kType, &model_list};
const NoArgsDef kLinkListDef{kClass, Borrow::Shared, kType, &link_list};
const NoArgsDef kIndexesDef{kClass, Borrow::Shared, kType, &indexes};
const NoArgsDef kExportDictDef{kClass, Borrow::Shared, kType, &export_dict};

const MethodDef kModelCreateDef{params(kModelCreate, {"name", "id_field", "fields"}, 3), Borrow::Exclusive, kType,
                                &model_create};
const MethodDef kLinkCreateDef{params(kLinkCreate, {"name", "from_model", "to_model", "id_field", "fields"}, 5),
                               Borrow::Exclusive, kType, &link_create};
const MethodDef kModelShowDef{params(kModelShow, {"name"}, 1), Borrow::Shared, kType, &model_show};
const MethodDef kLinkShowDef{params(kLinkShow, {"name"}, 1), Borrow::Shared, kType, &link_show};
const MethodDef kNodeCreateDef{params(kNodeCreate, {"model_name", "values"}, 1), Borrow::Exclusive, kType,
                               &node_create};
const MethodDef kBatchDef{make_params(kClass, kBatch, {"ops"}, 1, {"atomic", "response", "allow_deletes"}),
                          Borrow::Exclusive, kType, &batch};
const MethodDef kNodeUpdateDef{params(kNodeUpdate, {"model_name", "node_id", "values"}, 2), Borrow::Exclusive, kType,
                               &node_update};
const MethodDef kNodeDeleteDef{params(kNodeDelete, {"model_name", "node_id"}, 2), Borrow::Exclusive, kType,
                               &node_delete};
const MethodDef kNodeFindDef{make_find_params(kClass, kNodeFind), Borrow::Exclusive, kType, &node_find};
const MethodDef kExplainNodeFindDef{make_find_params(kClass, kExplainNodeFind), Borrow::Shared, kType,
                                    &explain_node_find};
const MethodDef kProfileNodeFindDef{make_find_params(kClass, kProfileNodeFind), Borrow::Shared, kType,
                                    &profile_node_find};
const MethodDef kEdgeCreateDef{params(kEdgeCreate, {"model_name", "from_id", "to_id", "values"}, 3), Borrow::Exclusive,
                               kType, &edge_create};
const MethodDef kEdgeUpdateDef{params(kEdgeUpdate, {"model_name", "edge_id", "values"}, 2), Borrow::Exclusive, kType,
                               &edge_update};
const MethodDef kEdgeDeleteDef{params(kEdgeDelete, {"model_name", "edge_id"}, 2), Borrow::Exclusive, kType,
                               &edge_delete};
const MethodDef kEdgeFindDef{params(kEdgeFind, {"model_name", "filters"}, 1), Borrow::Exclusive, kType, &edge_find};
const MethodDef kExplainEdgeFindDef{params(kExplainEdgeFind, {"model_name", "filters"}, 1), Borrow::Shared, kType,
                                    &explain_edge_find};
const MethodDef kProfileEdgeFindDef{params(kProfileEdgeFind, {"model_name", "filters"}, 1), Borrow::Shared, kType,
                                    &profile_edge_find};
const MethodDef kSaveJsonDef{params(kSaveJson, {"path"}, 1), Borrow::Shared, kType, &save_json};
const MethodDef kSaveBinaryDef{params(kSaveBinary, {"path"}, 1), Borrow::Shared, kType,
                               &save_binary};
const MethodDef kExportJsonDef{params(kExportJson, {"path"}, 1), Borrow::Shared, kType, &export_json};
const MethodDef kLoadJsonDef{params(kLoadJson, {"path"}, 1), Borrow::Exclusive, kType,
                             &load_json};
const MethodDef kLoadBinaryDef{params(kLoadBinary, {"path"}, 1), Borrow::Exclusive, kType,
                               &load_binary};
const MethodDef kImportJsonDef{params(kImportJson, {"path"}, 1), Borrow::Exclusive, kType, &import_json};

#define KIV_FIND_SIGNATURE                                                                                         \
  "($self, model_name, filters=None, *, via=None, end_filters=None, edge_filters=None, return_=None, order=None, " \
  "limit=None, offset=None)"

PyMethodDef kMethods[] = {
    KIV_NOARGS(kIdTypeDef, "node_id_type"),
    KIV_NOARGS(kIdTypeDef, "rel_id_type"),
    KIV_NOARGS(kCapabilitiesDef, "capabilities"),
    KIV_METHOD(kModelCreateDef, "model_create", "($self, name, id_field, fields)"),
    KIV_METHOD(kLinkCreateDef, "link_create", "($self, name, from_model, to_model, id_field, fields)"),
    KIV_METHOD(kModelShowDef, "model_show", "($self, name)"),
    KIV_NOARGS(kModelListDef, "model_list"),
    KIV_METHOD(kLinkShowDef, "link_show", "($self, name)"),
    KIV_NOARGS(kLinkListDef, "link_list"),
    KIV_METHOD(kNodeCreateDef, "node_create", "($self, model_name, values=None)"),
    KIV_METHOD(kBatchDef, "batch", "($self, ops, *, atomic=True, response=\"summary\", allow_deletes=False)"),
    KIV_METHOD(kNodeUpdateDef, "node_update", "($self, model_name, node_id, values=None)"),
    KIV_METHOD(kNodeDeleteDef, "node_delete", "($self, model_name, node_id)"),
    KIV_METHOD(kNodeFindDef, "node_find", KIV_FIND_SIGNATURE),
    KIV_METHOD(kExplainNodeFindDef, "explain_node_find", KIV_FIND_SIGNATURE),
    KIV_METHOD(kProfileNodeFindDef, "profile_node_find", KIV_FIND_SIGNATURE),
    KIV_METHOD(kEdgeCreateDef, "edge_create", "($self, model_name, from_id, to_id, values=None)"),
    KIV_METHOD(kEdgeUpdateDef, "edge_update", "($self, model_name, edge_id, values=None)"),
    KIV_METHOD(kEdgeDeleteDef, "edge_delete", "($self, model_name, edge_id)"),
    KIV_METHOD(kEdgeFindDef, "edge_find", "($self, model_name, filters=None)"),
    KIV_METHOD(kExplainEdgeFindDef, "explain_edge_find", "($self, model_name, filters=None)"),
    KIV_METHOD(kProfileEdgeFindDef, "profile_edge_find", "($self, model_name, filters=None)"),
    KIV_NOARGS(kIndexesDef, "indexes"),
    KIV_METHOD(kSaveJsonDef, "save_json", "($self, path)"),
    KIV_METHOD(kSaveBinaryDef, "save_binary", "($self, path)"),
    KIV_METHOD(kExportJsonDef, "export_json", "($self, path)"),
    KIV_NOARGS(kExportDictDef, "export_dict"),
    KIV_METHOD(kLoadJsonDef, "load_json", "($self, path)"),
    KIV_METHOD(kLoadBinaryDef, "load_binary", "($self, path)"),
    KIV_METHOD(kImportJsonDef, "import_json", "($self, path)"),
    {nullptr, nullptr, 0, nullptr},
};

// ----- getters -----

template <class F>
PyObject* getter_frame(PyObject* self, F&& read) {
  return guarded([&]() -> PyObject* {
    BorrowGuard guard;
    if (!guard.acquire(self, session_type(), kClass, Borrow::Shared)) return nullptr;
    return read(state_of(reinterpret_cast<SessionObject*>(self)));
  });
}

PyObject* get_autocommit(PyObject* self, void*) {
  return getter_frame(self, [](SessionState& s) { return PyBool_FromLong(s.autocommit.has_value()); });
}

PyObject* get_autocommit_path(PyObject* self, void*) {
  return getter_frame(self, [](SessionState& s) -> PyObject* {
    if (!s.autocommit) Py_RETURN_NONE;
    const auto& path = s.autocommit->path;
    return PyUnicode_FromStringAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  });
}

PyObject* get_autocommit_format(PyObject* self, void*) {
  return getter_frame(self, [](SessionState& s) -> PyObject* {
    if (!s.autocommit) Py_RETURN_NONE;
    return PyUnicode_FromString(s.autocommit->format == AutocommitFormat::Json ? "json" : "binary");
  });
}

PyGetSetDef kGetters[] = {
    {"autocommit", &get_autocommit, nullptr, "", nullptr},
    {"autocommit_path", &get_autocommit_path, nullptr, "", nullptr},
    {"autocommit_format", &get_autocommit_format, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ----- construction -----

const ParamSpec kConstructorParams =
    make_params(kClass, "__new__", {}, 0, {"autocommit", "autocommit_path", "autocommit_format"});

PyObject* session_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return constructor_frame(kConstructorParams, args, kwargs, [&](const BoundArgs& bound) -> PyObject* {
    bool autocommit = false;
    if (bound[0] && !convert_bool_arg(bound[0], "autocommit", autocommit)) return nullptr;
    std::optional<std::string> path;
    if (!is_omitted(bound[1])) {
      path.emplace();
      if (!convert_text_arg(bound[1], "autocommit_path", *path)) return nullptr;
    }
    std::string format = "json";
    if (bound[2] && !convert_text_arg(bound[2], "autocommit_format", format)) return nullptr;

    auto state = std::make_unique<SessionState>();
    if (autocommit) {
      if (!path) return raise_type_error("autocommit_path is required when autocommit is enabled");
      AutocommitConfig config{std::move(*path)};
      if (format == "json")
        config.format = AutocommitFormat::Json;
      else if (format == "binary" || format == "bin")
        config.format = AutocommitFormat::Binary;
      else
        return raise_type_error("autocommit_format must be 'json' or 'binary'");
      // The path is used from here on: one holding a NUL byte is refused before any file
      // is looked at.
      if (kiv::path_holds_nul(config.path))
        return raise_kiv_error("argument 'autocommit_path': path contains a NUL byte");
      state->autocommit = std::move(config);
      if (auto opened = open_autocommit_files(*state); !opened) return raise_backend_error(opened.error());
    }
    PyObject* obj = new_session_object(type, state.get());
    if (obj) state.release();
    return obj;
  });
}

}  // namespace

PyTypeObject* session_type() {
  static PyTypeObject* type = nullptr;
  if (type) return type;
  type = create_session_type(
      "builtins.Session",
      KIV_SIGNATURE_DOC("Session", "(*, autocommit=False, autocommit_path=None, autocommit_format=\"json\")"), kMethods,
      kGetters, &session_new, &dealloc_session<SessionState>);
  return type;
}

}  // namespace kivpy
