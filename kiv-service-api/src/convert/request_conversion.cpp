/*
 * Converts caller requests into wire messages in two stages. The payload builders turn JSON-like
 * property and filter values into typed ones and yield the parts of a WorkspaceOperation;
 * runtime_request_to_proto then turns that operation into a RuntimeRequest. Batches follow the
 * same path, with batch_op_payload handling each entry in the first stage and to_batch_operation
 * in the second. The functions take their input by value and move strings and lists through, so a
 * source object is spent once converted. They keep no state, and the first value that cannot be
 * converted ends the conversion with an error.
 */
#include "convert/request_conversion.hpp"

#include <limits>

namespace kiv::service {
namespace {

// The error text for an operation that the switch in runtime_request_to_proto does not handle.
constexpr const char* kUnsupported =
    "GrpcWorkspaceClient ergonomic helpers currently support schema/CRUD/find/explain/profile/batch through "
    "ExecuteWorkspace";

// Moves the map's entries one by one into a list, converting each value on the way. The first
// value that is not a supported scalar fails the whole set, and the entries converted so far are
// dropped.
Result<TypedProps> typed_props(Props props) {
  TypedProps out;
  out.reserve(props.size());
  // The map is ordered by the bytes of the name.
  for (auto node = props.begin(); node != props.end();) {
    // Map keys are const in place, so the entry is extracted as a node to let the key be moved
    // instead of copied. The post-increment steps the iterator on before extract invalidates it
    // for that entry.
    auto entry = props.extract(node++);
    auto value = json_to_property_value(std::move(entry.mapped()));
    if (!value) return std::unexpected(std::move(value.error()));
    out.emplace_back(std::move(entry.key()), std::move(*value));
  }
  return out;
}

// Keeps the filters in the order given and changes only their values; field name and operator pass
// through. One value that does not convert fails the list.
Result<std::vector<TypedFilter>> typed_filters(std::vector<FindFilter> filters) {
  std::vector<TypedFilter> out;
  out.reserve(filters.size());
  for (FindFilter& filter : filters) {
    auto value = json_to_property_value(std::move(filter.value));
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back({std::move(filter.field), std::move(*value), filter.op});
  }
  return out;
}

// Converts the three filter lists in turn, so when several hold a bad value the error is the one
// from filters, then end_filters, then edge_filters.
Result<TypedNodeFind> typed_node_find(NodeFindRequest request) {
  auto filters = typed_filters(std::move(request.filters));
  if (!filters) return std::unexpected(std::move(filters.error()));
  auto end_filters = typed_filters(std::move(request.end_filters));
  if (!end_filters) return std::unexpected(std::move(end_filters.error()));
  auto edge_filters = typed_filters(std::move(request.edge_filters));
  if (!edge_filters) return std::unexpected(std::move(edge_filters.error()));
  // The members are filled by position, so this list must follow the declaration order of
  // TypedNodeFind. Neighbours such as the two last filter lists have the same type, and a swap
  // would still compile.
  return TypedNodeFind{std::move(request.model_name), std::move(*filters),      std::move(request.via),
                       std::move(*end_filters),      std::move(*edge_filters), request.return_,
                       std::move(request.order),     request.limit,            request.offset,
                       request.id};
}

Result<TypedEdgeFind> typed_edge_find(EdgeFindRequest request) {
  auto filters = typed_filters(std::move(request.filters));
  if (!filters) return std::unexpected(std::move(filters.error()));
  // Filled by position as well: id, from and to stand next to each other and must stay in this
  // order.
  return TypedEdgeFind{std::move(request.model_name), std::move(*filters), std::move(request.order), request.limit,
                       request.offset, request.id, request.from, request.to};
}

std::vector<FieldRecord> field_records(std::vector<RuntimeField> fields) {
  std::vector<FieldRecord> out;
  out.reserve(fields.size());
  for (RuntimeField& field : fields) {
    // The value type is shifted up by one because 0 stands for an unspecified type and is refused
    // by field_spec_to_proto. An enumerator with value 0 becomes 1, and one with value 3 becomes
    // 4.
    out.push_back({std::move(field.name), static_cast<std::uint32_t>(field.value_type) + 1, field.required});
  }
  return out;
}

// ---- stage 2 ----

PropertyValue to_property_value(TypedValue value) {
  // Picks the wire case from the exact type held. Only one branch is compiled in for a given type,
  // so a bool does not end up as an integer, nor an integer as a double.
  PropertyValue out;
  std::visit(
      [&](auto&& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) out.kind.emplace<PropertyValue::kStringValue>(std::move(v));
        if constexpr (std::is_same_v<V, std::int64_t>) out.kind.emplace<PropertyValue::kIntValue>(v);
        if constexpr (std::is_same_v<V, double>) out.kind.emplace<PropertyValue::kFloatValue>(v);
        if constexpr (std::is_same_v<V, bool>) out.kind.emplace<PropertyValue::kBoolValue>(v);
      },
      std::move(value));
  return out;
}

PropertyMap to_property_map(TypedProps props) {
  PropertyMap map;
  map.properties.reserve(props.size());
  // The list order is kept, which for properties from typed_props is the byte order of their
  // names.
  for (auto& [name, value] : props) map.properties.push_back({std::move(name), to_property_value(std::move(value))});
  return map;
}

Result<std::vector<FieldSpec>> to_field_specs(std::vector<FieldRecord> records) {
  std::vector<FieldSpec> out;
  out.reserve(records.size());
  for (FieldRecord& record : records) {
    // Stops at the first record whose value type is unspecified, so a definition is never sent
    // with part of its fields.
    auto spec = field_spec_to_proto(std::move(record));
    if (!spec) return std::unexpected(std::move(spec.error()));
    out.push_back(std::move(*spec));
  }
  return out;
}

std::vector<PropertyFilter> to_filters(std::vector<TypedFilter> filters) {
  std::vector<PropertyFilter> out;
  out.reserve(filters.size());
  for (TypedFilter& filter : filters) {
    // The operator is carried over by its number, not by name, so both enums must give the same
    // number to the same operator. A change to one needs the matching change in the other.
    out.push_back({std::move(filter.field), static_cast<PropertyFilterOp>(filter.op),
                   to_property_value(std::move(filter.value))});
  }
  return out;
}

std::vector<OrderTerm> to_order(std::vector<OrderItem> order) {
  std::vector<OrderTerm> out;
  out.reserve(order.size());
  for (OrderItem& item : order) {
    // The direction is written out for ascending terms too, rather than left at a default.
    out.push_back({std::move(item.field),
                   item.descending ? OrderDirection::ORDER_DIRECTION_DESC : OrderDirection::ORDER_DIRECTION_ASC});
  }
  return out;
}

FindNodesRequest to_find_nodes(TypedNodeFind find) {
  FindNodesRequest out;
  out.model = std::move(find.model_name);
  out.filters = to_filters(std::move(find.filters));
  // For a traversal these are the filters on the far end and on the edges; they stay in separate
  // lists so that the service can tell them apart from the plain filters.
  out.end_filters = to_filters(std::move(find.end_filters));
  out.edge_filters = to_filters(std::move(find.edge_filters));
  out.via.reserve(find.via.size());
  for (ViaStep& step : find.via) {
    // The step order is kept, as it describes the path. The direction is another cast by number,
    // so the two direction enums must agree.
    out.via.push_back({static_cast<TraversalStepDirection>(step.dir), std::move(step.link), std::move(step.model)});
  }
  out.order = to_order(std::move(find.order));
  out.limit = find.limit;
  out.offset = find.offset;
  out.id = find.id;
  // Set only when the caller chose a return kind; otherwise the message keeps its initial value.
  // The cast relies on equal numbering in both enums.
  if (find.return_) out.return_ = static_cast<ReturnKind>(*find.return_);
  return out;
}

// The edge counterpart of to_find_nodes. It has a single filter list and no steps, but carries the
// from and to restrictions.
FindEdgesRequest to_find_edges(TypedEdgeFind find) {
  FindEdgesRequest out;
  out.model = std::move(find.model_name);
  out.filters = to_filters(std::move(find.filters));
  out.order = to_order(std::move(find.order));
  out.limit = find.limit;
  out.offset = find.offset;
  out.id = find.id;
  out.from = find.from;
  out.to = find.to;
  return out;
}

// Keeps the kind of find as the case of the query message. Node finds and traversals share
// to_find_nodes and differ only in the wrapper around its result.
QueryRequest to_query(TypedFindRequest request) {
  QueryRequest query;
  if (auto* node = std::get_if<TypedFindRequest::Node>(&request.find)) {
    query.query.emplace<QueryRequest::kNodeFind>(to_find_nodes(std::move(node->request)));
  } else if (auto* edge = std::get_if<TypedFindRequest::Edge>(&request.find)) {
    query.query.emplace<QueryRequest::kEdgeFind>(to_find_edges(std::move(edge->request)));
  } else {
    // The two cases above are excluded, so std::get expects a traversal; another alternative would
    // make it throw rather than send a wrong query.
    auto& traversal = std::get<TypedFindRequest::Traversal>(request.find);
    query.query.emplace<QueryRequest::kTraversal>(
        TraversalRequest{to_find_nodes(std::move(traversal.request))});
  }
  return query;
}

// An endpoint names its node either by integer id or by a string reference. The type held decides
// the wire case, so the string "7" is sent as a reference and the integer 7 as an id.
BatchEndpoint to_endpoint(TypedBatchOp::Endpoint endpoint) {
  BatchEndpoint out;
  if (auto* id = std::get_if<std::int64_t>(&endpoint)) {
    out.endpoint_kind.emplace<BatchEndpoint::kId>(*id);
  } else {
    out.endpoint_kind.emplace<BatchEndpoint::kRef>(std::move(std::get<std::string>(endpoint)));
  }
  return out;
}

// Second stage for one batch entry. Only the two definitions can fail here, through their field
// types, because property values were already converted by batch_op_payload.
Result<BatchOperation> to_batch_operation(TypedBatchOp op) {
  BatchOperation out;
  using B = TypedBatchOp;
  if (auto* define = std::get_if<B::DefineNode>(&op.op)) {
    auto fields = to_field_specs(std::move(define->fields));
    if (!fields) return std::unexpected(std::move(fields.error()));
    out.operation.emplace<BatchOperation::kDefineNode>(
        DefineNodeRequest{std::move(define->name), std::move(define->id_field), std::move(*fields)});
  } else if (auto* define_edge = std::get_if<B::DefineEdge>(&op.op)) {
    auto fields = to_field_specs(std::move(define_edge->fields));
    if (!fields) return std::unexpected(std::move(fields.error()));
    out.operation.emplace<BatchOperation::kDefineEdge>(
        DefineEdgeRequest{std::move(define_edge->name), std::move(define_edge->from_model),
                          std::move(define_edge->to_model), std::move(define_edge->id_field), std::move(*fields)});
  } else if (auto* create = std::get_if<B::NodeCreate>(&op.op)) {
    // The reference goes along with the new node; edge entries have a string endpoint form that
    // can carry such a name.
    out.operation.emplace<BatchOperation::kNodeCreate>(
        BatchNodeCreate{std::move(create->model), to_property_map(std::move(create->props)), std::move(create->ref)});
  } else if (auto* update = std::get_if<B::NodeUpdate>(&op.op)) {
    out.operation.emplace<BatchOperation::kNodeUpdate>(
        NodeUpdateRequest{std::move(update->model), update->id, to_property_map(std::move(update->props))});
  } else if (auto* del = std::get_if<B::NodeDelete>(&op.op)) {
    out.operation.emplace<BatchOperation::kNodeDelete>(NodeDeleteRequest{std::move(del->model), del->id});
  } else if (auto* edge = std::get_if<B::EdgeCreate>(&op.op)) {
    out.operation.emplace<BatchOperation::kEdgeCreate>(
        BatchEdgeCreate{std::move(edge->model), to_endpoint(std::move(edge->from)), to_endpoint(std::move(edge->to)),
                        to_property_map(std::move(edge->props))});
  } else if (auto* edge_update = std::get_if<B::EdgeUpdate>(&op.op)) {
    out.operation.emplace<BatchOperation::kEdgeUpdate>(EdgeUpdateRequest{
        std::move(edge_update->model), edge_update->id, to_property_map(std::move(edge_update->props))});
  } else {
    // The last remaining alternative. An operation type added to TypedBatchOp without a branch
    // above would reach this std::get and throw.
    auto& edge_delete = std::get<B::EdgeDelete>(op.op);
    out.operation.emplace<BatchOperation::kEdgeDelete>(EdgeDeleteRequest{std::move(edge_delete.model), edge_delete.id});
  }
  return out;
}

}  // namespace

// Accepts only scalars and keeps their kind: true stays a bool, 3 becomes an int64 and 3.5 a
// double. The integer tests come before the floating-point one, and a value that matches none of
// the tests is refused.
Result<TypedValue> json_to_property_value(GraphValue value) {
  if (value.is_bool()) return TypedValue(value.as_bool());
  if (value.is_i64()) return TypedValue(value.as_i64());
  if (value.is_u64()) {
    // Unsigned values must fit the signed wire type. 9223372036854775807 passes, while
    // 9223372036854775808 is refused instead of wrapping to a negative number in the cast below.
    if (value.as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(BackendError::constraint("integer property value is too large for int64"));
    }
    return TypedValue(static_cast<std::int64_t>(value.as_u64()));
  }
  if (value.is_f64()) return TypedValue(value.as_f64());
  if (value.is_string()) return TypedValue(value.as_string());
  return std::unexpected(BackendError::constraint("graph values must be strings, numbers, or booleans"));
}

// Matches the type name exactly, case included, so "int" gives 2 and "Int" is refused. These
// numbers are later cast to FieldValueType, so they must stay in step with that enum; 0 is never
// returned.
Result<FieldRecord> field_value_type_from_name(SessionBatchFieldParam field) {
  const std::string& type = field.type;
  std::uint32_t number = 0;
  if (type == "string") {
    number = 1;
  } else if (type == "int") {
    number = 2;
  } else if (type == "float") {
    number = 3;
  } else if (type == "bool") {
    number = 4;
  } else {
    return std::unexpected(BackendError::constraint("unsupported field type '" + type +
                                                    "'; expected string, int, float, or bool"));
  }
  // Only the name is moved out of field; type is a reference into it and remains valid until the
  // function returns.
  return FieldRecord{std::move(field.name), number, field.required};
}

WorkspaceOperation::DefineNode define_node_payload(std::string name, std::string id_field,
                                                   std::vector<RuntimeField> fields) {
  // Cannot fail: field_records only renumbers the types, and the check for an unspecified type is
  // made in the second stage.
  return {std::move(name), std::move(id_field), field_records(std::move(fields))};
}

WorkspaceOperation::DefineEdge define_edge_payload(std::string name, std::string from_model, std::string to_model,
                                                   std::string id_field, std::vector<RuntimeField> fields) {
  // Filled by position with four strings in a row, so the order must match the declaration of
  // DefineEdge.
  return {std::move(name), std::move(from_model), std::move(to_model), std::move(id_field),
          field_records(std::move(fields))};
}

// Fails only when a property value does not convert; whether the model exists or the properties
// suit it is not looked at here.
Result<WorkspaceOperation::CreateNode> node_create_payload(std::string model, Props props) {
  auto typed = typed_props(std::move(props));
  if (!typed) return std::unexpected(std::move(typed.error()));
  return WorkspaceOperation::CreateNode{std::move(model), std::move(*typed)};
}

// Also used for edge updates, where the caller takes model and props out of the result and puts
// them into an UpdateEdge.
Result<WorkspaceOperation::UpdateNode> update_payload(std::string model, std::int64_t id, Props props) {
  auto typed = typed_props(std::move(props));
  if (!typed) return std::unexpected(std::move(typed.error()));
  // The id comes last in this payload although it is the second parameter.
  return WorkspaceOperation::UpdateNode{std::move(model), std::move(*typed), id};
}

Result<WorkspaceOperation::CreateEdge> edge_create_payload(std::string model, std::int64_t from, std::int64_t to,
                                                           Props props) {
  auto typed = typed_props(std::move(props));
  if (!typed) return std::unexpected(std::move(typed.error()));
  // The properties come before the two ids, unlike the parameter order; from must stay ahead of
  // to.
  return WorkspaceOperation::CreateEdge{std::move(model), std::move(*typed), from, to};
}

// All the conversion work is in typed_node_find; this adds the operation wrapper that selects the
// find case in runtime_request_to_proto.
Result<WorkspaceOperation::FindNodes> node_find_payload(NodeFindRequest request) {
  auto typed = typed_node_find(std::move(request));
  if (!typed) return std::unexpected(std::move(typed.error()));
  return WorkspaceOperation::FindNodes{std::move(*typed)};
}

Result<WorkspaceOperation::FindEdges> edge_find_payload(EdgeFindRequest request) {
  auto typed = typed_edge_find(std::move(request));
  if (!typed) return std::unexpected(std::move(typed.error()));
  return WorkspaceOperation::FindEdges{std::move(*typed)};
}

// First stage for explain and profile. It reuses the converters of the plain finds, so a filter
// value refused there is refused here with the same error.
Result<TypedFindRequest> query_payload(FindRequest request) {
  if (auto* node = std::get_if<FindRequest::Node>(&request.find)) {
    auto typed = typed_node_find(std::move(node->request));
    if (!typed) return std::unexpected(std::move(typed.error()));
    return TypedFindRequest{TypedFindRequest::Node{std::move(*typed)}};
  }
  if (auto* edge = std::get_if<FindRequest::Edge>(&request.find)) {
    auto typed = typed_edge_find(std::move(edge->request));
    if (!typed) return std::unexpected(std::move(typed.error()));
    return TypedFindRequest{TypedFindRequest::Edge{std::move(*typed)}};
  }
  // Neither a node nor an edge find, so a traversal is expected; it has the node find's request
  // shape and is told apart only by its wrapper.
  auto typed = typed_node_find(std::move(std::get<FindRequest::Traversal>(request.find).request));
  if (!typed) return std::unexpected(std::move(typed.error()));
  return TypedFindRequest{TypedFindRequest::Traversal{std::move(*typed)}};
}

// Converts the entries in order and stops at the first failure, whatever atomic says: that flag is
// passed on for the service, and has no effect on the conversion.
Result<WorkspaceOperation::ApplyBatch> batch_payload(SessionBatchParams params) {
  WorkspaceOperation::ApplyBatch batch;
  batch.atomic = params.atomic;
  batch.allow_deletes = params.allow_deletes;
  // Any response mode other than Detailed becomes false, which the second stage sends as the
  // summary mode.
  batch.detailed = params.response == SessionBatchResponse::Detailed;
  batch.ops.reserve(params.ops.size());
  for (SessionBatchOp& op : params.ops) {
    auto typed = batch_op_payload(std::move(op));
    if (!typed) return std::unexpected(std::move(typed.error()));
    batch.ops.push_back(std::move(*typed));
  }
  return batch;
}

Result<TypedBatchOp> batch_op_payload(SessionBatchOp op) {
  // Turns type names into numbered field records for both kinds of definition; one unsupported
  // name fails the whole batch entry.
  auto records = [](std::vector<SessionBatchFieldParam> fields) -> Result<std::vector<FieldRecord>> {
    std::vector<FieldRecord> out;
    out.reserve(fields.size());
    for (SessionBatchFieldParam& field : fields) {
      auto record = field_value_type_from_name(std::move(field));
      if (!record) return std::unexpected(std::move(record.error()));
      out.push_back(std::move(*record));
    }
    return out;
  };
  // Keeps the choice between integer id and string reference, which to_endpoint later turns into
  // the matching wire case.
  auto endpoint = [](SessionBatchEndpoint e) -> TypedBatchOp::Endpoint {
    if (auto* id = std::get_if<std::int64_t>(&e.value)) return *id;
    return std::move(std::get<std::string>(e.value));
  };
  using B = TypedBatchOp;
  // The operation is passed to the visitor as an rvalue, so the branches can move out of args.
  // Each branch is picked at compile time by the exact parameter type.
  return std::visit(
      [&](auto&& args) -> Result<TypedBatchOp> {
        using A = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<A, SessionBatchDefineNodeParams>) {
          auto fields = records(std::move(args.fields));
          if (!fields) return std::unexpected(std::move(fields.error()));
          return B{B::DefineNode{std::move(args.name), std::move(args.id_field), std::move(*fields)}};
        } else if constexpr (std::is_same_v<A, SessionBatchDefineEdgeParams>) {
          auto fields = records(std::move(args.fields));
          if (!fields) return std::unexpected(std::move(fields.error()));
          return B{B::DefineEdge{std::move(args.name), std::move(args.from_model), std::move(args.to_model),
                                 std::move(args.id_field), std::move(*fields)}};
        } else if constexpr (std::is_same_v<A, SessionBatchNodeCreateParams>) {
          auto props = typed_props(std::move(args.props));
          if (!props) return std::unexpected(std::move(props.error()));
          // The reference is taken over unchanged and not checked for duplicates against other
          // entries, as each entry is converted on its own.
          return B{B::NodeCreate{std::move(args.model), std::move(*props), std::move(args.ref)}};
        } else if constexpr (std::is_same_v<A, SessionBatchNodeUpdateParams>) {
          auto props = typed_props(std::move(args.props));
          if (!props) return std::unexpected(std::move(props.error()));
          return B{B::NodeUpdate{std::move(args.model), args.id, std::move(*props)}};
        } else if constexpr (std::is_same_v<A, SessionBatchNodeDeleteParams>) {
          return B{B::NodeDelete{std::move(args.model), args.id}};
        } else if constexpr (std::is_same_v<A, SessionBatchEdgeCreateParams>) {
          auto props = typed_props(std::move(args.props));
          if (!props) return std::unexpected(std::move(props.error()));
          // Both endpoints are converted separately, so one edge may join an existing node given
          // by id to another node given by reference.
          return B{B::EdgeCreate{std::move(args.model), endpoint(std::move(args.from)), endpoint(std::move(args.to)),
                                 std::move(*props)}};
        } else if constexpr (std::is_same_v<A, SessionBatchEdgeUpdateParams>) {
          auto props = typed_props(std::move(args.props));
          if (!props) return std::unexpected(std::move(props.error()));
          return B{B::EdgeUpdate{std::move(args.model), args.id, std::move(*props)}};
        } else {
          // Makes the build fail when a new parameter type is added without its own branch,
          // instead of letting it be treated as an edge delete.
          static_assert(std::is_same_v<A, SessionBatchEdgeDeleteParams>);
          return B{B::EdgeDelete{std::move(args.model), args.id}};
        }
      },
      std::move(op.op));
}

Result<FieldSpec> field_spec_to_proto(FieldRecord record) {
  // Zero means that no type was given. The other numbers are cast as they are, so the callers that
  // number the types must agree with FieldValueType.
  if (record.value_type == 0) return std::unexpected(BackendError::constraint("field value type must be specified"));
  return FieldSpec{std::move(record.name), static_cast<FieldValueType>(record.value_type), record.required};
}

// Selects the conversion by the position of the operation in its variant. The case labels are
// those positions, so inserting or reordering alternatives means renumbering them. A label that no
// longer fits makes the std::get by type throw std::bad_variant_access in the cases that read a
// payload.
Result<RuntimeRequest> runtime_request_to_proto(WorkspaceOperation operation) {
  using W = WorkspaceOperation;
  RuntimeRequest out;
  auto& request = out.request;
  switch (operation.operation.index()) {
    case 0: {
      auto& op = std::get<W::DefineNode>(operation.operation);
      auto fields = to_field_specs(std::move(op.fields));
      // Leaves before request is set, so a failed definition yields only the error.
      if (!fields) return std::unexpected(std::move(fields.error()));
      request.emplace<RuntimeRequest::kDefineNode>(
          DefineNodeRequest{std::move(op.name), std::move(op.id_field), std::move(*fields)});
      break;
    }
    case 1: {
      auto& op = std::get<W::DefineEdge>(operation.operation);
      auto fields = to_field_specs(std::move(op.fields));
      if (!fields) return std::unexpected(std::move(fields.error()));
      request.emplace<RuntimeRequest::kDefineEdge>(DefineEdgeRequest{std::move(op.name), std::move(op.from_model),
                                                                     std::move(op.to_model), std::move(op.id_field),
                                                                     std::move(*fields)});
      break;
    }
    case 2:
      // The case alone is the message: the operation has no payload to read.
      request.emplace<RuntimeRequest::kSchemaList>();
      break;
    case 3: {
      auto& op = std::get<W::CreateNode>(operation.operation);
      // Cannot fail any more, as the property values were typed in the first stage; only their
      // wrapping changes.
      request.emplace<RuntimeRequest::kNodeCreate>(
          NodeCreateRequest{std::move(op.model), to_property_map(std::move(op.props))});
      break;
    }
    case 4: {
      auto& op = std::get<W::UpdateNode>(operation.operation);
      // The message takes the id before the properties, while the operation stores it after them,
      // so the fields are named rather than copied in order.
      request.emplace<RuntimeRequest::kNodeUpdate>(
          NodeUpdateRequest{std::move(op.model), op.id, to_property_map(std::move(op.props))});
      break;
    }
    case 5: {
      auto& op = std::get<W::DeleteNode>(operation.operation);
      request.emplace<RuntimeRequest::kNodeDelete>(NodeDeleteRequest{std::move(op.model), op.id});
      break;
    }
    case 6:
      request.emplace<RuntimeRequest::kNodeFind>(
          to_find_nodes(std::move(std::get<W::FindNodes>(operation.operation).request)));
      break;
    case 7: {
      auto& op = std::get<W::CreateEdge>(operation.operation);
      // Here the ids come before the properties, the reverse of the operation's own layout.
      request.emplace<RuntimeRequest::kEdgeCreate>(
          EdgeCreateRequest{std::move(op.model), op.from, op.to, to_property_map(std::move(op.props))});
      break;
    }
    case 8: {
      auto& op = std::get<W::UpdateEdge>(operation.operation);
      // Has the same layout as the node update; the request case is what tells the service that
      // the id belongs to an edge.
      request.emplace<RuntimeRequest::kEdgeUpdate>(
          EdgeUpdateRequest{std::move(op.model), op.id, to_property_map(std::move(op.props))});
      break;
    }
    case 9: {
      auto& op = std::get<W::DeleteEdge>(operation.operation);
      request.emplace<RuntimeRequest::kEdgeDelete>(EdgeDeleteRequest{std::move(op.model), op.id});
      break;
    }
    case 10:
      request.emplace<RuntimeRequest::kEdgeFind>(
          to_find_edges(std::move(std::get<W::FindEdges>(operation.operation).request)));
      break;
    // Position 11 has no case of its own and falls to the default.
    case 12:
      // Explain and profile wrap the same query message, so a new kind of find added to to_query
      // reaches both.
      request.emplace<RuntimeRequest::kExplain>(
          ExplainRequest{to_query(std::move(std::get<W::Explain>(operation.operation).request))});
      break;
    case 13:
      request.emplace<RuntimeRequest::kProfile>(
          ProfileRequest{to_query(std::move(std::get<W::Profile>(operation.operation).request))});
      break;
    case 14: {
      auto& op = std::get<W::ApplyBatch>(operation.operation);
      BatchRequest batch;
      batch.atomic = op.atomic;
      batch.allow_deletes = op.allow_deletes;
      // The mode is sent explicitly in both cases, so the service need not rely on a default.
      batch.response = op.detailed ? BatchResponseMode::BATCH_RESPONSE_MODE_DETAILED
                                   : BatchResponseMode::BATCH_RESPONSE_MODE_SUMMARY;
      batch.ops.reserve(op.ops.size());
      // Entries keep their order. One that fails drops the whole batch message, since request is
      // set only after the loop.
      for (TypedBatchOp& typed : op.ops) {
        auto converted = to_batch_operation(std::move(typed));
        if (!converted) return std::unexpected(std::move(converted.error()));
        batch.ops.push_back(std::move(*converted));
      }
      request.emplace<RuntimeRequest::kBatch>(std::move(batch));
      break;
    }
    default:
      // Reached for position 11 and any position past 14. The caller gets an error value, and
      // ExecuteWorkspace returns it without sending a request.
      return std::unexpected(BackendError::unsupported(kUnsupported));
  }
  return out;
}

}  // namespace kiv::service
