#include "method_frame.hpp"
#include "session_types.hpp"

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

const NoArgsDef kEndpointDef{kClass, Borrow::Shared, kType, &not_available_no_args<kClass, kEndpoint>};
const NoArgsDef kWorkspaceRefDef{kClass, Borrow::Shared, kType, &not_available_no_args<kClass, kWorkspaceRef>};
const NoArgsDef kIdTypeDef{kClass, Borrow::Shared, kType, &not_available_no_args<kClass, kIdType>};
const NoArgsDef kCapabilitiesDef{kClass, Borrow::Shared, kType, &not_available_no_args<kClass, kCapabilities>};
const NoArgsDef kModelListDef{kClass, Borrow::Exclusive, kType, &not_available_no_args<kClass, kModelList>};
const NoArgsDef kLinkListDef{kClass, Borrow::Exclusive, kType, &not_available_no_args<kClass, kLinkList>};

const MethodDef kModelCreateDef{make_params(kClass, kModelCreate, {"name", "id_field", "fields"}, 3), Borrow::Exclusive,
                                kType, &not_available<kClass, kModelCreate>};
const MethodDef kLinkCreateDef{
    make_params(kClass, kLinkCreate, {"name", "from_model", "to_model", "id_field", "fields"}, 5), Borrow::Exclusive,
    kType, &not_available<kClass, kLinkCreate>};
const MethodDef kNodeCreateDef{make_params(kClass, kNodeCreate, {"model_name", "values"}, 1), Borrow::Exclusive, kType,
                               &not_available<kClass, kNodeCreate>};
const MethodDef kNodeUpdateDef{make_params(kClass, kNodeUpdate, {"model_name", "node_id", "values"}, 2),
                               Borrow::Exclusive, kType, &not_available<kClass, kNodeUpdate>};
const MethodDef kNodeDeleteDef{make_params(kClass, kNodeDelete, {"model_name", "node_id"}, 2), Borrow::Exclusive, kType,
                               &not_available<kClass, kNodeDelete>};
const MethodDef kEdgeCreateDef{make_params(kClass, kEdgeCreate, {"model_name", "from_id", "to_id", "values"}, 3),
                               Borrow::Exclusive, kType, &not_available<kClass, kEdgeCreate>};
const MethodDef kEdgeUpdateDef{make_params(kClass, kEdgeUpdate, {"model_name", "edge_id", "values"}, 2),
                               Borrow::Exclusive, kType, &not_available<kClass, kEdgeUpdate>};
const MethodDef kEdgeDeleteDef{make_params(kClass, kEdgeDelete, {"model_name", "edge_id"}, 2), Borrow::Exclusive, kType,
                               &not_available<kClass, kEdgeDelete>};
const MethodDef kEdgeFindDef{make_params(kClass, kEdgeFind, {"model_name", "filters"}, 1), Borrow::Exclusive, kType,
                             &not_available<kClass, kEdgeFind>};
const MethodDef kBatchDef{make_params(kClass, kBatch, {"ops"}, 1, {"atomic", "response", "allow_deletes"}),
                          Borrow::Exclusive, kType, &not_available<kClass, kBatch>};
const MethodDef kNodeFindDef{make_find_params(kClass, kNodeFind), Borrow::Exclusive, kType,
                             &not_available<kClass, kNodeFind>};
const MethodDef kExplainNodeFindDef{make_find_params(kClass, kExplainNodeFind), Borrow::Exclusive, kType,
                                    &not_available<kClass, kExplainNodeFind>};
const MethodDef kProfileNodeFindDef{make_find_params(kClass, kProfileNodeFind), Borrow::Exclusive, kType,
                                    &not_available<kClass, kProfileNodeFind>};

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

PyObject* service_session_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return constructor_frame(kConstructorParams, args, kwargs, [&](const BoundArgs& bound) -> PyObject* {
    std::string text;
    for (std::size_t i = 0; i < kConstructorParams.n_keyword_only; ++i) {
      // mode and workspace_format have text defaults; the TLS settings default to None.
      if (i >= 4 ? is_omitted(bound[i]) : bound[i] == nullptr) continue;
      if (!convert_text_arg(bound[i], kConstructorParams.keyword_only[i], text)) return nullptr;
    }
    // The workspace service client is not in this build yet.
    return raise_not_available(kClass, "__new__");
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
                          kMethods, nullptr, &service_session_new, &dealloc_session<>);
  return type;
}

}  // namespace kivpy
