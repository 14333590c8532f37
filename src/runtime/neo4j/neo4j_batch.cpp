#include "runtime/neo4j/neo4j_batch.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "backend/graph_client.hpp"
#include "runtime/batch/batch_executor.hpp"
#include "runtime/catalog/model_rules.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/catalog/value_coercion.hpp"
#include "runtime/neo4j/neo4j_batch_report.hpp"
#include "runtime/neo4j/neo4j_checked_steps.hpp"
#include "runtime/neo4j/neo4j_edge_writes.hpp"
#include "runtime/neo4j/neo4j_node_writes.hpp"

namespace kiv {

Result<std::vector<RuntimeField>> batch_field_params_to_fields(std::vector<SessionBatchFieldParam> fields) {
  std::vector<RuntimeField> out;
  out.reserve(fields.size());
  for (SessionBatchFieldParam& field : fields) {
    const auto type = parse_value_type(field.type);
    if (!type)
      return fail(BackendError::constraint("unsupported field type '" + field.type +
                                           "', expected one of: string, int, float, bool"));
    out.push_back(RuntimeField{std::move(field.name), *type, field.required});
  }
  return out;
}

namespace {

// Runs the steps of one operation against the scratch catalog and the batch's single
// transaction. Within the batch a model or link is looked up before any value is
// converted, and the ends of an edge are resolved before its link.
class Neo4jBatchStep {
 public:
  Neo4jBatchStep(SessionModelCatalog& catalog, Neo4jTxHandle& tx, BatchRefMap& refs,
                 std::vector<DurableOperation>& durable)
      : catalog_(catalog), tx_(tx), refs_(refs), durable_(durable) {}

  Result<AppliedBatchOp> operator()(SessionBatchDefineNodeParams& p) {
    auto fields = batch_field_params_to_fields(std::move(p.fields));
    if (!fields) return fail(std::move(fields.error()));
    auto model = build_node_model(p.name, std::move(p.id_field), IdType::Int64, std::move(*fields));
    if (!model) return fail(std::move(model.error()));
    if (auto registered = register_node_model(catalog_, *model); !registered)
      return fail(std::move(registered.error()));
    durable_.push_back(DurableOperation::RegisterNodeModel{std::move(*model)});
    return AppliedBatchOp{"schema_define_node", std::move(p.name), std::nullopt, std::nullopt};
  }

  Result<AppliedBatchOp> operator()(SessionBatchDefineEdgeParams& p) {
    auto fields = batch_field_params_to_fields(std::move(p.fields));
    if (!fields) return fail(std::move(fields.error()));
    auto link = build_rel_model(p.name, std::move(p.from_model), std::move(p.to_model), std::move(p.id_field),
                                IdType::Int64, std::move(*fields));
    if (!link) return fail(std::move(link.error()));
    if (auto registered = register_link_model(catalog_, *link); !registered)
      return fail(std::move(registered.error()));
    durable_.push_back(DurableOperation::RegisterRelModel{std::move(*link)});
    return AppliedBatchOp{"schema_define_edge", std::move(p.name), std::nullopt, std::nullopt};
  }

  Result<AppliedBatchOp> operator()(SessionBatchNodeCreateParams& p) {
    if (p.ref && refs_.contains(*p.ref))
      return fail(BackendError::constraint("duplicate batch ref '" + *p.ref + "'"));
    auto model = require_node_model(catalog_, p.model);
    if (!model) return fail(std::move(model.error()));
    auto text = props_to_text(std::move(p.props));
    if (!text) return fail(std::move(text.error()));
    auto props = validate_node_props(*model, *text);
    if (!props) return fail(std::move(props.error()));
    auto node = neo4j_create_node_for_model(tx_, *model, std::move(*props));
    if (!node) return fail(std::move(node.error()));
    if (p.ref) refs_.emplace(*p.ref, node->id);
    return AppliedBatchOp{"node_create", std::move(p.model), node->id, std::move(p.ref)};
  }

  Result<AppliedBatchOp> operator()(SessionBatchNodeUpdateParams& p) {
    auto model = require_node_model(catalog_, p.model);
    if (!model) return fail(std::move(model.error()));
    auto text = props_to_text(std::move(p.props));
    if (!text) return fail(std::move(text.error()));
    auto props = validate_node_update_props(*model, *text);
    if (!props) return fail(std::move(props.error()));
    auto node = neo4j_update_node_checked(tx_, *model, p.id, std::move(*props));
    if (!node) return fail(std::move(node.error()));
    return AppliedBatchOp{"node_update", std::move(p.model), node->id, std::nullopt};
  }

  Result<AppliedBatchOp> operator()(SessionBatchNodeDeleteParams& p) {
    auto model = require_node_model(catalog_, p.model);
    if (!model) return fail(std::move(model.error()));
    if (auto deleted = neo4j_delete_node_checked(tx_, *model, p.id); !deleted) return fail(std::move(deleted.error()));
    return AppliedBatchOp{"node_delete", std::move(p.model), p.id, std::nullopt};
  }

  Result<AppliedBatchOp> operator()(SessionBatchEdgeCreateParams& p) {
    auto from = resolve_batch_endpoint(p.from, refs_, "from");
    if (!from) return fail(std::move(from.error()));
    auto to = resolve_batch_endpoint(p.to, refs_, "to");
    if (!to) return fail(std::move(to.error()));
    auto text = props_to_text(std::move(p.props));
    if (!text) return fail(std::move(text.error()));
    auto resolved = resolve_edge_create(catalog_, p.model, std::move(*text));
    if (!resolved) return fail(std::move(resolved.error()));
    auto rel = neo4j_create_edge_checked(tx_, std::move(*resolved), *from, *to);
    if (!rel) return fail(std::move(rel.error()));
    return AppliedBatchOp{"edge_create", std::move(p.model), rel->id, std::nullopt};
  }

  Result<AppliedBatchOp> operator()(SessionBatchEdgeUpdateParams& p) {
    auto link = require_rel_model(catalog_, p.model);
    if (!link) return fail(std::move(link.error()));
    auto text = props_to_text(std::move(p.props));
    if (!text) return fail(std::move(text.error()));
    auto props = validate_rel_update_props(*link, *text);
    if (!props) return fail(std::move(props.error()));
    auto rel = neo4j_update_edge_checked(tx_, *link, p.id, std::move(*props));
    if (!rel) return fail(std::move(rel.error()));
    return AppliedBatchOp{"edge_update", std::move(p.model), rel->id, std::nullopt};
  }

  Result<AppliedBatchOp> operator()(SessionBatchEdgeDeleteParams& p) {
    auto link = require_rel_model(catalog_, p.model);
    if (!link) return fail(std::move(link.error()));
    if (auto deleted = neo4j_delete_edge_checked(tx_, *link, p.id); !deleted) return fail(std::move(deleted.error()));
    return AppliedBatchOp{"edge_delete", std::move(p.model), p.id, std::nullopt};
  }

 private:
  SessionModelCatalog& catalog_;
  Neo4jTxHandle& tx_;
  BatchRefMap& refs_;
  std::vector<DurableOperation>& durable_;
};

bool is_delete(const SessionBatchOp& op) {
  return std::holds_alternative<SessionBatchNodeDeleteParams>(op.op) ||
         std::holds_alternative<SessionBatchEdgeDeleteParams>(op.op);
}

}  // namespace

Result<Neo4jBatchOutcome> neo4j_session_batch(SessionBatchParams params, const Neo4jBackend& backend,
                                              RuntimeSession& session) {
  if (!params.atomic)
    return fail(BackendError::unsupported(
        "Neo4j batch currently requires atomic=true; graph writes are committed only after every supported "
        "operation succeeds"));

  RuntimeSession scratch = snapshot_runtime_session(session);
  BatchRefMap refs;
  std::vector<DurableOperation> durable;
  Neo4jBatchReport report =
      new_neo4j_batch_report(params.ops.size(), params.response == SessionBatchResponse::Detailed);

  auto tx = graph_client_begin(backend);
  if (!tx) return fail(std::move(tx.error()));

  Neo4jBatchStep step(scratch.catalog, *tx, refs, durable);
  for (std::uint64_t index = 0; index < params.ops.size(); ++index) {
    SessionBatchOp& op = params.ops[index];
    // Deletes need the request's consent; without it no other check of the operation runs.
    const bool refused = is_delete(op) && !params.allow_deletes;
    std::optional<BackendError> error;
    if (!refused) {
      auto applied = std::visit(step, op.op);
      if (applied) {
        record_batch_applied_op(report, std::move(*applied));
        continue;
      }
      error = std::move(applied.error());
      // A transaction the server never began, and a wait stopped by Ctrl-C, fail the call
      // itself: no operation of the batch was applied either way.
      if (is_interruption(*error) || (*tx->transaction())->begin_failed()) {
        (void)graph_client_rollback(std::move(*tx));
        return fail(std::move(*error));
      }
    }
    // The rollback's own outcome changes nothing: the report is the same either way.
    (void)graph_client_rollback(std::move(*tx));
    std::string message =
        refused ? std::string(session_batch_op_name(op)) + " requires allow_deletes=true on batch" : error->display();
    push_batch_error(report, index, std::move(message));
    return Neo4jBatchOutcome{{}, build_neo4j_batch_response(std::move(report))};
  }

  if (auto committed = graph_client_commit(std::move(*tx)); !committed) return fail(std::move(committed.error()));
  session = std::move(scratch);
  return Neo4jBatchOutcome{std::move(durable), build_neo4j_batch_response(std::move(report))};
}

}  // namespace kiv
