/*
 * Fixes at compile time what Python callers may pass to each session method and constructor. Each
 * constant is built by method_shape; a method definition keeps a pointer to it, binds calls
 * through the ParamSpec derived from it, and prints its signature into the docstring. A parameter
 * without default text is required, one with it is optional. Order matters: positional callers
 * depend on it, and bound arguments are laid out in it.
 */
#pragma once

#include "method_shape.hpp"

// The parameters of every method and constructor of the session classes, each written
// once. A class that has a method takes its shape from here: the argument binder and
// the text signature of the method both come from it.
namespace kivpy::shapes {

// The default is text for the signature, not a Python object; its presence is what makes the
// parameter optional, so these two may only follow the required ones.
inline constexpr Param kValues{"values", "None"};
inline constexpr Param kFilters{"filters", "None"};

// ----- introspection -----
inline constexpr MethodShape kNodeIdType = method_shape("node_id_type");
inline constexpr MethodShape kRelIdType = method_shape("rel_id_type");
inline constexpr MethodShape kCapabilities = method_shape("capabilities");
inline constexpr MethodShape kEndpoint = method_shape("endpoint");
inline constexpr MethodShape kWorkspaceRef = method_shape("workspace_ref");
inline constexpr MethodShape kIndexes = method_shape("indexes");

// ----- schema -----
inline constexpr MethodShape kModelCreate = method_shape("model_create", {{"name"}, {"id_field"}, {"fields"}});
// All five are required and may be passed by position, so swapping `from_model` and `to_model`
// here would silently turn around the links of positional callers.
inline constexpr MethodShape kLinkCreate =
    method_shape("link_create", {{"name"}, {"from_model"}, {"to_model"}, {"id_field"}, {"fields"}});
inline constexpr MethodShape kModelShow = method_shape("model_show", {{"name"}});
inline constexpr MethodShape kLinkShow = method_shape("link_show", {{"name"}});
inline constexpr MethodShape kModelList = method_shape("model_list");
inline constexpr MethodShape kLinkList = method_shape("link_list");

// ----- writes -----
inline constexpr MethodShape kNodeCreate = method_shape("node_create", {{"model_name"}, kValues});
inline constexpr MethodShape kNodeUpdate = method_shape("node_update", {{"model_name"}, {"node_id"}, kValues});
inline constexpr MethodShape kNodeDelete = method_shape("node_delete", {{"model_name"}, {"node_id"}});
inline constexpr MethodShape kEdgeCreate =
    method_shape("edge_create", {{"model_name"}, {"from_id"}, {"to_id"}, kValues});
inline constexpr MethodShape kEdgeUpdate = method_shape("edge_update", {{"model_name"}, {"edge_id"}, kValues});
inline constexpr MethodShape kEdgeDelete = method_shape("edge_delete", {{"model_name"}, {"edge_id"}});
// The options after `ops` are keyword-only, giving ($self, ops, *, atomic=True,
// response="summary", allow_deletes=False). The inner quotes of the response text are needed:
// without them the signature would show a bare name instead of a string.
inline constexpr MethodShape kBatch = method_shape(
    "batch", {{"ops"}}, {{"atomic", "True"}, {"response", "\"summary\""}, {"allow_deletes", "False"}});
inline constexpr MethodShape kExecuteQuery = method_shape("execute_query", {{"query_text"}, {"params", "None"}});

// ----- finds -----
// The node-find family: slots 0 model_name, 1 filters, then the keyword options.
constexpr MethodShape node_find_family(const char* name) {
  // The seven options take slots 2 (`via`) to 8 (`offset`), the order convert_node_find_args
  // expects; moving one here means changing that reader too.
  return method_shape(name, {{"model_name"}, kFilters},
                      {{"via", "None"},
                       {"end_filters", "None"},
                       {"edge_filters", "None"},
                       {"return_", "None"},
                       {"order", "None"},
                       {"limit", "None"},
                       {"offset", "None"}});
}
// These three differ in name alone, which lets read_keyword_node_find serve the find, explain and
// profile methods alike.
inline constexpr MethodShape kNodeFind = node_find_family("node_find");
inline constexpr MethodShape kExplainNodeFind = node_find_family("explain_node_find");
inline constexpr MethodShape kProfileNodeFind = node_find_family("profile_node_find");
// The node find that reads nothing but a filters dict.
inline constexpr MethodShape kFiltersNodeFind = method_shape("node_find", {{"model_name"}, kFilters});
inline constexpr MethodShape kEdgeFind = method_shape("edge_find", {{"model_name"}, kFilters});
inline constexpr MethodShape kExplainEdgeFind = method_shape("explain_edge_find", {{"model_name"}, kFilters});
inline constexpr MethodShape kProfileEdgeFind = method_shape("profile_edge_find", {{"model_name"}, kFilters});

// ----- session files -----
inline constexpr MethodShape kSaveJson = method_shape("save_json", {{"path"}});
inline constexpr MethodShape kSaveBinary = method_shape("save_binary", {{"path"}});
inline constexpr MethodShape kExportJson = method_shape("export_json", {{"path"}});
inline constexpr MethodShape kExportDict = method_shape("export_dict");
inline constexpr MethodShape kLoadJson = method_shape("load_json", {{"path"}});
inline constexpr MethodShape kLoadBinary = method_shape("load_binary", {{"path"}});
inline constexpr MethodShape kImportJson = method_shape("import_json", {{"path"}});

// ----- constructors -----
inline constexpr MethodShape kSessionNew = method_shape(
    "__new__", {}, {{"autocommit", "False"}, {"autocommit_path", "None"}, {"autocommit_format", "\"json\""}});
// Eight keyword-only parameters fill MethodShape's array; a ninth would index past its end and
// fail to compile until the array grows. The first two are required although they cannot be passed
// by position.
inline constexpr MethodShape kServiceSessionNew = method_shape("__new__", {},
                                                               {{"endpoint"},
                                                                {"workspace_ref"},
                                                                {"mode", "\"open\""},
                                                                {"workspace_format", "\"binary\""},
                                                                {"tls_ca_cert", "None"},
                                                                {"tls_domain_name", "None"},
                                                                {"tls_client_cert", "None"},
                                                                {"tls_client_key", "None"}});
// With no positional part the signature opens with "(*", and the class docstring puts the class
// name before it, not "__new__".
inline constexpr MethodShape kNeo4jSessionNew = method_shape("__new__", {}, {{"uri"}, {"user"}, {"password"}});

}  // namespace kivpy::shapes
