#pragma once

#include <Python.h>

#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "batch_arguments.hpp"
#include "method_frame.hpp"
#include "method_shapes.hpp"
#include "operation_arguments.hpp"
#include "runtime/session/session_request.hpp"
#include "session_lists.hpp"

namespace kivpy {

// The edge find's reader as a value (the name alone is overloaded).
inline std::optional<kiv::EdgeFindRequest> read_edge_find_request(const BoundArgs& args) {
  return read_edge_find(args);
}

// What sets the session classes apart besides who executes their requests.
struct ExecutorTraits {
  const char* class_name;
  TypeGetter type;
  const IdReading* ids;
  FieldReading fields;
  Borrow write_borrow;  // the writes and the finds
  Borrow read_borrow;   // the model and link lists, explain and profile
  std::span<const char* const> capabilities;
  const MethodShape* constructor;
};

// The methods that the session classes share, written once. Each method reads its
// arguments with the one reader of its operation (operation_arguments.hpp) into the
// runtime's request types and hands the request to the class's executor E, which runs
// it (on the local runtime, the Neo4j runtime or the service client) and makes the
// Python result. The class object's method table holds these methods, then the ones a
// class chose (which node find, explain and profile) or has alone.
//
// E provides kTraits; either catalog(self), the catalog its lists come from, or
// model_list and link_list; and an execute for each request kind of its methods. An E
// that checks a link's end models before the fields are read has ends_known(self, d).
template <class E>
struct FrontDoor {
  static PyObject* capabilities(SessionObject*) { return text_list(E::kTraits.capabilities); }

  // The lists of a class that keeps its catalog at hand come from the catalog.
  static PyObject* model_list(SessionObject* self) {
    if constexpr (requires { E::catalog(self); })
      return catalog_model_list(E::catalog(self));
    else
      return E::model_list(self);
  }
  static PyObject* link_list(SessionObject* self) {
    if constexpr (requires { E::catalog(self); })
      return catalog_link_list(E::catalog(self));
    else
      return E::link_list(self);
  }

  static PyObject* model_create(SessionObject* self, const BoundArgs& args) {
    auto definition = read_node_definition(args, E::kTraits.fields);
    if (!definition) return nullptr;
    return E::execute(self, kiv::SchemaCommand::DefineNode{std::move(*definition)});
  }

  static PyObject* link_create(SessionObject* self, const BoundArgs& args) {
    std::optional<kiv::LinkModelDefinition> definition;
    if constexpr (requires(const kiv::LinkModelDefinition& d) { E::ends_known(self, d); })
      definition = read_link_definition(args, E::kTraits.fields,
                                        [self](const kiv::LinkModelDefinition& d) { return E::ends_known(self, d); });
    else
      definition = read_link_definition(args, E::kTraits.fields);
    if (!definition) return nullptr;
    return E::execute(self, kiv::SchemaCommand::DefineEdge{std::move(*definition)});
  }

  // A request read by `Read` from the arguments goes to the executor as it is.
  template <auto Read>
  static PyObject* run(SessionObject* self, const BoundArgs& args) {
    auto request = Read(args);
    if (!request) return nullptr;
    return E::execute(self, std::move(*request));
  }

  // edge_find: an executor that reads the find into a request of its own making has
  // edge_find(self, args), which uses the same reader; any other is handed the request.
  static PyObject* edge_find(SessionObject* self, const BoundArgs& args) {
    if constexpr (requires { E::edge_find(self, args); })
      return E::edge_find(self, args);
    else
      return run<read_edge_find_request>(self, args);
  }

  template <auto Read>
  static PyObject* write(SessionObject* self, const BoundArgs& args) {
    auto command = Read(args, *E::kTraits.ids);
    if (!command) return nullptr;
    return E::execute(self, std::move(*command));
  }

  // A node find that reads its request with `Read`, run as the node command Find.
  template <auto Read>
  static PyObject* node_find(SessionObject* self, const BoundArgs& args) {
    auto request = Read(args);
    if (!request) return nullptr;
    return E::execute(self, kiv::NodeCommand::Find{std::move(*request)});
  }

  template <class Document>
  static PyObject* document(SessionObject* self, const BoundArgs& args) {
    auto request = read_keyword_node_find(args);
    if (!request) return nullptr;
    return E::execute(self, Document{kiv::FindRequest::Node{std::move(*request)}});
  }

  static PyObject* id_type(SessionObject*) { return PyUnicode_FromString("int"); }

  static constexpr const char* kClass = E::kTraits.class_name;
  static constexpr TypeGetter kType = E::kTraits.type;
  static constexpr Borrow kWrite = E::kTraits.write_borrow;
  static constexpr Borrow kRead = E::kTraits.read_borrow;

  static constexpr NoArgsDef kNodeIdType = noargs_def(kClass, shapes::kNodeIdType, Borrow::Shared, kType, &id_type);
  static constexpr NoArgsDef kRelIdType = noargs_def(kClass, shapes::kRelIdType, Borrow::Shared, kType, &id_type);
  static constexpr NoArgsDef kCapabilities =
      noargs_def(kClass, shapes::kCapabilities, Borrow::Shared, kType, &capabilities);
  static constexpr NoArgsDef kModelList = noargs_def(kClass, shapes::kModelList, kRead, kType, &model_list);
  static constexpr NoArgsDef kLinkList = noargs_def(kClass, shapes::kLinkList, kRead, kType, &link_list);

  static constexpr MethodDef kModelCreate =
      method_def(kClass, shapes::kModelCreate, Borrow::Exclusive, kType, &model_create);
  static constexpr MethodDef kLinkCreate =
      method_def(kClass, shapes::kLinkCreate, Borrow::Exclusive, kType, &link_create);
  static constexpr MethodDef kNodeCreate =
      method_def(kClass, shapes::kNodeCreate, kWrite, kType, &write<read_node_create>);
  static constexpr MethodDef kNodeUpdate =
      method_def(kClass, shapes::kNodeUpdate, kWrite, kType, &write<read_node_update>);
  static constexpr MethodDef kNodeDelete =
      method_def(kClass, shapes::kNodeDelete, kWrite, kType, &write<read_node_delete>);
  static constexpr MethodDef kEdgeCreate =
      method_def(kClass, shapes::kEdgeCreate, kWrite, kType, &write<read_edge_create>);
  static constexpr MethodDef kEdgeUpdate =
      method_def(kClass, shapes::kEdgeUpdate, kWrite, kType, &write<read_edge_update>);
  static constexpr MethodDef kEdgeDelete =
      method_def(kClass, shapes::kEdgeDelete, kWrite, kType, &write<read_edge_delete>);
  static constexpr MethodDef kEdgeFind =
      method_def(kClass, shapes::kEdgeFind, kWrite, kType, &edge_find);
  static constexpr MethodDef kBatch =
      method_def(kClass, shapes::kBatch, Borrow::Exclusive, kType, &run<convert_batch_args>);
  // node_find on the keyword road only, or reading only a filters dict.
  static constexpr MethodDef kKeywordNodeFind =
      method_def(kClass, shapes::kNodeFind, kWrite, kType, &node_find<read_keyword_node_find>);
  static constexpr MethodDef kFiltersNodeFind =
      method_def(kClass, shapes::kFiltersNodeFind, kWrite, kType, &node_find<read_filters_node_find>);
  static constexpr MethodDef kExplainNodeFind = method_def(kClass, shapes::kExplainNodeFind, kRead, kType,
                                                           &document<kiv::SessionRequest::Explain>);
  static constexpr MethodDef kProfileNodeFind = method_def(kClass, shapes::kProfileNodeFind, kRead, kType,
                                                           &document<kiv::SessionRequest::Profile>);

  // The class object, made on first need (and again after a failure) from the class's
  // qualified name, the rows of its methods besides the shared ones (`own_rows()`, asked
  // only when the class is made), its getters and constructor. Its method table holds
  // the methods every session class has, then the class's own; it lives as long as the
  // process. Every method call asks for the class object: once made, it costs a test.
  template <class OwnRows>
  static PyTypeObject* class_object(const char* qualified_name, OwnRows own_rows, PyGetSetDef* getters,
                                    newfunc construct) {
    static PyTypeObject* type = nullptr;
    if (type) return type;
    static std::vector<PyMethodDef> methods;
    if (methods.empty()) {
      methods = {noargs_row<kNodeIdType>(),  noargs_row<kRelIdType>(),  noargs_row<kCapabilities>(),
                 method_row<kModelCreate>(), method_row<kLinkCreate>(), noargs_row<kModelList>(),
                 noargs_row<kLinkList>(),    method_row<kNodeCreate>(), method_row<kNodeUpdate>(),
                 method_row<kNodeDelete>(),  method_row<kEdgeCreate>(), method_row<kEdgeUpdate>(),
                 method_row<kEdgeDelete>(),  method_row<kEdgeFind>(),   method_row<kBatch>()};
      for (const PyMethodDef& row : own_rows()) methods.push_back(row);
      methods.push_back(kMethodsEnd);
    }
    type = create_session_type(qualified_name, kClass, *E::kTraits.constructor, methods.data(), getters, construct,
                               &dealloc_session<typename E::State>);
    return type;
  }
};

}  // namespace kivpy
