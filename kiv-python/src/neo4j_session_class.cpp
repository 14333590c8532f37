#include "method_frame.hpp"
#include "session_types.hpp"

namespace kivpy {
namespace {

constexpr char kClass[] = "Neo4jSession";
constexpr TypeGetter kType = &neo4j_session_type;

constexpr char kIdType[] = "node_id_type", kCapabilities[] = "capabilities", kExecuteQuery[] = "execute_query",
               kModelCreate[] = "model_create", kLinkCreate[] = "link_create", kModelList[] = "model_list",
               kLinkList[] = "link_list", kNodeCreate[] = "node_create", kNodeFind[] = "node_find",
               kEdgeCreate[] = "edge_create", kNodeUpdate[] = "node_update", kNodeDelete[] = "node_delete",
               kEdgeFind[] = "edge_find", kEdgeUpdate[] = "edge_update", kEdgeDelete[] = "edge_delete",
               kBatch[] = "batch";

const NoArgsDef kIdTypeDef{kClass, Borrow::Shared, kType, &not_available_no_args<kClass, kIdType>};
const NoArgsDef kCapabilitiesDef{kClass, Borrow::Shared, kType, &not_available_no_args<kClass, kCapabilities>};
const NoArgsDef kModelListDef{kClass, Borrow::Shared, kType, &not_available_no_args<kClass, kModelList>};
const NoArgsDef kLinkListDef{kClass, Borrow::Shared, kType, &not_available_no_args<kClass, kLinkList>};

const MethodDef kExecuteQueryDef{make_params(kClass, kExecuteQuery, {"query_text", "params"}, 1), Borrow::Shared, kType,
                                 &not_available<kClass, kExecuteQuery>};
const MethodDef kModelCreateDef{make_params(kClass, kModelCreate, {"name", "id_field", "fields"}, 3), Borrow::Exclusive,
                                kType, &not_available<kClass, kModelCreate>};
const MethodDef kLinkCreateDef{
    make_params(kClass, kLinkCreate, {"name", "from_model", "to_model", "id_field", "fields"}, 5), Borrow::Exclusive,
    kType, &not_available<kClass, kLinkCreate>};
const MethodDef kNodeCreateDef{make_params(kClass, kNodeCreate, {"model_name", "values"}, 1), Borrow::Shared, kType,
                               &not_available<kClass, kNodeCreate>};
const MethodDef kNodeFindDef{make_params(kClass, kNodeFind, {"model_name", "filters"}, 1), Borrow::Shared, kType,
                             &not_available<kClass, kNodeFind>};
const MethodDef kEdgeCreateDef{make_params(kClass, kEdgeCreate, {"model_name", "from_id", "to_id", "values"}, 3),
                               Borrow::Shared, kType, &not_available<kClass, kEdgeCreate>};
const MethodDef kNodeUpdateDef{make_params(kClass, kNodeUpdate, {"model_name", "node_id", "values"}, 2), Borrow::Shared,
                               kType, &not_available<kClass, kNodeUpdate>};
const MethodDef kNodeDeleteDef{make_params(kClass, kNodeDelete, {"model_name", "node_id"}, 2), Borrow::Shared, kType,
                               &not_available<kClass, kNodeDelete>};
const MethodDef kEdgeFindDef{make_params(kClass, kEdgeFind, {"model_name", "filters"}, 1), Borrow::Shared, kType,
                             &not_available<kClass, kEdgeFind>};
const MethodDef kEdgeUpdateDef{make_params(kClass, kEdgeUpdate, {"model_name", "edge_id", "values"}, 2), Borrow::Shared,
                               kType, &not_available<kClass, kEdgeUpdate>};
const MethodDef kEdgeDeleteDef{make_params(kClass, kEdgeDelete, {"model_name", "edge_id"}, 2), Borrow::Shared, kType,
                               &not_available<kClass, kEdgeDelete>};
const MethodDef kBatchDef{make_params(kClass, kBatch, {"ops"}, 1, {"atomic", "response", "allow_deletes"}),
                          Borrow::Exclusive, kType, &not_available<kClass, kBatch>};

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

PyObject* neo4j_session_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  return constructor_frame(kConstructorParams, args, kwargs, [&](const BoundArgs& bound) -> PyObject* {
    std::string text;
    for (std::size_t i = 0; i < kConstructorParams.n_keyword_only; ++i)
      if (!convert_text_arg(bound[i], kConstructorParams.keyword_only[i], text)) return nullptr;
    // The Neo4j backend is not in this build yet.
    return raise_not_available(kClass, "__new__");
  });
}

}  // namespace

PyTypeObject* neo4j_session_type() {
  static PyTypeObject* type = nullptr;
  if (type) return type;
  type = create_session_type("builtins.Neo4jSession", KIV_SIGNATURE_DOC("Neo4jSession", "(*, uri, user, password)"),
                             kMethods, nullptr, &neo4j_session_new, &dealloc_session<>);
  return type;
}

}  // namespace kivpy
