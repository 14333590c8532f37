#include "runtime/neo4j/neo4j_batch.hpp"

#include <deque>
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

  Result<AppliedBatchOp> operator()(SessionBatchNodeCreateParams&) {
    return fail(BackendError::backend("a node create is sent, not applied, by the batch"));
  }

  // Checks a node create and sends its statement without waiting for the reply: no
  // later statement depends on it, except an edge that names its ref, and the batch
  // receives every create sent before it runs anything else. Its ref is taken now, so
  // that a duplicate is caught before the create is received.
  Status send(SessionBatchNodeCreateParams& p) {
    if (p.ref && refs_.contains(*p.ref))
      return fail(BackendError::constraint("duplicate batch ref '" + *p.ref + "'"));
    auto model = require_node_model(catalog_, p.model);
    if (!model) return fail(std::move(model.error()));
    auto text = props_to_text(std::move(p.props));
    if (!text) return fail(std::move(text.error()));
    auto props = validate_node_props(*model, *text);
    if (!props) return fail(std::move(props.error()));
    auto open = tx_.transaction();
    if (!open) return fail(std::move(open.error()));
    if (auto sent = (*open)->send_create_node({model->label}, std::move(*props)); !sent)
      return fail(std::move(sent.error()));
    if (p.ref) refs_.emplace(*p.ref, NodeId{-1});  // the node's id arrives with its reply
    return {};
  }

  // The next node create sent and not yet received.
  Result<AppliedBatchOp> receive(SessionBatchNodeCreateParams& p) {
    auto open = tx_.transaction();
    if (!open) return fail(std::move(open.error()));
    auto node = (*open)->receive_created_node();
    if (!node) return fail(std::move(node.error()));
    if (p.ref) refs_.insert_or_assign(*p.ref, node->id);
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

// How many node creates a batch sends before it reads their replies: enough to fill the
// round trip, few enough that neither side's socket buffer fills with unread bytes.
constexpr std::size_t kMaxCreatesInFlight = 128;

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

  std::optional<std::uint64_t> refused;  // a delete without the request's consent
  Neo4jBatchStep step(scratch.catalog, *tx, refs, durable);
  // Node creates sent and not yet received, by operation index, oldest first.
  std::deque<std::uint64_t> in_flight;
  // The operation that failed the batch, by index, and its error.
  using BatchFailure = std::pair<std::uint64_t, BackendError>;
  std::optional<BatchFailure> failure;
  // Receives every create in flight, in order, and records each; the first that failed
  // ends the receiving and is returned.
  auto receive_all = [&]() -> std::optional<BatchFailure> {
    while (!in_flight.empty()) {
      const std::uint64_t index = in_flight.front();
      in_flight.pop_front();
      auto applied = step.receive(std::get<SessionBatchNodeCreateParams>(params.ops[index].op));
      if (!applied) return BatchFailure{index, std::move(applied.error())};
      record_batch_applied_op(report, std::move(*applied));
    }
    return std::nullopt;
  };
  for (std::uint64_t index = 0; index < params.ops.size() && !failure; ++index) {
    SessionBatchOp& op = params.ops[index];
    if (auto* create = std::get_if<SessionBatchNodeCreateParams>(&op.op)) {
      if (auto sent = step.send(*create); !sent) {
        // A create sent earlier that failed comes first in the batch's order.
        failure = receive_all();
        if (!failure) failure.emplace(index, std::move(sent.error()));
      } else {
        in_flight.push_back(index);
        if (in_flight.size() >= kMaxCreatesInFlight) failure = receive_all();
      }
      continue;
    }
    // Any other operation may read what the creates wrote, or name their refs.
    if ((failure = receive_all())) break;
    // Deletes need the request's consent; without it no other check of the operation runs.
    if (is_delete(op) && !params.allow_deletes) {
      failure.emplace(index, BackendError::constraint(""));
      refused = index;
      break;
    }
    auto applied = std::visit(step, op.op);
    if (!applied) {
      failure.emplace(index, std::move(applied.error()));
      break;
    }
    record_batch_applied_op(report, std::move(*applied));
  }
  if (!failure) failure = receive_all();

  if (failure) {
    auto& [index, error] = *failure;
    // Nothing was committed: the transaction is rolled back here, or by the server when
    // an interrupted connection closes. A transaction the server never began, and a wait
    // stopped by Ctrl-C, fail the call itself, with no operation of the batch applied.
    if (is_interruption(error) || (*tx->transaction())->begin_failed()) {
      (void)graph_client_rollback(std::move(*tx));
      return fail(std::move(error));
    }
    // The rollback's own outcome changes nothing: the report is the same either way.
    (void)graph_client_rollback(std::move(*tx));
    const SessionBatchOp& op = params.ops[index];
    std::string message = refused == index
                              ? std::string(session_batch_op_name(op)) + " requires allow_deletes=true on batch"
                              : error.display();
    push_batch_error(report, index, std::move(message));
    return Neo4jBatchOutcome{{}, build_neo4j_batch_response(std::move(report))};
  }

  // A COMMIT whose reply never arrives (a wait stopped by Ctrl-C, a lost connection) fails
  // the call, yet the server may have applied the batch; the session keeps its models as
  // they were before the batch either way.
  if (auto committed = graph_client_commit(std::move(*tx)); !committed) return fail(std::move(committed.error()));
  session = std::move(scratch);
  return Neo4jBatchOutcome{std::move(durable), build_neo4j_batch_response(std::move(report))};
}

}  // namespace kiv
