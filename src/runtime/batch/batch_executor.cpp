/*
 * Runs a list of schema and record operations against a session in order and gathers what they
 * changed. The runner turns each operation into a session write and returns an error or a report
 * record paired with a durable record. Successes feed both the report and the durable list,
 * failures the report alone. Node creates put their refs in a shared map, so an edge create can
 * only name nodes created earlier in the list. An atomic batch stops at its first failure and
 * restores the session; any other batch carries on with the next operation.
 */
#include "runtime/batch/batch_executor.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "runtime/batch/atomic_snapshot.hpp"
#include "runtime/batch/batch_report.hpp"
#include "runtime/session/edge_writes.hpp"
#include "runtime/session/node_writes.hpp"

namespace kiv {
namespace {

// What an operation that took effect hands back: its report record and its durable record.
struct AppliedOperation {
  AppliedBatchOp record;
  DurableOperation durable;
};

// Pairs the report record with the durable record made from the write's outcome, which is
// consumed. Callers therefore read the id, and for deletes the model name, out of the outcome
// before handing it over.
template <class T>
AppliedOperation applied(std::string_view op, std::string model, std::optional<std::int64_t> id,
                         WriteOutcome<T>&& outcome, std::optional<std::string> ref = std::nullopt) {
  return {AppliedBatchOp{std::string(op), std::move(model), id, std::move(ref)}, durable_record(std::move(outcome))};
}

// Runs one operation past the deletion guard.
class OperationRunner {
 public:
  // Holds references only, so the session and the ref map must outlive the runner.
  OperationRunner(RuntimeSession& session, BatchRefMap& refs) : session_(session), refs_(refs) {}

  // The overloads take their params by non-const reference and most move strings out of them, so
  // an operation can be run only once.
  Result<AppliedOperation> operator()(SessionBatchDefineNodeParams& p) {
    auto fields = convert_batch_field_params(std::move(p.fields));
    if (!fields) return fail(std::move(fields.error()));
    NodeModelDefinition definition{std::move(p.name), std::move(p.id_field), std::move(*fields)};
    auto defined = define_node_model(session_.catalog, std::move(definition));
    if (!defined) return fail(std::move(defined.error()));
    // The name comes from the defined model because p.name has been moved from by now.
    return AppliedOperation{{"schema_define_node", defined->model.name, std::nullopt, std::nullopt},
                            std::move(defined->record)};
  }

  Result<AppliedOperation> operator()(SessionBatchDefineEdgeParams& p) {
    auto fields = convert_batch_field_params(std::move(p.fields));
    if (!fields) return fail(std::move(fields.error()));
    LinkModelDefinition definition{std::move(p.name), std::move(p.from_model), std::move(p.to_model),
                                   std::move(p.id_field), std::move(*fields)};
    auto defined = define_link_model(session_.catalog, std::move(definition));
    if (!defined) return fail(std::move(defined.error()));
    return AppliedOperation{{"schema_define_edge", defined->model.name, std::nullopt, std::nullopt},
                            std::move(defined->record)};
  }

  Result<AppliedOperation> operator()(SessionBatchNodeCreateParams& p) {
    // The ref is checked before anything else of the create.
    if (p.ref && refs_.contains(*p.ref)) return fail(BackendError::constraint("duplicate batch ref '" + *p.ref + "'"));
    auto created = runtime_node_create(session_, p.model, p.props);
    if (!created) return fail(std::move(created.error()));
    const std::int64_t id = created->value.id;
    // Registered only once the create succeeded: after a failed one the ref stays free, and a
    // later edge that names it fails to resolve. The map takes a copy, since the report record
    // still needs p.ref.
    if (p.ref) refs_.emplace(*p.ref, id);
    return applied("node_create", std::move(p.model), id, std::move(*created), std::move(p.ref));
  }

  Result<AppliedOperation> operator()(SessionBatchNodeUpdateParams& p) {
    auto updated = runtime_node_update(session_, p.model, p.id, p.props);
    if (!updated) return fail(std::move(updated.error()));
    const std::int64_t id = updated->value.id;
    return applied("node_update", std::move(p.model), id, std::move(*updated));
  }

  Result<AppliedOperation> operator()(SessionBatchNodeDeleteParams& p) {
    auto deleted = runtime_node_delete(session_, p.model, p.id);
    if (!deleted) return fail(std::move(deleted.error()));
    // The model name is taken from what was deleted, not from the request, and moved out before
    // the outcome is consumed.
    std::string model = std::move(deleted->value.model);
    const std::int64_t id = deleted->value.id;
    return applied("node_delete", std::move(model), id, std::move(*deleted));
  }

  Result<AppliedOperation> operator()(SessionBatchEdgeCreateParams& p) {
    // Both ends are resolved before the create runs any check of its own.
    auto from = resolve_batch_endpoint(p.from, refs_, "from");
    if (!from) return fail(std::move(from.error()));
    // A bad "from" has already returned, so when both refs are unknown the error names "from".
    // Nothing has been written at this point.
    auto to = resolve_batch_endpoint(p.to, refs_, "to");
    if (!to) return fail(std::move(to.error()));
    auto created = runtime_edge_create(session_, p.model, *from, *to, p.props);
    if (!created) return fail(std::move(created.error()));
    const std::int64_t id = created->value.id;
    return applied("edge_create", std::move(p.model), id, std::move(*created));
  }

  Result<AppliedOperation> operator()(SessionBatchEdgeUpdateParams& p) {
    auto updated = runtime_edge_update(session_, p.model, p.id, p.props);
    if (!updated) return fail(std::move(updated.error()));
    const std::int64_t id = updated->value.id;
    return applied("edge_update", std::move(p.model), id, std::move(*updated));
  }

  Result<AppliedOperation> operator()(SessionBatchEdgeDeleteParams& p) {
    auto deleted = runtime_edge_delete(session_, p.model, p.id);
    if (!deleted) return fail(std::move(deleted.error()));
    std::string model = std::move(deleted->value.model);
    const std::int64_t id = deleted->value.id;
    return applied("edge_delete", std::move(model), id, std::move(*deleted));
  }

 private:
  RuntimeSession& session_;
  BatchRefMap& refs_;
};

// Tells the run which operations need allow_deletes; a new kind of delete has to be added here, or
// it would bypass that check.
bool is_delete(const SessionBatchOp& op) {
  return std::holds_alternative<SessionBatchNodeDeleteParams>(op.op) ||
         std::holds_alternative<SessionBatchEdgeDeleteParams>(op.op);
}

}  // namespace

// Keeps the order of the fields. The first unknown type fails the whole list, so a model is never
// defined from part of its fields.
Result<std::vector<FieldDefinition>> convert_batch_field_params(std::vector<SessionBatchFieldParam> fields) {
  static constexpr std::pair<std::string_view, ValueType> kTypes[] = {
      {"string", ValueType::String}, {"int", ValueType::Int}, {"float", ValueType::Float}, {"bool", ValueType::Bool}};
  std::vector<FieldDefinition> out;
  out.reserve(fields.size());
  for (SessionBatchFieldParam& field : fields) {
    // The match is exact and case-sensitive: "int" is found, "Int" is not.
    const auto* type = std::find_if(std::begin(kTypes), std::end(kTypes),
                                    [&](const auto& entry) { return entry.first == field.type; });
    if (type == std::end(kTypes))
      return fail(BackendError::constraint("unsupported field type '" + field.type +
                                           "', expected one of: string, int, float, bool"));
    out.push_back(FieldDefinition{std::move(field.name), type->second, field.required});
  }
  return out;
}

Result<std::int64_t> resolve_batch_endpoint(const SessionBatchEndpoint& end, const BatchRefMap& refs,
                                            std::string_view label) {
  // A plain id is returned as given, with no lookup here; only refs are checked, against the map.
  if (const auto* id = std::get_if<std::int64_t>(&end.value)) return *id;
  const std::string& ref = std::get<std::string>(end.value);
  const auto found = refs.find(ref);
  if (found == refs.end())
    return fail(
        BackendError::constraint(std::string(label) + " ref '" + ref + "' was not created earlier in this batch"));
  return found->second;
}

BatchOutcome run_session_batch(SessionBatchParams params, RuntimeSession& session) {
  // Has to come before the first operation, because an atomic batch can undo only what is written
  // after this point. As a local it also covers an exception thrown anywhere below.
  AtomicSnapshot snapshot(session, params.atomic);

  BatchReport report;
  report.atomic = params.atomic;
  report.detailed = params.response == SessionBatchResponse::Detailed;
  report.operation_count = params.ops.size();
  BatchRefMap refs;
  std::vector<DurableOperation> durable;
  durable.reserve(params.ops.size());
  OperationRunner runner(session, refs);

  for (std::size_t index = 0; index < params.ops.size(); ++index) {
    SessionBatchOp& op = params.ops[index];
    std::string failure;
    // A refused delete never reaches the runner but shares the failure path below, so it too ends
    // an atomic batch.
    if (is_delete(op) && !params.allow_deletes) {
      // Plain text, not an error of a kind: it carries no prefix.
      failure = std::string(session_batch_op_name(op)) + " requires allow_deletes=true on kiv_batch";
    } else {
      auto done = std::visit(runner, op.op);
      if (done) {
        // Appended in the order the operations ran, without entries for failed ones.
        durable.push_back(std::move(done->durable));
        record_batch_success(report, std::move(done->record));
        continue;
      }
      failure = done.error().display();
    }
    // The index is the zero-based position in the request: if the second of three operations
    // fails, it is 1.
    record_batch_failure(report, index, std::move(failure));
    if (params.atomic) {
      // Successes already in `durable` are dropped with the restore: the outcome carries an empty
      // list, so undone changes are not handed on as durable.
      snapshot.restore();
      return BatchOutcome{{}, batch_report_json(std::move(report)), false};
    }
  }

  BatchOutcome outcome;
  // Read before the report is moved into batch_report_json below.
  outcome.persist = report.applied || !report.counts.empty();
  // Several successes are wrapped in a single Batch record, so three give one entry holding three.
  // One success is passed on bare, and none leaves the list empty.
  if (durable.size() >= 2)
    outcome.durable_operations.push_back(DurableOperation::Batch{std::move(durable)});
  else
    outcome.durable_operations = std::move(durable);
  outcome.report = batch_report_json(std::move(report));
  // Only a run that is complete, outcome included, keeps its effects.
  snapshot.release();
  return outcome;
}

}  // namespace kiv
