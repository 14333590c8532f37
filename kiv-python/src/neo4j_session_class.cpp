#include <memory>

#include "backend/neo4j/neo4j_backend.hpp"
#include "base/value/find_options.hpp"
#include "base/value/text_grammar.hpp"
#include "batch_arguments.hpp"
#include "field_definitions.hpp"
#include "method_frame.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/neo4j/neo4j_batch.hpp"
#include "runtime/neo4j/neo4j_edge_writes.hpp"
#include "runtime/neo4j/neo4j_find.hpp"
#include "runtime/neo4j/neo4j_node_writes.hpp"
#include "runtime/session/runtime_session.hpp"
#include "session_types.hpp"
#include "value_conversion.hpp"

namespace kivpy {
namespace {

constexpr char kClass[] = "Neo4jSession";
constexpr TypeGetter kType = &neo4j_session_type;

// What a Neo4jSession instance owns: the database handle with its connection pool, and a
// local runtime session whose catalog holds the session's models and links.
struct Neo4jSessionState {
  kiv::Neo4jBackend backend;
  kiv::RuntimeSession runtime = kiv::new_runtime_session();
};

Neo4jSessionState& state_of(SessionObject* self) { return *static_cast<Neo4jSessionState*>(self->state); }

// ----- introspection -----

PyObject* id_type(SessionObject*) { return PyUnicode_FromString("int"); }

PyObject* capabilities(SessionObject*) {
  static constexpr const char* names[] = {"graph", "atomic_batch", "neo4j_native_query"};
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const char* name : names) {
    PyRef item = PyRef::steal(PyUnicode_FromString(name));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

// ----- schema: the local catalog only; nothing reaches the database -----

PyObject* model_create(SessionObject* self, const BoundArgs& args) {
  kiv::NodeModelDefinition definition;
  if (!convert_text_arg(args[0], "name", definition.name) ||
      !convert_text_arg(args[1], "id_field", definition.id_field))
    return nullptr;
  auto fields = parse_neo4j_field_definitions(args[2]);
  if (!fields) return nullptr;
  definition.fields = std::move(*fields);
  auto defined = kiv::define_node_model(state_of(self).runtime.catalog, std::move(definition));
  if (!defined) return raise_backend_error(defined.error());
  Py_RETURN_NONE;
}

PyObject* link_create(SessionObject* self, const BoundArgs& args) {
  kiv::LinkModelDefinition definition;
  if (!convert_text_arg(args[0], "name", definition.name) ||
      !convert_text_arg(args[1], "from_model", definition.from_model) ||
      !convert_text_arg(args[2], "to_model", definition.to_model) ||
      !convert_text_arg(args[3], "id_field", definition.id_field))
    return nullptr;
  // Both end models must exist before the field definitions are read.
  const kiv::SessionModelCatalog& catalog = state_of(self).runtime.catalog;
  if (!kiv::find_node_model(catalog, definition.from_model) || !kiv::find_node_model(catalog, definition.to_model))
    return raise_backend_error(kiv::BackendError::not_found());
  auto fields = parse_neo4j_field_definitions(args[4]);
  if (!fields) return nullptr;
  definition.fields = std::move(*fields);
  auto defined = kiv::define_link_model(state_of(self).runtime.catalog, std::move(definition));
  if (!defined) return raise_backend_error(defined.error());
  Py_RETURN_NONE;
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

// ----- native query -----

PyObject* execute_query(SessionObject* self, const BoundArgs& args) {
  std::string text;
  if (!convert_text_arg(args[0], "query_text", text)) return nullptr;
  kiv::GraphObject params;
  if (!is_omitted(args[1])) {
    PyObject* dict = nullptr;
    if (!convert_dict_arg(args[1], "params", dict)) return nullptr;
    auto converted = py_dict_to_json_object(dict, "query parameter keys must be strings");
    if (!converted) return nullptr;
    params = std::move(*converted);
  }
  auto rows = kiv::neo4j_execute_query(state_of(self).backend, text, kiv::GraphValue::object(std::move(params)));
  if (!rows) return raise_backend_error(rows.error());
  return PyLong_FromSize_t(rows->size());
}

// ----- graph writes and finds: checked against the catalog, then run on the database -----

// A node or edge id: a Python integer (or an object with an integer index) within the
// signed 64-bit range; the interpreter's OverflowError passes unchanged.
bool convert_element_id(PyObject* arg, const char* name, std::int64_t& out) {
  PyRef index = PyRef::steal(PyNumber_Index(arg));
  if (!index) return wrap_argument_error(name);
  long long value = PyLong_AsLongLong(index.get());
  if (value == -1 && PyErr_Occurred()) return wrap_argument_error(name);
  out = value;
  return true;
}

// An edge endpoint: its graph value text read as a signed 64-bit decimal integer.
bool convert_endpoint_id(PyObject* arg, const char* message, std::int64_t& out) {
  auto text = py_to_graph_value_text(arg);
  if (!text) return false;
  auto id = kiv::parse_i64_text(*text);
  if (!id) {
    raise_type_error(message);
    return false;
  }
  out = *id;
  return true;
}

// The type of `values` is checked with the other arguments; its contents afterwards.
bool check_values_arg(PyObject* arg, PyObject*& values) {
  values = nullptr;
  return is_omitted(arg) || convert_dict_arg(arg, "values", values);
}

template <class Value, class ToPython>
PyObject* finish(const kiv::Result<Value>& outcome, ToPython to_python) {
  if (!outcome) return raise_backend_error(outcome.error());
  return to_python(*outcome);
}

PyObject* finish_delete(const kiv::Status& outcome) {
  if (!outcome) return raise_backend_error(outcome.error());
  Py_RETURN_NONE;
}

PyObject* node_create(SessionObject* self, const BoundArgs& args) {
  std::string model_name;
  PyObject* values = nullptr;
  if (!convert_text_arg(args[0], "model_name", model_name) || !check_values_arg(args[1], values)) return nullptr;
  auto object = py_dict_to_json_object(values);
  if (!object) return nullptr;
  Neo4jSessionState& state = state_of(self);
  return finish(kiv::neo4j_session_node_create(state.backend, state.runtime.catalog, std::move(model_name),
                                               std::move(*object)),
                node_to_dict);
}

PyObject* node_update(SessionObject* self, const BoundArgs& args) {
  std::string model_name;
  std::int64_t node_id = 0;
  PyObject* values = nullptr;
  if (!convert_text_arg(args[0], "model_name", model_name) || !convert_element_id(args[1], "node_id", node_id) ||
      !check_values_arg(args[2], values))
    return nullptr;
  auto object = py_dict_to_json_object(values);
  if (!object) return nullptr;
  Neo4jSessionState& state = state_of(self);
  return finish(kiv::neo4j_session_node_update(state.backend, state.runtime.catalog, std::move(model_name), node_id,
                                               std::move(*object)),
                node_to_dict);
}

PyObject* node_delete(SessionObject* self, const BoundArgs& args) {
  std::string model_name;
  std::int64_t node_id = 0;
  if (!convert_text_arg(args[0], "model_name", model_name) || !convert_element_id(args[1], "node_id", node_id))
    return nullptr;
  Neo4jSessionState& state = state_of(self);
  return finish_delete(
      kiv::neo4j_session_node_delete(state.backend, state.runtime.catalog, std::move(model_name), node_id));
}

PyObject* edge_create(SessionObject* self, const BoundArgs& args) {
  std::string model_name;
  PyObject* values = nullptr;
  if (!convert_text_arg(args[0], "model_name", model_name) || !check_values_arg(args[3], values)) return nullptr;
  std::int64_t from_id = 0, to_id = 0;
  if (!convert_endpoint_id(args[1], "from_id must be an int for Neo4jSession", from_id) ||
      !convert_endpoint_id(args[2], "to_id must be an int for Neo4jSession", to_id))
    return nullptr;
  auto object = py_dict_to_json_object(values);
  if (!object) return nullptr;
  Neo4jSessionState& state = state_of(self);
  return finish(kiv::neo4j_session_edge_create(state.backend, state.runtime.catalog, std::move(model_name), from_id,
                                               to_id, std::move(*object)),
                edge_to_dict);
}

PyObject* edge_update(SessionObject* self, const BoundArgs& args) {
  std::string model_name;
  std::int64_t edge_id = 0;
  PyObject* values = nullptr;
  if (!convert_text_arg(args[0], "model_name", model_name) || !convert_element_id(args[1], "edge_id", edge_id) ||
      !check_values_arg(args[2], values))
    return nullptr;
  auto object = py_dict_to_json_object(values);
  if (!object) return nullptr;
  Neo4jSessionState& state = state_of(self);
  return finish(kiv::neo4j_session_edge_update(state.backend, state.runtime.catalog, std::move(model_name), edge_id,
                                               std::move(*object)),
                edge_to_dict);
}

PyObject* edge_delete(SessionObject* self, const BoundArgs& args) {
  std::string model_name;
  std::int64_t edge_id = 0;
  if (!convert_text_arg(args[0], "model_name", model_name) || !convert_element_id(args[1], "edge_id", edge_id))
    return nullptr;
  Neo4jSessionState& state = state_of(self);
  return finish_delete(
      kiv::neo4j_session_edge_delete(state.backend, state.runtime.catalog, std::move(model_name), edge_id));
}

// The filters dict of a find as an options object.
bool convert_find_args(const BoundArgs& args, std::string& model_name, kiv::GraphObject& options) {
  PyObject* filters = nullptr;
  if (!convert_text_arg(args[0], "model_name", model_name)) return false;
  if (!is_omitted(args[1]) && !convert_dict_arg(args[1], "filters", filters)) return false;
  auto object = py_dict_to_json_object(filters);
  if (!object) return false;
  options = std::move(*object);
  return true;
}

PyObject* node_find(SessionObject* self, const BoundArgs& args) {
  std::string model_name;
  kiv::GraphObject options;
  if (!convert_find_args(args, model_name, options)) return nullptr;
  auto request = kiv::parse_node_find_options(std::move(model_name), options);
  if (!request) return raise_backend_error(request.error());
  Neo4jSessionState& state = state_of(self);
  auto found = kiv::neo4j_session_node_find(state.backend, state.runtime.catalog, std::move(*request));
  if (!found) return raise_backend_error(found.error());
  return rows_to_list(*found, node_to_dict);
}

PyObject* edge_find(SessionObject* self, const BoundArgs& args) {
  std::string model_name;
  kiv::GraphObject options;
  if (!convert_find_args(args, model_name, options)) return nullptr;
  auto request = kiv::parse_edge_find_options(std::move(model_name), options);
  if (!request) return raise_backend_error(request.error());
  Neo4jSessionState& state = state_of(self);
  auto found = kiv::neo4j_session_edge_find(state.backend, state.runtime.catalog, std::move(*request));
  if (!found) return raise_backend_error(found.error());
  return rows_to_list(*found, edge_to_dict);
}

// ----- batch -----

// Runs the whole batch in one transaction and returns its report; a failed operation is
// in the report. The schema records of the batch are dropped: this class keeps no log.
PyObject* batch(SessionObject* self, const BoundArgs& args) {
  auto params = convert_batch_args(args);
  if (!params) return nullptr;
  Neo4jSessionState& state = state_of(self);
  auto outcome = kiv::neo4j_session_batch(std::move(*params), state.backend, state.runtime);
  if (!outcome) return raise_backend_error(outcome.error());
  return json_to_py(outcome->report);
}

constexpr char kExecuteQuery[] = "execute_query", kModelCreate[] = "model_create", kLinkCreate[] = "link_create",
               kNodeCreate[] = "node_create", kNodeFind[] = "node_find",
               kEdgeCreate[] = "edge_create", kNodeUpdate[] = "node_update", kNodeDelete[] = "node_delete",
               kEdgeFind[] = "edge_find", kEdgeUpdate[] = "edge_update", kEdgeDelete[] = "edge_delete",
               kBatch[] = "batch";

const NoArgsDef kIdTypeDef{kClass, Borrow::Shared, kType, &id_type};
const NoArgsDef kCapabilitiesDef{kClass, Borrow::Shared, kType, &capabilities};
const NoArgsDef kModelListDef{kClass, Borrow::Shared, kType, &model_list};
const NoArgsDef kLinkListDef{kClass, Borrow::Shared, kType, &link_list};

const MethodDef kExecuteQueryDef{make_params(kClass, kExecuteQuery, {"query_text", "params"}, 1), Borrow::Shared, kType,
                                 &execute_query};
const MethodDef kModelCreateDef{make_params(kClass, kModelCreate, {"name", "id_field", "fields"}, 3), Borrow::Exclusive,
                                kType, &model_create};
const MethodDef kLinkCreateDef{
    make_params(kClass, kLinkCreate, {"name", "from_model", "to_model", "id_field", "fields"}, 5), Borrow::Exclusive,
    kType, &link_create};
const MethodDef kNodeCreateDef{make_params(kClass, kNodeCreate, {"model_name", "values"}, 1), Borrow::Shared, kType,
                               &node_create};
const MethodDef kNodeFindDef{make_params(kClass, kNodeFind, {"model_name", "filters"}, 1), Borrow::Shared, kType,
                             &node_find};
const MethodDef kEdgeCreateDef{make_params(kClass, kEdgeCreate, {"model_name", "from_id", "to_id", "values"}, 3),
                               Borrow::Shared, kType, &edge_create};
const MethodDef kNodeUpdateDef{make_params(kClass, kNodeUpdate, {"model_name", "node_id", "values"}, 2), Borrow::Shared,
                               kType, &node_update};
const MethodDef kNodeDeleteDef{make_params(kClass, kNodeDelete, {"model_name", "node_id"}, 2), Borrow::Shared, kType,
                               &node_delete};
const MethodDef kEdgeFindDef{make_params(kClass, kEdgeFind, {"model_name", "filters"}, 1), Borrow::Shared, kType,
                             &edge_find};
const MethodDef kEdgeUpdateDef{make_params(kClass, kEdgeUpdate, {"model_name", "edge_id", "values"}, 2), Borrow::Shared,
                               kType, &edge_update};
const MethodDef kEdgeDeleteDef{make_params(kClass, kEdgeDelete, {"model_name", "edge_id"}, 2), Borrow::Shared, kType,
                               &edge_delete};
const MethodDef kBatchDef{make_params(kClass, kBatch, {"ops"}, 1, {"atomic", "response", "allow_deletes"}),
                          Borrow::Exclusive, kType, &batch};

PyMethodDef kMethods[] = {
    KIV_NOARGS(kIdTypeDef, "node_id_type"),
    KIV_NOARGS(kIdTypeDef, "rel_id_type"),
    KIV_NOARGS(kCapabilitiesDef, "capabilities"),
    KIV_METHOD(kExecuteQueryDef, "execute_query", "($self, query_text, params=None)"),
    KIV_METHOD(kModelCreateDef, "model_create", "($self, name, id_field, fields)"),
    KIV_METHOD(kLinkCreateDef, "link_create", "($self, name, from_model, to_model, id_field, fields)"),
    KIV_NOARGS(kModelListDef, "model_list"),
    KIV_NOARGS(kLinkListDef, "link_list"),
    KIV_METHOD(kNodeCreateDef, "node_create", "($self, model_name, values=None)"),
    KIV_METHOD(kNodeFindDef, "node_find", "($self, model_name, filters=None)"),
    KIV_METHOD(kEdgeCreateDef, "edge_create", "($self, model_name, from_id, to_id, values=None)"),
    KIV_METHOD(kNodeUpdateDef, "node_update", "($self, model_name, node_id, values=None)"),
    KIV_METHOD(kNodeDeleteDef, "node_delete", "($self, model_name, node_id)"),
    KIV_METHOD(kEdgeFindDef, "edge_find", "($self, model_name, filters=None)"),
    KIV_METHOD(kEdgeUpdateDef, "edge_update", "($self, model_name, edge_id, values=None)"),
    KIV_METHOD(kEdgeDeleteDef, "edge_delete", "($self, model_name, edge_id)"),
    KIV_METHOD(kBatchDef, "batch", "($self, ops, *, atomic=True, response=\"summary\", allow_deletes=False)"),
    {nullptr, nullptr, 0, nullptr},
};

const ParamSpec kConstructorParams = [] {
  ParamSpec spec{kClass, "__new__"};
  for (const char* name : {"uri", "user", "password"}) {
    spec.keyword_required[spec.n_keyword_only] = true;
    spec.keyword_only[spec.n_keyword_only++] = name;
  }
  return spec;
}();

PyObject* neo4j_session_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return constructor_frame(kConstructorParams, args, kwargs, [&](const BoundArgs& bound) -> PyObject* {
    std::string texts[3];
    for (std::size_t i = 0; i < kConstructorParams.n_keyword_only; ++i)
      if (!convert_text_arg(bound[i], kConstructorParams.keyword_only[i], texts[i])) return nullptr;
    // Reads the URI and prepares TLS; no server is contacted until the first transaction.
    auto backend = kiv::neo4j_connect(texts[0], std::move(texts[1]), std::move(texts[2]));
    if (!backend) return raise_backend_error(backend.error());
    auto state = std::make_unique<Neo4jSessionState>(Neo4jSessionState{std::move(*backend)});
    PyObject* obj = new_session_object(type, state.get());
    if (obj) state.release();
    return obj;
  });
}

}  // namespace

PyTypeObject* neo4j_session_type() {
  static PyTypeObject* type = nullptr;
  if (type) return type;
  type = create_session_type("builtins.Neo4jSession", KIV_SIGNATURE_DOC("Neo4jSession", "(*, uri, user, password)"),
                             kMethods, nullptr, &neo4j_session_new, &dealloc_session<Neo4jSessionState>);
  return type;
}

}  // namespace kivpy
