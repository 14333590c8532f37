#include <array>
#include <memory>

#include "backend/neo4j/neo4j_backend.hpp"
#include "front_door.hpp"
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

// The Python result of a Neo4j operation: its value converted, None for a delete.
template <class Value, class ToPython>
PyObject* converted(const kiv::Result<Value>& outcome, ToPython to_python) {
  if (!outcome) return raise_backend_error(outcome.error());
  return to_python(*outcome);
}

PyObject* none_or_error(const kiv::Status& outcome) {
  if (!outcome) return raise_backend_error(outcome.error());
  Py_RETURN_NONE;
}

// Who executes the requests of a Neo4jSession: the Neo4j runtime on the database, each
// request checked against the local catalog first. Schema requests reach the catalog
// only, never the database.
constexpr const char* kCapabilities[] = {"graph", "atomic_batch", "neo4j_native_query"};

struct Neo4jRuntime {
  using State = Neo4jSessionState;
  static constexpr ExecutorTraits kTraits{
      kClass, kType, &kNeo4jIds, FieldReading::Lenient, Borrow::Shared, Borrow::Shared, kCapabilities,
      &shapes::kNeo4jSessionNew};

  // Both end models must exist before the field definitions are read.
  static bool ends_known(SessionObject* self, const kiv::LinkModelDefinition& definition) {
    const kiv::SessionModelCatalog& catalog = state_of(self).runtime.catalog;
    if (kiv::find_node_model(catalog, definition.from_model) && kiv::find_node_model(catalog, definition.to_model))
      return true;
    raise_backend_error(kiv::BackendError::not_found());
    return false;
  }

  static const kiv::SessionModelCatalog& catalog(SessionObject* self) { return state_of(self).runtime.catalog; }

  static PyObject* execute(SessionObject* self, kiv::SchemaCommand::DefineNode c) {
    auto defined = kiv::define_node_model(state_of(self).runtime.catalog, std::move(c.definition));
    if (!defined) return raise_backend_error(defined.error());
    Py_RETURN_NONE;
  }
  static PyObject* execute(SessionObject* self, kiv::SchemaCommand::DefineEdge c) {
    auto defined = kiv::define_link_model(state_of(self).runtime.catalog, std::move(c.definition));
    if (!defined) return raise_backend_error(defined.error());
    Py_RETURN_NONE;
  }

  static PyObject* execute(SessionObject* self, kiv::NodeCommand::Create c) {
    Neo4jSessionState& s = state_of(self);
    return converted(
        kiv::neo4j_session_node_create(s.backend, s.runtime.catalog, std::move(c.model), std::move(c.values)),
        node_to_dict);
  }
  static PyObject* execute(SessionObject* self, kiv::NodeCommand::Update c) {
    Neo4jSessionState& s = state_of(self);
    return converted(
        kiv::neo4j_session_node_update(s.backend, s.runtime.catalog, std::move(c.model), c.id, std::move(c.values)),
        node_to_dict);
  }
  static PyObject* execute(SessionObject* self, kiv::NodeCommand::Delete c) {
    Neo4jSessionState& s = state_of(self);
    return none_or_error(kiv::neo4j_session_node_delete(s.backend, s.runtime.catalog, std::move(c.model), c.id));
  }
  static PyObject* execute(SessionObject* self, kiv::NodeCommand::Find f) {
    Neo4jSessionState& s = state_of(self);
    auto found = kiv::neo4j_session_node_find(s.backend, s.runtime.catalog, std::move(f.request));
    return found ? rows_to_list(*found, node_to_dict) : raise_backend_error(found.error());
  }
  static PyObject* execute(SessionObject* self, kiv::EdgeCommand::Create c) {
    Neo4jSessionState& s = state_of(self);
    return converted(kiv::neo4j_session_edge_create(s.backend, s.runtime.catalog, std::move(c.model), c.from, c.to,
                                                    std::move(c.values)),
                     edge_to_dict);
  }
  static PyObject* execute(SessionObject* self, kiv::EdgeCommand::Update c) {
    Neo4jSessionState& s = state_of(self);
    return converted(
        kiv::neo4j_session_edge_update(s.backend, s.runtime.catalog, std::move(c.model), c.id, std::move(c.values)),
        edge_to_dict);
  }
  static PyObject* execute(SessionObject* self, kiv::EdgeCommand::Delete c) {
    Neo4jSessionState& s = state_of(self);
    return none_or_error(kiv::neo4j_session_edge_delete(s.backend, s.runtime.catalog, std::move(c.model), c.id));
  }
  static PyObject* execute(SessionObject* self, kiv::EdgeFindRequest request) {
    Neo4jSessionState& s = state_of(self);
    auto found = kiv::neo4j_session_edge_find(s.backend, s.runtime.catalog, std::move(request));
    return found ? rows_to_list(*found, edge_to_dict) : raise_backend_error(found.error());
  }

  // Runs the whole batch in one transaction and returns its report; a failed operation
  // is in the report. The schema records of the batch are dropped: this class keeps no log.
  static PyObject* execute(SessionObject* self, kiv::SessionBatchParams params) {
    Neo4jSessionState& s = state_of(self);
    auto outcome = kiv::neo4j_session_batch(std::move(params), s.backend, s.runtime);
    return outcome ? json_to_py(outcome->report) : raise_backend_error(outcome.error());
  }
};

using Door = FrontDoor<Neo4jRuntime>;

constexpr ParamSpec kConstructorParams = param_spec(kClass, shapes::kNeo4jSessionNew);

PyObject* neo4j_session_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return constructor_frame(kConstructorParams, args, kwargs, [&](const BoundArgs& bound) -> PyObject* {
    std::string texts[3];
    for (std::size_t i = 0; i < kConstructorParams.n_keyword_only; ++i)
      if (!convert_text_arg(bound[i], kConstructorParams.keyword_only[i], texts[i])) return nullptr;
    // Reads the URI and prepares TLS; no server is contacted until the first transaction.
    auto backend = kiv::neo4j_connect(texts[0], std::move(texts[1]), std::move(texts[2]));
    if (!backend) return raise_backend_error(backend.error());
    return adopt_state(type, std::make_unique<Neo4jSessionState>(Neo4jSessionState{std::move(*backend)}));
  });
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

constexpr MethodDef kExecuteQueryDef =
    method_def(kClass, shapes::kExecuteQuery, Borrow::Shared, kType, &execute_query);

// The methods of Neo4jSession besides the ones every session class has.
std::vector<PyMethodDef> own_methods() {
  return {method_row<kExecuteQueryDef>(), method_row<Door::kFiltersNodeFind>()};
}

}  // namespace

PyTypeObject* neo4j_session_type() {
  return Door::class_object("builtins.Neo4jSession", &own_methods, nullptr, &neo4j_session_new);
}

}  // namespace kivpy
