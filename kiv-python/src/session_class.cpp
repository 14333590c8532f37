#include <Python.h>

#include <array>
#include <memory>
#include <optional>
#include <span>

#include "backend/persisted/durable_file.hpp"
#include "dict_keys.hpp"
#include "field_definitions.hpp"
#include "find_arguments.hpp"
#include "front_door.hpp"
#include "runtime/batch/batch_executor.hpp"
#include "runtime/dispatch/session_dispatch.hpp"
#include "runtime/durability/path_hold.hpp"
#include "runtime/durability/session_files.hpp"
#include "runtime/session/edge_writes.hpp"
#include "runtime/session/explain_profile.hpp"
#include "runtime/session/find_reply.hpp"
#include "runtime/session/index_listing.hpp"
#include "runtime/session/interchange_export.hpp"
#include "runtime/session/interchange_import.hpp"
#include "runtime/session/node_find.hpp"
#include "runtime/session/node_writes.hpp"
#include "runtime/session/simple_find.hpp"
#include "session_state.hpp"
#include "session_types.hpp"
#include "value_conversion.hpp"

namespace kivpy {
namespace {

constexpr char kClass[] = "Session";
constexpr TypeGetter kType = &session_type;

SessionState& state_of(SessionObject* self) { return *static_cast<SessionState*>(self->state); }

// Begins a change of the session; raises when it may not change. A change of an
// autocommit session that is no longer its data path's writer is refused before it is
// applied, and the path is not taken over between its check and its log append.
std::optional<AutocommitChange> begin_change(SessionObject* self) {
  auto change = begin_autocommit_change(state_of(self));
  if (!change) {
    raise_backend_error(change.error());
    return std::nullopt;
  }
  return std::move(*change);
}

// Runs one write as a change: applied to the runtime, its durable record logged when the
// session logs writes, then its value converted (None for deletes).
template <class Write, class ToPython>
PyObject* run_write(SessionObject* self, Write write, ToPython to_python) {
  auto change = begin_change(self);
  if (!change) return nullptr;
  SessionState& state = state_of(self);
  auto outcome = write(state.runtime);
  if (!outcome) return raise_backend_error(outcome.error());
  // The record is made only for a session that logs it.
  if (state.autocommit)
    if (auto logged = autocommit_append(state, *change, kiv::durable_record(*outcome)); !logged)
      return raise_backend_error(logged.error());
  return to_python(outcome->value);
}

PyObject* none_result(const kiv::DeleteOutcome&) { Py_RETURN_NONE; }

// Registers a definition in the catalog as a change; its record goes to the log like a
// write's.
template <class Define>
PyObject* run_definition(SessionObject* self, Define define) {
  auto change = begin_change(self);
  if (!change) return nullptr;
  SessionState& state = state_of(self);
  auto defined = define(state.runtime.catalog);
  if (!defined) return raise_backend_error(defined.error());
  if (auto logged = autocommit_append(state, *change, std::move(defined->record)); !logged)
    return raise_backend_error(logged.error());
  Py_RETURN_NONE;
}

PyObject* document_to_dict(kiv::Result<kiv::GraphValue> document) {
  if (!document) return raise_backend_error(document.error());
  return json_to_py(*document);
}

PyObject* node_ref_to_dict(const kiv::StoredNode* node) { return node_to_dict(*node); }
PyObject* edge_ref_to_dict(const kiv::StoredRel* rel) { return edge_to_dict(*rel); }

// The Python list that a find's rows become.
class FoundList {
 public:
  FoundList() = default;
  FoundList(const FoundList&) = delete;
  FoundList& operator=(const FoundList&) = delete;
  ~FoundList() { drop_owned_reference(list_); }

  // The list, built from the rows of the kind the find returned while they are read in
  // place; nullptr with the exception set when a row failed to convert.
  void nodes(std::span<const kiv::StoredNode* const> rows) { list_ = rows_to_list(rows, node_ref_to_dict); }
  void edges(std::span<const kiv::StoredRel* const> rows) { list_ = rows_to_list(rows, edge_ref_to_dict); }
  PyObject* release() {
    PyObject* list = list_;
    list_ = nullptr;
    return list != nullptr || PyErr_Occurred() ? list : PyList_New(0);
  }

 private:
  PyObject* list_ = nullptr;
};

// A query request carrying a find of kind `Find`, and the find inside it, to be filled
// in place (it is never copied: `find` refers into `request`). The query is made in its
// place in the request, with no temporary to move from and destroy.
template <class Find>
struct FindQuery {
  FindQuery() = default;
  FindQuery(const FindQuery&) = delete;
  FindQuery& operator=(const FindQuery&) = delete;

  kiv::SessionRequest request{std::in_place_type<kiv::SessionRequest::Query>, std::in_place_type<Find>};
  decltype(Find::request)& find =
      std::get<Find>(std::get<kiv::SessionRequest::Query>(request.request).find.find).request;
};

// Sends one find query through the runtime dispatcher, which hands the rows to `rows`
// in place, and checks in place that the reply is the find of its own kind or fails
// with the dispatcher's unexpected-response error. The reply carries no rows to copy.
template <class Find, class Check>
PyObject* run_runtime_request(SessionObject* self, FindQuery<Find>& query, Check check) {
  FoundList rows;
  auto reply = kiv::dispatch_session_request(
      state_of(self).runtime, std::move(query.request),
      {[&rows](std::span<const kiv::StoredNode* const> found) { rows.nodes(found); },
       [&rows](std::span<const kiv::StoredRel* const> found) { rows.edges(found); }});
  if (!reply) return raise_backend_error(reply.error());
  if (auto found = check(*reply); !found) return raise_backend_error(found.error());
  return rows.release();
}

constexpr const char* kCapabilities[] = {"graph",     "workspace",       "atomic_batch", "non_atomic_batch",
                                         "traversal", "explain_profile", "persistence"};

// Who executes the requests of a Session: the local runtime of its SessionState, with
// each change logged when autocommit is on.
struct LocalRuntime {
  using State = SessionState;
  static constexpr ExecutorTraits kTraits{
      kClass, kType, &kSessionIds, FieldReading::Strict, Borrow::Exclusive, Borrow::Shared, kCapabilities,
      &shapes::kSessionNew};

  static const kiv::SessionModelCatalog& catalog(SessionObject* self) { return state_of(self).runtime.catalog; }

  static PyObject* execute(SessionObject* self, kiv::SchemaCommand::DefineNode c) {
    return run_definition(self, [&](kiv::SessionModelCatalog& catalog) {
      return kiv::define_node_model(catalog, std::move(c.definition));
    });
  }
  static PyObject* execute(SessionObject* self, kiv::SchemaCommand::DefineEdge c) {
    return run_definition(self, [&](kiv::SessionModelCatalog& catalog) {
      return kiv::define_link_model(catalog, std::move(c.definition));
    });
  }

  static PyObject* execute(SessionObject* self, kiv::NodeCommand::Create&& c) {
    return run_write(
        self, [&](kiv::RuntimeSession& rt) { return kiv::runtime_node_create(rt, c.model, std::move(c.values)); },
        node_to_dict);
  }
  static PyObject* execute(SessionObject* self, kiv::NodeCommand::Update&& c) {
    return run_write(
        self, [&](kiv::RuntimeSession& rt) { return kiv::runtime_node_update(rt, c.model, c.id, std::move(c.values)); },
        node_to_dict);
  }
  static PyObject* execute(SessionObject* self, kiv::NodeCommand::Delete c) {
    return run_write(
        self, [&](kiv::RuntimeSession& rt) { return kiv::runtime_node_delete(rt, c.model, c.id); }, none_result);
  }
  static PyObject* execute(SessionObject* self, kiv::EdgeCommand::Create&& c) {
    return run_write(
        self, [&](kiv::RuntimeSession& rt) { return kiv::runtime_edge_create(rt, c.model, c.from, c.to, c.values); },
        edge_to_dict);
  }
  static PyObject* execute(SessionObject* self, kiv::EdgeCommand::Update&& c) {
    return run_write(
        self, [&](kiv::RuntimeSession& rt) { return kiv::runtime_edge_update(rt, c.model, c.id, c.values); },
        edge_to_dict);
  }
  static PyObject* execute(SessionObject* self, kiv::EdgeCommand::Delete c) {
    return run_write(
        self, [&](kiv::RuntimeSession& rt) { return kiv::runtime_edge_delete(rt, c.model, c.id); }, none_result);
  }

  // Every edge find travels through the dispatcher, whose reply must be the edge find's
  // rows; its arguments are read straight into the query.
  static PyObject* edge_find(SessionObject* self, const BoundArgs& args) {
    FindQuery<kiv::FindRequest::Edge> query;
    if (!read_edge_find(args, query.find)) return nullptr;
    return run_runtime_request(self, query, &kiv::found_edge_rows_in);
  }

  // Runs the whole batch, then logs what it applied (when it says so) and returns its
  // report. Failed operations are in the report; only the arguments and the log raise.
  static PyObject* execute(SessionObject* self, kiv::SessionBatchParams params) {
    auto change = begin_change(self);
    if (!change) return nullptr;
    kiv::BatchOutcome outcome = kiv::run_session_batch(std::move(params), state_of(self).runtime);
    if (outcome.persist)
      for (kiv::DurableOperation& record : outcome.durable_operations)
        if (auto logged = autocommit_append(state_of(self), *change, std::move(record)); !logged)
          return raise_backend_error(logged.error());
    return json_to_py(outcome.report);
  }

  static PyObject* execute(SessionObject* self, kiv::SessionRequest::Explain e) {
    return document_to_dict(kiv::explain_find(state_of(self).runtime, std::move(e.find)));
  }
  static PyObject* execute(SessionObject* self, kiv::SessionRequest::Profile p) {
    return document_to_dict(kiv::profile_find(state_of(self).runtime, std::move(p.find)));
  }
};

using Door = FrontDoor<LocalRuntime>;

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

constexpr ParamSpec kConstructorParams = param_spec(kClass, shapes::kSessionNew);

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
    return adopt_state(type, std::move(state));
  });
}

// ----- schema lookups -----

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

// ----- node find: two roads -----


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

// The filters-only road: the request goes through the dispatcher, whose reply must be
// the node find's. Rows of a find that returns relationships come back as edge dicts.
using NodeQuery = FindQuery<kiv::FindRequest::Node>;

PyObject* dispatched_node_find(SessionObject* self, NodeQuery& query) {
  return run_runtime_request(self, query, &kiv::found_node_rows_in);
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
    NodeQuery query;
    query.find.model_name = std::move(find.model_name);
    query.find.id = *id;
    return dispatched_node_find(self, query);
  }
  // Filters only: the dict is an options object with special keys, read by the engine
  // straight into the query.
  NodeQuery query;
  if (!read_node_find_options(std::move(find.model_name), find.filters, query.find)) return nullptr;
  return dispatched_node_find(self, query);
}


// ----- explain, profile and indexes -----

template <class Run>
PyObject* edge_find_document(const BoundArgs& args, Run run) {
  std::string model_name;
  PyObject* filters = nullptr;
  if (!read_find_target(args, model_name, filters)) return nullptr;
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

// A load reads the files into a state of its own, which replaces the session's only
// once (with autocommit) it was written as the session's data file.
PyObject* load_session_file(SessionObject* self, const BoundArgs& args, kiv::SessionFormat format) {
  return run_with_path(args[0], [&](const std::string& path) -> kiv::Status {
    auto read = kiv::read_session_snapshot(format, path);
    if (!read) return kiv::fail(std::move(read.error()));
    return install_read_state(state_of(self), std::move(*read));
  });
}

PyObject* load_json(SessionObject* self, const BoundArgs& args) {
  return load_session_file(self, args, kiv::SessionFormat::Json);
}

PyObject* load_binary(SessionObject* self, const BoundArgs& args) {
  return load_session_file(self, args, kiv::SessionFormat::Binary);
}

// ----- interchange -----

// Runs an export or an import on a path resolved at this call, under the operation's
// hold, so that a path another process's session writes (or, for an export, any session
// of this process, the caller's own included) is left alone. A path that cannot be
// resolved, one holding a NUL byte included, fails with the operation's own text before
// any file is touched.
template <class Run>
kiv::Status on_resolved_path(SessionObject* self, const std::string& path, kiv::PathAccess access,
                             const kiv::BackendError& unresolved, Run&& run) {
  auto held = kiv::hold_path(path, access, own_writer_hold(state_of(self)), unresolved);
  if (!held) return kiv::fail(std::move(held.error()));
  return run(held->files);
}

PyObject* export_json(SessionObject* self, const BoundArgs& args) {
  std::string path;
  if (!convert_text_arg(args[0], "path", path)) return nullptr;
  auto exported = on_resolved_path(self, path, kiv::PathAccess::Export,
                                   kiv::BackendError::cannot_save("failed to write JSON export file"),
                                   [&](const kiv::DataPath& at) {
                                     return kiv::export_session_json_file(state_of(self).runtime, at);
                                   });
  if (!exported) return raise_backend_error(exported.error());
  Py_RETURN_NONE;
}

PyObject* export_dict(SessionObject* self) {
  auto value = kiv::export_interchange_value(state_of(self).runtime);
  if (!value) return raise_backend_error(value.error());
  return json_to_py(*value);
}

// An import builds its state apart and puts it in place as a load does.
PyObject* import_json(SessionObject* self, const BoundArgs& args) {
  std::string path;
  if (!convert_text_arg(args[0], "path", path)) return nullptr;
  SessionState& state = state_of(self);
  // A session that is not empty is refused before the path is looked at, hold included.
  if (auto empty = kiv::check_import_target(state.runtime); !empty) return raise_backend_error(empty.error());
  kiv::RuntimeSession imported = kiv::new_runtime_session();
  auto read = on_resolved_path(self, path, kiv::PathAccess::Read,
                               kiv::BackendError::cannot_load("failed to read JSON import file"),
                               [&](const kiv::DataPath& at) { return kiv::import_session_json_file(imported, at); });
  if (!read) return raise_backend_error(read.error());
  if (auto installed = install_read_state(state, std::move(imported)); !installed)
    return raise_backend_error(installed.error());
  Py_RETURN_NONE;
}

// ----- method definitions -----

constexpr MethodDef kModelShowDef = method_def(kClass, shapes::kModelShow, Borrow::Shared, kType, &model_show);
constexpr MethodDef kLinkShowDef = method_def(kClass, shapes::kLinkShow, Borrow::Shared, kType, &link_show);
constexpr MethodDef kNodeFindDef = method_def(kClass, shapes::kNodeFind, Borrow::Exclusive, kType, &node_find);
constexpr MethodDef kExplainEdgeFindDef =
    method_def(kClass, shapes::kExplainEdgeFind, Borrow::Shared, kType, &explain_edge_find);
constexpr MethodDef kProfileEdgeFindDef =
    method_def(kClass, shapes::kProfileEdgeFind, Borrow::Shared, kType, &profile_edge_find);
constexpr NoArgsDef kIndexesDef = noargs_def(kClass, shapes::kIndexes, Borrow::Shared, kType, &indexes);
constexpr MethodDef kSaveJsonDef = method_def(kClass, shapes::kSaveJson, Borrow::Shared, kType, &save_json);
constexpr MethodDef kSaveBinaryDef = method_def(kClass, shapes::kSaveBinary, Borrow::Shared, kType, &save_binary);
constexpr MethodDef kExportJsonDef = method_def(kClass, shapes::kExportJson, Borrow::Shared, kType, &export_json);
constexpr NoArgsDef kExportDictDef = noargs_def(kClass, shapes::kExportDict, Borrow::Shared, kType, &export_dict);
constexpr MethodDef kLoadJsonDef = method_def(kClass, shapes::kLoadJson, Borrow::Exclusive, kType, &load_json);
constexpr MethodDef kLoadBinaryDef = method_def(kClass, shapes::kLoadBinary, Borrow::Exclusive, kType, &load_binary);
constexpr MethodDef kImportJsonDef = method_def(kClass, shapes::kImportJson, Borrow::Exclusive, kType, &import_json);

// The methods of Session besides the ones every session class has.
std::vector<PyMethodDef> own_methods() {
  return {method_row<kModelShowDef>(),       method_row<kLinkShowDef>(),        method_row<kNodeFindDef>(),
          method_row<Door::kExplainNodeFind>(), method_row<Door::kProfileNodeFind>(), method_row<kExplainEdgeFindDef>(),
          method_row<kProfileEdgeFindDef>(), noargs_row<kIndexesDef>(),         method_row<kSaveJsonDef>(),
          method_row<kSaveBinaryDef>(),      method_row<kExportJsonDef>(),      noargs_row<kExportDictDef>(),
          method_row<kLoadJsonDef>(),        method_row<kLoadBinaryDef>(),      method_row<kImportJsonDef>()};
}

}  // namespace

PyTypeObject* session_type() { return Door::class_object("builtins.Session", &own_methods, kGetters, &session_new); }

}  // namespace kivpy
