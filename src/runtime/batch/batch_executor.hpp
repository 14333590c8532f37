#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"
#include "runtime/catalog/durable_operation.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/session/runtime_session.hpp"
#include "runtime/session/session_batch_params.hpp"

namespace kiv {

// The result of one local batch run.
struct BatchOutcome {
  // The records of the operations that took effect: none, the one record itself, or one
  // Batch record holding all of them in operation order. Empty after an atomic abort.
  std::vector<DurableOperation> durable_operations;
  // The JSON batch report.
  GraphValue report;
  // Whether the caller should log the records: false after an atomic abort, and when
  // operations failed and none took effect.
  bool persist = false;
};

// The refs named by the node_create operations of one run, compared byte for byte.
using BatchRefMap = std::map<std::string, std::int64_t, std::less<>>;

// Applies the operations one after another, each through the same define or write as a
// single call (one transaction each). An atomic batch logs what its operations change
// (and copies the catalog) and puts exactly that back at its first failure, or on any
// other early exit, counters included; a batch that is not atomic runs every operation
// and keeps what succeeded. Deletes run only
// when the request allows them. The run as a whole never fails: each failure of an
// operation goes into the report.
BatchOutcome run_session_batch(SessionBatchParams params, RuntimeSession& session);

// The field definitions of a batch define: each type must be exactly "string", "int",
// "float" or "bool"; names are left to the define operation.
Result<std::vector<FieldDefinition>> convert_batch_field_params(std::vector<SessionBatchFieldParam> fields);

// The node id an edge end stands for: an id as given, or the id of a ref named earlier
// in the run. `label` ("from" or "to") names the end in the message.
Result<std::int64_t> resolve_batch_endpoint(const SessionBatchEndpoint& end, const BatchRefMap& refs,
                                            std::string_view label);

}  // namespace kiv
