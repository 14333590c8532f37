/*
 * Defines the ServiceSession Python type, whose requests are carried out by a workspace service
 * over gRPC. The constructor converts and checks its arguments, settles the TLS settings,
 * connects, and hands the connected client to the new object as its state. The execute overloads
 * of ServiceClient reach that client through client_of, each turning one typed request into a
 * client call. A successful answer is converted to Python objects, while a failed one goes through
 * raise_client_error, so callers see a Python exception.
 */
#include <Python.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/grpc_library.hpp"
#include "client/tls_settings.hpp"
#include "client/workspace_client.hpp"
#include "field_definitions.hpp"
#include "front_door.hpp"
#include "service_plan_document.hpp"
#include "session_types.hpp"
#include "value_conversion.hpp"

namespace kivpy {
namespace {

constexpr char kClass[] = "ServiceSession";
constexpr TypeGetter kType = &service_session_type;

// The state of one ServiceSession: the connected client of its workspace.
struct ServiceSessionState {
  kiv::service::GrpcWorkspaceClient client;
};

// The cast relies on the object's state being the ServiceSessionState that service_session_new
// handed to adopt_state. The reference points into that state and must not outlive the object.
kiv::service::GrpcWorkspaceClient& client_of(SessionObject* self) {
  return static_cast<ServiceSessionState*>(self->state)->client;
}

// A call stopped by a signal handler that raised (KeyboardInterrupt) keeps that exception.
// In a forked child that cannot use gRPC every call (and constructor) fails at once, with
// RuntimeError and the reason.
PyObject* raise_client_error(const kiv::service::ClientError& error) {
  // This test comes first because setting another exception would replace the pending one.
  if (PyErr_Occurred()) return nullptr;
  if (const char* reason = kiv::service::grpc_unusable_reason()) {
    PyErr_SetString(PyExc_RuntimeError, reason);
    return nullptr;
  }
  return raise_kiv_error(error.display());
}

// The Python result of a client call: its value converted.
template <class Value, class ToPython>
PyObject* answered(const kiv::service::ClientResult<Value>& answer, ToPython to_python) {
  return answer ? to_python(*answer) : raise_client_error(answer.error());
}

// For calls whose answer has no use in Python: the value is dropped, but an error still raises.
template <class Value>
PyObject* answered_none(const kiv::service::ClientResult<Value>& answer) {
  if (!answer) return raise_client_error(answer.error());
  Py_RETURN_NONE;
}

// The explicit size keeps any NUL characters inside the text. Bytes that are not valid UTF-8 give
// nullptr with a UnicodeDecodeError set.
PyObject* text_to_py(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Appends to an existing list, so that rows of different kinds can share one. PyList_Append takes
// its own reference, and PyRef gives up the one made here. On false the exception is set and
// earlier rows stay in the list, which the caller has to drop.
template <class Rows, class ToDict>
bool append_rows(PyObject* list, const Rows& rows, ToDict to_dict) {
  for (const auto& row : rows) {
    PyRef item = PyRef::steal(to_dict(row));
    if (!item || PyList_Append(list, item.get()) < 0) return false;
  }
  return true;
}

// Keeps the order of the definitions and carries over the name, value type and required flag. The
// vector is taken by value so that the names can be moved out.
std::vector<kiv::RuntimeField> runtime_fields(std::vector<kiv::FieldDefinition> definitions) {
  std::vector<kiv::RuntimeField> fields;
  fields.reserve(definitions.size());
  for (auto& d : definitions) fields.push_back({std::move(d.name), d.value_type, d.required});
  return fields;
}

// The same names as Session reports, except "persistence".
constexpr const char* kCapabilities[] = {"graph",     "workspace", "atomic_batch", "non_atomic_batch",
                                         "traversal", "explain_profile"};

// Who executes the requests of a ServiceSession: the workspace service, through the
// session's client.
struct ServiceClient {
  using State = ServiceSessionState;
  static constexpr ExecutorTraits kTraits{
      kClass, kType, &kServiceIds, FieldReading::Strict, Borrow::Exclusive, Borrow::Exclusive, kCapabilities,
      &shapes::kServiceSessionNew};

  // One SchemaList call brings both node and link models, and only the node half is used here.
  // Nothing is kept between calls, so each listing asks the client again.
  static PyObject* model_list(SessionObject* self) {
    auto schema = client_of(self).SchemaList();
    return schema ? rows_to_list(schema->node_models, model_to_dict) : raise_client_error(schema.error());
  }
  static PyObject* link_list(SessionObject* self) {
    auto schema = client_of(self).SchemaList();
    return schema ? rows_to_list(schema->rel_models, link_to_dict) : raise_client_error(schema.error());
  }

  // The command is this function's own copy, so its name and fields can be moved into the call.
  static PyObject* execute(SessionObject* self, kiv::SchemaCommand::DefineNode c) {
    kiv::NodeModelDefinition& d = c.definition;
    return answered_none(
        client_of(self).DefineNode(std::move(d.name), std::move(d.id_field), runtime_fields(std::move(d.fields))));
  }
  static PyObject* execute(SessionObject* self, kiv::SchemaCommand::DefineEdge c) {
    kiv::LinkModelDefinition& d = c.definition;
    return answered_none(client_of(self).DefineEdge(std::move(d.name), std::move(d.from_model), std::move(d.to_model),
                                                    std::move(d.id_field), runtime_fields(std::move(d.fields))));
  }

  // The returned dict is built from the node in the service's answer, not from the values that
  // were sent.
  static PyObject* execute(SessionObject* self, kiv::NodeCommand::Create c) {
    return answered(client_of(self).CreateNode(std::move(c.model), std::move(c.values)), node_to_dict);
  }
  static PyObject* execute(SessionObject* self, kiv::NodeCommand::Update c) {
    return answered(client_of(self).UpdateNode(std::move(c.model), c.id, std::move(c.values)), node_to_dict);
  }
  static PyObject* execute(SessionObject* self, kiv::NodeCommand::Delete c) {
    return answered_none(client_of(self).DeleteNode(std::move(c.model), c.id));
  }
  static PyObject* execute(SessionObject* self, kiv::EdgeCommand::Create c) {
    return answered(client_of(self).CreateEdge(std::move(c.model), c.from, c.to, std::move(c.values)), edge_to_dict);
  }
  static PyObject* execute(SessionObject* self, kiv::EdgeCommand::Update c) {
    return answered(client_of(self).UpdateEdge(std::move(c.model), c.id, std::move(c.values)), edge_to_dict);
  }
  static PyObject* execute(SessionObject* self, kiv::EdgeCommand::Delete c) {
    return answered_none(client_of(self).DeleteEdge(std::move(c.model), c.id));
  }

  // The node find always takes the keyword road, so every filter key is a property filter.
  static PyObject* execute(SessionObject* self, kiv::NodeCommand::Find f) {
    auto found = client_of(self).FindNodes(std::move(f.request));
    if (!found) return raise_client_error(found.error());
    // Nodes are appended before edges, both into one list. If a row fails to convert, the PyRef
    // drops the half-built list and the exception is passed on.
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list || !append_rows(list.get(), found->nodes, node_to_dict) ||
        !append_rows(list.get(), found->edges, edge_to_dict))
      return nullptr;
    return list.release();
  }
  static PyObject* execute(SessionObject* self, kiv::EdgeFindRequest request) {
    auto found = client_of(self).FindEdges(std::move(request));
    return found ? rows_to_list(found->edges, edge_to_dict) : raise_client_error(found.error());
  }

  static PyObject* execute(SessionObject* self, kiv::SessionRequest::Explain e) {
    // The name is copied out first, because the find is moved into the call on the next line and
    // the document still needs its target.
    const std::string model_name = target_of(e.find);
    auto plan = client_of(self).Explain(std::move(e.find));
    if (!plan) return raise_client_error(plan.error());
    return json_to_py(service_plan_to_json("node.find", model_name, std::move(*plan)));
  }
  static PyObject* execute(SessionObject* self, kiv::SessionRequest::Profile p) {
    const std::string model_name = target_of(p.find);
    auto profile = client_of(self).Profile(std::move(p.find));
    if (!profile) return raise_client_error(profile.error());
    // The call can succeed without a plan, and service_profile_to_json dereferences it, so this
    // check has to come before the conversion.
    if (!profile->plan) {
      PyErr_SetString(PyExc_RuntimeError, "service profile response is missing plan");
      return nullptr;
    }
    return json_to_py(service_profile_to_json("node.find", model_name, std::move(*profile)));
  }

  static PyObject* execute(SessionObject* self, kiv::SessionBatchParams params) {
    return answered(client_of(self).ApplyBatch(std::move(params)), json_to_py);
  }

 private:
  // The model name of the node find that explain and profile send.
  static std::string target_of(const kiv::FindRequest& find) {
    // std::get throws std::bad_variant_access if the request holds another kind of find, so
    // callers must pass a node find.
    return std::get<kiv::FindRequest::Node>(find.find).request.model_name;
  }
};

using Door = FrontDoor<ServiceClient>;

constexpr ParamSpec kConstructorParams = param_spec(kClass, shapes::kServiceSessionNew);

// Reads the TLS arguments (ca_cert, domain_name, client_cert, client_key; nullptr when not
// given) into settings; with none of them, the environment decides. False with an exception set.
bool tls_settings_from_args(const std::optional<std::string> (&tls)[4], std::optional<kiv::service::TlsSettings>& out) {
  const auto& [ca_cert, domain_name, client_cert, client_key] = tls;
  if (ca_cert) {
    auto settings = kiv::service::TlsSettings::from_ca_cert(*ca_cert);
    if (domain_name) settings.domain_name = *domain_name;
    // A client certificate and its key go together: giving just one is a TypeError, giving neither
    // leaves the settings without this identity step.
    if (client_cert.has_value() != client_key.has_value()) {
      raise_type_error("tls_client_cert and tls_client_key must both be provided");
      return false;
    }
    if (client_cert) settings = kiv::service::with_client_identity(std::move(settings), *client_cert, *client_key);
    out = std::move(settings);
    return true;
  }
  // Without a CA certificate any other TLS argument is refused, so explicit options are never
  // mixed with the environment's or silently dropped.
  if (domain_name || client_cert || client_key) {
    raise_type_error("tls_ca_cert is required when explicit TLS options are provided");
    return false;
  }
  auto from_env = kiv::service::tls_settings_from_env();
  if (!from_env) {
    raise_backend_error(kiv::service::to_backend_error(from_env.error()));
    return false;
  }
  out = std::move(*from_env);
  return true;
}

// Text conversion comes first, then the checks of mode and format, then TLS, and the connection
// last, so a bad argument raises before any connection is tried.
PyObject* service_session_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return constructor_frame(kConstructorParams, args, kwargs, [&](const BoundArgs& bound) -> PyObject* {
    // The initial values of mode and format are the defaults, which stay when the argument is not
    // bound.
    std::string endpoint_text, workspace, mode = "open", format = "binary";
    std::optional<std::string> tls[4];
    if (!convert_text_arg(bound[0], "endpoint", endpoint_text) ||
        !convert_text_arg(bound[1], "workspace_ref", workspace))
      return nullptr;
    if (bound[2] && !convert_text_arg(bound[2], "mode", mode)) return nullptr;
    if (bound[3] && !convert_text_arg(bound[3], "workspace_format", format)) return nullptr;
    for (std::size_t i = 0; i < 4; ++i) {
      if (is_omitted(bound[4 + i])) continue;
      // One index serves both arrays, as the four TLS parameters follow the first four in order: i
      // = 1 reads bound[5] into tls[1], the domain name. The emplace marks the argument as given,
      // so even an empty string counts as given.
      if (!convert_text_arg(bound[4 + i], kConstructorParams.keyword_only[4 + i], tls[i].emplace())) return nullptr;
    }

    if (mode != "open" && mode != "create")
      return raise_type_error("unsupported mode '" + mode + "', expected 'create' or 'open'");
    // "bin" is accepted as another spelling of "binary"; the Connect call below tests only for
    // "json", so both select the binary format.
    if (format != "binary" && format != "bin" && format != "json")
      return raise_type_error("unsupported workspace_format '" + format + "', expected 'binary' or 'json'");
    std::optional<kiv::service::TlsSettings> settings;
    if (!tls_settings_from_args(tls, settings)) return nullptr;

    auto client = kiv::service::GrpcWorkspaceClient::Connect(
        std::move(endpoint_text), std::move(workspace), std::move(settings),
        mode == "open" ? kiv::service::WorkspaceMode::Open : kiv::service::WorkspaceMode::Create,
        format == "json" ? kiv::service::WorkspaceFormat::WORKSPACE_FORMAT_JSON
                         : kiv::service::WorkspaceFormat::WORKSPACE_FORMAT_BINARY);
    if (!client) return raise_client_error(client.error());
    // The client moves into a heap state that the unique_ptr owns until adopt_state takes it over,
    // so a failed connection never leaves a Python object without a client.
    return adopt_state(type, std::make_unique<ServiceSessionState>(ServiceSessionState{std::move(*client)}));
  });
}

// ----- reporting -----

PyObject* endpoint(SessionObject* self) { return text_to_py(client_of(self).endpoint()); }
PyObject* workspace_ref(SessionObject* self) { return text_to_py(client_of(self).workspace_ref()); }

constexpr NoArgsDef kEndpointDef = noargs_def(kClass, shapes::kEndpoint, Borrow::Shared, kType, &endpoint);
constexpr NoArgsDef kWorkspaceRefDef =
    noargs_def(kClass, shapes::kWorkspaceRef, Borrow::Shared, kType, &workspace_ref);

// The methods of ServiceSession besides the ones every session class has.
std::vector<PyMethodDef> own_methods() {
  return {noargs_row<kEndpointDef>(), noargs_row<kWorkspaceRefDef>(), method_row<Door::kKeywordNodeFind>(),
          method_row<Door::kExplainNodeFind>(), method_row<Door::kProfileNodeFind>()};
}

}  // namespace

// The nullptr stands where Session passes its getter table, as this class defines no getters of
// its own.
PyTypeObject* service_session_type() {
  return Door::class_object("builtins.ServiceSession", &own_methods, nullptr, &service_session_new);
}

}  // namespace kivpy
