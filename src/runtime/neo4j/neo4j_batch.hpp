#pragma once

#include <vector>

#include "backend/neo4j/neo4j_backend.hpp"
#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/catalog/durable_operation.hpp"
#include "runtime/catalog/model.hpp"
#include "runtime/session/runtime_session.hpp"
#include "runtime/session/session_batch_params.hpp"

namespace kiv {

// What a Neo4j batch that ran to its end gives: the RegisterNodeModel / RegisterRelModel
// records of the schema it defined, in operation order (empty when an operation failed),
// and the report object.
struct Neo4jBatchOutcome {
  std::vector<DurableOperation> durable_operations;
  GraphValue report;
};

// Runs a whole batch as one unit: every write in one Neo4j transaction, every schema
// definition in a scratch copy of the session that every later operation of the batch
// looks its models up in. The first failed operation stops the batch, rolls the
// transaction back and drops the copy; the report then names it. After a successful
// commit the copy replaces the session's state. Errors of the call itself: a request
// that is not atomic (nothing is sent), a failed begin and a failed commit; the session
// is unchanged after each.
Result<Neo4jBatchOutcome> neo4j_session_batch(SessionBatchParams params, const Neo4jBackend& backend,
                                              RuntimeSession& session);

// The fields of a batch schema definition, in order. A type name is read ignoring ASCII
// case and surrounding blanks; one that names none of the four value types fails with
// Constraint "unsupported field type '<type>', expected one of: string, int, float,
// bool", quoting it as given. Field names are checked when the model is built.
Result<std::vector<RuntimeField>> batch_field_params_to_fields(std::vector<SessionBatchFieldParam> fields);

}  // namespace kiv
