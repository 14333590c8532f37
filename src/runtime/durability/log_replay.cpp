/*
 * Replays a session's durable log: the reader's records, or its error, pass straight to a helper
 * that applies them to copies and then installs both.
 */
#include "runtime/durability/log_replay.hpp"

#include "runtime/durability/durable_apply.hpp"
#include "runtime/durability/durable_log.hpp"

namespace kiv {

namespace {

Status apply_records(RuntimeSession& session, Result<std::vector<DurableOperation>> records) {
  if (!records) return fail(std::move(records.error()));
  if (records->empty()) return {};

  // All or nothing: the records go to a private copy, installed only when all applied.
  GraphStore store = snapshot_shared_store(session.backend);
  SessionModelCatalog catalog = session.catalog;
  // Each record sees the changes of those before it; if the third fails, the first two vanish with
  // the copies.
  for (auto& record : *records)
    if (!apply_durable_operation(store, catalog, std::move(record)))
      return fail(BackendError::cannot_load("failed to apply session log file"));
  // No failure return follows, so store and catalog are replaced together.
  replace_shared_store(session.backend, std::move(store));
  session.catalog = std::move(catalog);
  return {};
}

}  // namespace

Status apply_session_log(RuntimeSession& session, const DataPath& data_path) {
  return apply_records(session, read_durable_log(data_path));
}

}  // namespace kiv
