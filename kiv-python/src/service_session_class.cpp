#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/value/find_options.hpp"
#include "batch_arguments.hpp"
#include "client/tls_settings.hpp"
#include "client/workspace_client.hpp"
#include "field_definitions.hpp"
#include "find_arguments.hpp"
#include "method_frame.hpp"
#include "service_plan_document.hpp"
#include "session_types.hpp"
#include "value_conversion.hpp"

namespace kivpy {
namespace {

constexpr char kClass[] = "ServiceSession";
constexpr TypeGetter kType = &service_session_type;

constexpr char kEndpoint[] = "endpoint", kWorkspaceRef[] = "workspace_ref", kIdType[] = "node_id_type",
               kCapabilities[] = "capabilities", kModelCreate[] = "model_create", kLinkCreate[] = "link_create",
               kModelList[] = "model_list", kLinkList[] = "link_list", kNodeCreate[] = "node_create",
               kNodeUpdate[] = "node_update", kNodeDelete[] = "node_delete", kNodeFind[] = "node_find",
               kExplainNodeFind[] = "explain_node_find", kProfileNodeFind[] = "profile_node_find",
               kEdgeCreate[] = "edge_create", kEdgeUpdate[] = "edge_update", kEdgeDelete[] = "edge_delete",
               kEdgeFind[] = "edge_find", kBatch[] = "batch";

// The state of one ServiceSession: the connected client of its workspace.
struct ServiceSessionState {
  kiv::service::GrpcWorkspaceClient client;
};

kiv::service::GrpcWorkspaceClient& client_of(SessionObject* self) {
  return static_cast<ServiceSessionState*>(self->state)->client;
}

// A call stopped by a signal handler that raised (KeyboardInterrupt) keeps that exception.
PyObject* raise_client_error(const kiv::service::ClientError& error) {
  if (PyErr_Occurred()) return nullptr;
  return raise_kiv_error(error.display());
}

PyObject* text_to_py(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

template <class Rows, class ToDict>
bool append_rows(PyObject* list, const Rows& rows, ToDict to_dict) {
  for (const auto& row : rows) {
    PyRef item = PyRef::steal(to_dict(row));
    if (!item || PyList_Append(list, item.get()) < 0) return false;
  }
  return true;
}

// ----- reporting -----

PyObject* endpoint(SessionObject* self) { return text_to_py(client_of(self).endpoint()); }
PyObject* workspace_ref(SessionObject* self) { return text_to_py(client_of(self).workspace_ref()); }
PyObject* id_type(SessionObject*) { return PyUnicode_FromString("int"); }

PyObject* capabilities(SessionObject*) {
  static constexpr const char* names[] = {"graph",     "workspace",      "atomic_batch",
                                          "non_atomic_batch", "traversal", "explain_profile"};
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const char* name : names) {
    PyRef item = PyRef::steal(PyUnicode_FromString(name));
    if (!item || PyList_Append(list.get(), item.get()) < 0) return nullptr;
  }
  return list.release();
}

// ----- schema -----

std::optional<std::vector<kiv::RuntimeField>> convert_fields(PyObject* arg) {
  auto definitions = parse_field_definitions(arg);
  if (!definitions) return std::nullopt;
  std::vector<kiv::RuntimeField> fields;
  fields.reserve(definitions->size());
  for (auto& d : *definitions) fields.push_back({std::move(d.name), d.value_type, d.required});
  return fields;
}

PyObject* model_create(SessionObject* self, const BoundArgs& args) {
  std::string name, id_field;
  if (!convert_text_arg(args[0], "name", name) || !convert_text_arg(args[1], "id_field", id_field)) return nullptr;
  auto fields = convert_fields(args[2]);
  if (!fields) return nullptr;
  auto model = client_of(self).DefineNode(std::move(name), std::move(id_field), std::move(*fields));
  if (!model) return raise_client_error(model.error());
  Py_RETURN_NONE;
}

PyObject* link_create(SessionObject* self, const BoundArgs& args) {
  std::string name, from_model, to_model, id_field;
  if (!convert_text_arg(args[0], "name", name) || !convert_text_arg(args[1], "from_model", from_model) ||
      !convert_text_arg(args[2], "to_model", to_model) || !convert_text_arg(args[3], "id_field", id_field))
    return nullptr;
  auto fields = convert_fields(args[4]);
  if (!fields) return nullptr;
  auto link = client_of(self).DefineEdge(std::move(name), std::move(from_model), std::move(to_model),
                                         std::move(id_field), std::move(*fields));
  if (!link) return raise_client_error(link.error());
  Py_RETURN_NONE;
}

PyObject* model_list(SessionObject* self) {
  auto schema = client_of(self).SchemaList();
  if (!schema) return raise_client_error(schema.error());
  return rows_to_list(schema->node_models, model_to_dict);
}

PyObject* link_list(SessionObject* self) {
  auto schema = client_of(self).SchemaList();
  if (!schema) return raise_client_error(schema.error());
  return rows_to_list(schema->rel_models, link_to_dict);
}

// ----- writes -----

struct WriteArgs {
  std::string model_name;
  std::int64_t id = 0;
  std::int64_t to_id = 0;
  kiv::Props values;
};

// model_name; the type of values; each id in parameter order; then the contents of values.
bool convert_write_args(const BoundArgs& args, std::initializer_list<const char*> id_labels, bool has_values,
                        WriteArgs& out) {
  if (!convert_text_arg(args[0], "model_name", out.model_name)) return false;
  PyObject* values = nullptr;
  PyObject* values_arg = args[1 + id_labels.size()];
  if (has_values && !is_omitted(values_arg) && !convert_dict_arg(values_arg, "values", values)) return false;
  std::size_t slot = 1;
  for (const char* label : id_labels) {
    auto id = parse_service_id(args[slot], label);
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

PyObject* node_create(SessionObject* self, const BoundArgs& args) {
  WriteArgs w;
  if (!convert_write_args(args, {}, true, w)) return nullptr;
  auto node = client_of(self).CreateNode(std::move(w.model_name), std::move(w.values));
  return node ? node_to_dict(*node) : raise_client_error(node.error());
}

PyObject* node_update(SessionObject* self, const BoundArgs& args) {
  WriteArgs w;
  if (!convert_write_args(args, {"node id"}, true, w)) return nullptr;
  auto node = client_of(self).UpdateNode(std::move(w.model_name), w.id, std::move(w.values));
  return node ? node_to_dict(*node) : raise_client_error(node.error());
}

PyObject* node_delete(SessionObject* self, const BoundArgs& args) {
  WriteArgs w;
  if (!convert_write_args(args, {"node id"}, false, w)) return nullptr;
  auto deleted = client_of(self).DeleteNode(std::move(w.model_name), w.id);
  if (!deleted) return raise_client_error(deleted.error());
  Py_RETURN_NONE;
}

PyObject* edge_create(SessionObject* self, const BoundArgs& args) {
  WriteArgs w;
  if (!convert_write_args(args, {"from node", "to node"}, true, w)) return nullptr;
  auto edge = client_of(self).CreateEdge(std::move(w.model_name), w.id, w.to_id, std::move(w.values));
  return edge ? edge_to_dict(*edge) : raise_client_error(edge.error());
}

PyObject* edge_update(SessionObject* self, const BoundArgs& args) {
  WriteArgs w;
  if (!convert_write_args(args, {"edge id"}, true, w)) return nullptr;
  auto edge = client_of(self).UpdateEdge(std::move(w.model_name), w.id, std::move(w.values));
  return edge ? edge_to_dict(*edge) : raise_client_error(edge.error());
}

PyObject* edge_delete(SessionObject* self, const BoundArgs& args) {
  WriteArgs w;
  if (!convert_write_args(args, {"edge id"}, false, w)) return nullptr;
  auto deleted = client_of(self).DeleteEdge(std::move(w.model_name), w.id);
  if (!deleted) return raise_client_error(deleted.error());
  Py_RETURN_NONE;
}

// ----- finds, explain and profile -----

// The request of the node-find family: always built from the keyword road, so every
// filter key is a property filter.
std::optional<kiv::NodeFindRequest> convert_node_find(const BoundArgs& args, std::string& model_name) {
  NodeFindArgs find;
  if (!convert_node_find_args(args, find)) return std::nullopt;
  model_name = find.model_name;
  return parse_find_arguments(find);
}

PyObject* node_find(SessionObject* self, const BoundArgs& args) {
  std::string model_name;
  auto request = convert_node_find(args, model_name);
  if (!request) return nullptr;
  auto found = client_of(self).FindNodes(std::move(*request));
  if (!found) return raise_client_error(found.error());
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list || !append_rows(list.get(), found->nodes, node_to_dict) ||
      !append_rows(list.get(), found->edges, edge_to_dict))
    return nullptr;
  return list.release();
}

PyObject* explain_node_find(SessionObject* self, const BoundArgs& args) {
  std::string model_name;
  auto request = convert_node_find(args, model_name);
  if (!request) return nullptr;
  auto plan = client_of(self).Explain(kiv::FindRequest::Node{std::move(*request)});
  if (!plan) return raise_client_error(plan.error());
  return json_to_py(service_plan_to_json("node.find", model_name, std::move(*plan)));
}

PyObject* profile_node_find(SessionObject* self, const BoundArgs& args) {
  std::string model_name;
  auto request = convert_node_find(args, model_name);
  if (!request) return nullptr;
  auto profile = client_of(self).Profile(kiv::FindRequest::Node{std::move(*request)});
  if (!profile) return raise_client_error(profile.error());
  if (!profile->plan) {
    PyErr_SetString(PyExc_RuntimeError, "service profile response is missing plan");
    return nullptr;
  }
  return json_to_py(service_profile_to_json("node.find", model_name, std::move(*profile)));
}

PyObject* edge_find(SessionObject* self, const BoundArgs& args) {
  std::string model_name;
  PyObject* filters = nullptr;
  if (!convert_text_arg(args[0], "model_name", model_name)) return nullptr;
  if (!is_omitted(args[1]) && !convert_dict_arg(args[1], "filters", filters)) return nullptr;
  auto options = py_dict_to_json_object(filters);
  if (!options) return nullptr;
  auto request = kiv::parse_edge_find_options(std::move(model_name), *options);
  if (!request) return raise_backend_error(request.error());
  auto found = client_of(self).FindEdges(std::move(*request));
  if (!found) return raise_client_error(found.error());
  return rows_to_list(found->edges, edge_to_dict);
}

// ----- batch -----

PyObject* batch(SessionObject* self, const BoundArgs& args) {
  auto params = convert_batch_args(args);
  if (!params) return nullptr;
  auto report = client_of(self).ApplyBatch(std::move(*params));
  if (!report) return raise_client_error(report.error());
  return json_to_py(*report);
}

const NoArgsDef kEndpointDef{kClass, Borrow::Shared, kType, &endpoint};
const NoArgsDef kWorkspaceRefDef{kClass, Borrow::Shared, kType, &workspace_ref};
const NoArgsDef kIdTypeDef{kClass, Borrow::Shared, kType, &id_type};
const NoArgsDef kCapabilitiesDef{kClass, Borrow::Shared, kType, &capabilities};
const NoArgsDef kModelListDef{kClass, Borrow::Exclusive, kType, &model_list};
const NoArgsDef kLinkListDef{kClass, Borrow::Exclusive, kType, &link_list};

const MethodDef kModelCreateDef{make_params(kClass, kModelCreate, {"name", "id_field", "fields"}, 3), Borrow::Exclusive,
                                kType, &model_create};
const MethodDef kLinkCreateDef{
    make_params(kClass, kLinkCreate, {"name", "from_model", "to_model", "id_field", "fields"}, 5), Borrow::Exclusive,
    kType, &link_create};
const MethodDef kNodeCreateDef{make_params(kClass, kNodeCreate, {"model_name", "values"}, 1), Borrow::Exclusive, kType,
                               &node_create};
const MethodDef kNodeUpdateDef{make_params(kClass, kNodeUpdate, {"model_name", "node_id", "values"}, 2),
                               Borrow::Exclusive, kType, &node_update};
const MethodDef kNodeDeleteDef{make_params(kClass, kNodeDelete, {"model_name", "node_id"}, 2), Borrow::Exclusive, kType,
                               &node_delete};
const MethodDef kEdgeCreateDef{make_params(kClass, kEdgeCreate, {"model_name", "from_id", "to_id", "values"}, 3),
                               Borrow::Exclusive, kType, &edge_create};
const MethodDef kEdgeUpdateDef{make_params(kClass, kEdgeUpdate, {"model_name", "edge_id", "values"}, 2),
                               Borrow::Exclusive, kType, &edge_update};
const MethodDef kEdgeDeleteDef{make_params(kClass, kEdgeDelete, {"model_name", "edge_id"}, 2), Borrow::Exclusive, kType,
                               &edge_delete};
const MethodDef kEdgeFindDef{make_params(kClass, kEdgeFind, {"model_name", "filters"}, 1), Borrow::Exclusive, kType,
                             &edge_find};
const MethodDef kBatchDef{make_params(kClass, kBatch, {"ops"}, 1, {"atomic", "response", "allow_deletes"}),
                          Borrow::Exclusive, kType, &batch};
const MethodDef kNodeFindDef{make_find_params(kClass, kNodeFind), Borrow::Exclusive, kType, &node_find};
const MethodDef kExplainNodeFindDef{make_find_params(kClass, kExplainNodeFind), Borrow::Exclusive, kType,
                                    &explain_node_find};
const MethodDef kProfileNodeFindDef{make_find_params(kClass, kProfileNodeFind), Borrow::Exclusive, kType,
                                    &profile_node_find};

#define KIV_FIND_SIGNATURE                                                                                         \
  "($self, model_name, filters=None, *, via=None, end_filters=None, edge_filters=None, return_=None, order=None, " \
  "limit=None, offset=None)"

PyMethodDef kMethods[] = {
    KIV_NOARGS(kEndpointDef, "endpoint"),
    KIV_NOARGS(kWorkspaceRefDef, "workspace_ref"),
    KIV_NOARGS(kIdTypeDef, "node_id_type"),
    KIV_NOARGS(kIdTypeDef, "rel_id_type"),
    KIV_NOARGS(kCapabilitiesDef, "capabilities"),
    KIV_METHOD(kModelCreateDef, "model_create", "($self, name, id_field, fields)"),
    KIV_METHOD(kLinkCreateDef, "link_create", "($self, name, from_model, to_model, id_field, fields)"),
    KIV_NOARGS(kModelListDef, "model_list"),
    KIV_NOARGS(kLinkListDef, "link_list"),
    KIV_METHOD(kNodeCreateDef, "node_create", "($self, model_name, values=None)"),
    KIV_METHOD(kNodeUpdateDef, "node_update", "($self, model_name, node_id, values=None)"),
    KIV_METHOD(kNodeDeleteDef, "node_delete", "($self, model_name, node_id)"),
    KIV_METHOD(kNodeFindDef, "node_find", KIV_FIND_SIGNATURE),
    KIV_METHOD(kExplainNodeFindDef, "explain_node_find", KIV_FIND_SIGNATURE),
    KIV_METHOD(kProfileNodeFindDef, "profile_node_find", KIV_FIND_SIGNATURE),
    KIV_METHOD(kEdgeCreateDef, "edge_create", "($self, model_name, from_id, to_id, values=None)"),
    KIV_METHOD(kEdgeUpdateDef, "edge_update", "($self, model_name, edge_id, values=None)"),
    KIV_METHOD(kEdgeDeleteDef, "edge_delete", "($self, model_name, edge_id)"),
    KIV_METHOD(kEdgeFindDef, "edge_find", "($self, model_name, filters=None)"),
    KIV_METHOD(kBatchDef, "batch", "($self, ops, *, atomic=True, response=\"summary\", allow_deletes=False)"),
    {nullptr, nullptr, 0, nullptr},
};

const ParamSpec kConstructorParams = [] {
  ParamSpec spec{kClass, "__new__"};
  const char* names[] = {"endpoint",        "workspace_ref",   "mode",          "workspace_format", "tls_ca_cert",
                         "tls_domain_name", "tls_client_cert", "tls_client_key"};
  for (const char* name : names) spec.keyword_only[spec.n_keyword_only++] = name;
  spec.keyword_required[0] = spec.keyword_required[1] = true;
  return spec;
}();

// Reads the TLS arguments (ca_cert, domain_name, client_cert, client_key; nullptr when not
// given) into settings; with none of them, the environment decides. False with an exception set.
bool tls_settings_from_args(const std::optional<std::string> (&tls)[4], std::optional<kiv::service::TlsSettings>& out) {
  const auto& [ca_cert, domain_name, client_cert, client_key] = tls;
  if (ca_cert) {
    auto settings = kiv::service::TlsSettings::from_ca_cert(*ca_cert);
    if (domain_name) settings.domain_name = *domain_name;
    if (client_cert.has_value() != client_key.has_value()) {
      raise_type_error("tls_client_cert and tls_client_key must both be provided");
      return false;
    }
    if (client_cert) settings = kiv::service::with_client_identity(std::move(settings), *client_cert, *client_key);
    out = std::move(settings);
    return true;
  }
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

PyObject* service_session_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return constructor_frame(kConstructorParams, args, kwargs, [&](const BoundArgs& bound) -> PyObject* {
    std::string endpoint_text, workspace, mode = "open", format = "binary";
    std::optional<std::string> tls[4];
    if (!convert_text_arg(bound[0], "endpoint", endpoint_text) ||
        !convert_text_arg(bound[1], "workspace_ref", workspace))
      return nullptr;
    if (bound[2] && !convert_text_arg(bound[2], "mode", mode)) return nullptr;
    if (bound[3] && !convert_text_arg(bound[3], "workspace_format", format)) return nullptr;
    for (std::size_t i = 0; i < 4; ++i) {
      if (is_omitted(bound[4 + i])) continue;
      if (!convert_text_arg(bound[4 + i], kConstructorParams.keyword_only[4 + i], tls[i].emplace())) return nullptr;
    }

    if (mode != "open" && mode != "create")
      return raise_type_error("unsupported mode '" + mode + "', expected 'create' or 'open'");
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
    auto state = std::make_unique<ServiceSessionState>(ServiceSessionState{std::move(*client)});
    PyObject* object = new_session_object(type, state.get());
    if (object) state.release();
    return object;
  });
}

}  // namespace

PyTypeObject* service_session_type() {
  static PyTypeObject* type = nullptr;
  if (type) return type;
  type =
      create_session_type("builtins.ServiceSession",
                          KIV_SIGNATURE_DOC("ServiceSession",
                                            "(*, endpoint, workspace_ref, mode=\"open\", workspace_format=\"binary\", "
                                            "tls_ca_cert=None, tls_domain_name=None, tls_client_cert=None, "
                                            "tls_client_key=None)"),
                          kMethods, nullptr, &service_session_new, &dealloc_session<ServiceSessionState>);
  return type;
}

}  // namespace kivpy
