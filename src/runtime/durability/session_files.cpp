#include "runtime/durability/session_files.hpp"

#include "backend/inmemory/store_indexes.hpp"
#include "backend/persisted/durable_file.hpp"
#include "runtime/durability/binary_session.hpp"
#include "runtime/durability/log_replay.hpp"
#include "runtime/durability/session_log.hpp"
#include "runtime/ops/utf8.hpp"

namespace kiv {
namespace {

constexpr const char* kJsonRead = "failed to read JSON session file";
constexpr const char* kJsonDeserialize = "failed to deserialize JSON session file";
constexpr const char* kBinaryRead = "failed to read binary session file";
constexpr const char* kBinaryDeserialize = "failed to deserialize binary session file";

// A store from saved records: indexes rebuilt, counters above every stored id.
void prepare_loaded_store(GraphStore& store) {
  raise_counters_above_stored_ids(store);
  rebuild_store_indexes(store);
}

// The last step of every load: the working copy, which holds the file's state, gets the
// log beside the session file replayed onto it; only when that succeeds does its state
// replace the session's. The working copy's store is moved, not copied, into place.
Status replay_and_commit(RuntimeSession& session, RuntimeSession working, const std::string& path) {
  if (auto replayed = apply_session_log(working, path); !replayed) return replayed;
  GraphStore store = working.backend.shared_store->with_lock([](GraphStore& s) { return std::move(s); });
  replace_shared_store(session.backend, std::move(store));
  session.catalog = std::move(working.catalog);
  return {};
}

Status finish_save(const std::string& path, std::string_view bytes, const char* write_failure) {
  if (!write_file_atomic_with_backup(path, bytes)) return fail(BackendError::cannot_save(write_failure));
  if (!clear_session_log(path)) return fail(BackendError::cannot_save("failed to clear session log file"));
  return {};
}

Status load_json_text(RuntimeSession& session, std::string_view text, const std::string& path,
                      bool backup_on_parse_failure) {
  auto state = parse_persisted_session_json(text);
  if (!state) {
    // The reader's message is dropped: the caller's fixed text stands for it.
    if (backup_on_parse_failure) return load_session_json_backup(session, path);
    return fail(BackendError::cannot_load(kJsonDeserialize));
  }
  RuntimeSession working = new_runtime_session();
  install_persisted_session(working, std::move(*state));
  return replay_and_commit(session, std::move(working), path);
}

Status load_binary_bytes(RuntimeSession& session, std::string_view bytes, const std::string& path,
                         bool backup_on_parse_failure) {
  // One pass reads the structure and decodes the property values into store records,
  // as reading the binary form and then decoding it would, without the form in between.
  auto file = read_binary_session_store(bytes);
  if (!file) {
    // A value that does not decode fails the load at once; the backup is not consulted.
    if (file.error() == BinaryLoadFailure::UndecodableValue)
      return fail(BackendError::cannot_load("failed to decode property value"));
    if (backup_on_parse_failure) return load_session_binary_backup(session, path);
    return fail(BackendError::cannot_load(kBinaryDeserialize));
  }
  raise_counters_above_stored_ids(file->store);
  RuntimeSession working = new_runtime_session();
  replace_shared_store(working.backend, std::move(file->store));
  working.catalog = std::move(file->catalog);
  return replay_and_commit(session, std::move(working), path);
}

}  // namespace

PersistedSession snapshot_persisted_session(const RuntimeSession& session) {
  PersistedSession state;
  // Only the counters and records are copied: the indexes are never saved.
  session.backend.shared_store->with_lock([&state](const GraphStore& store) {
    state.graph.next_node_id = store.next_node_id;
    state.graph.next_rel_id = store.next_rel_id;
    state.graph.nodes = store.nodes;
    state.graph.rels = store.rels;
  });
  state.catalog = session.catalog;
  return state;
}

void install_persisted_session(RuntimeSession& session, PersistedSession state) {
  GraphStore store;
  store.next_node_id = state.graph.next_node_id;
  store.next_rel_id = state.graph.next_rel_id;
  store.nodes = std::move(state.graph.nodes);
  store.rels = std::move(state.graph.rels);
  prepare_loaded_store(store);
  replace_shared_store(session.backend, std::move(store));
  session.catalog = std::move(state.catalog);
}

Status save_session_json_file(const RuntimeSession& session, const std::string& path) {
  const std::string text = write_persisted_session_json(snapshot_persisted_session(session));
  return finish_save(path, text, "failed to write JSON session file");
}

Status save_session_binary_file(const RuntimeSession& session, const std::string& path) {
  // The encoding is the copy: property values are turned into their text under the
  // store's lock, and nothing of the live store is kept.
  auto graph = session.backend.shared_store->with_lock(
      [](const GraphStore& store) { return encode_binary_graph_store(store); });
  if (!graph) return fail(std::move(graph.error()));
  BinaryPersistedSession file{std::move(*graph), session.catalog};
  const std::string bytes = write_binary_persisted_session(file);
  return finish_save(path, bytes, "failed to write binary session file");
}

Status save_session_snapshot(const RuntimeSession& session, SessionFormat format, const std::string& path) {
  return format == SessionFormat::Json ? save_session_json_file(session, path)
                                       : save_session_binary_file(session, path);
}

Status load_session_json_file(RuntimeSession& session, const std::string& path) {
  auto text = read_whole_file(path);
  if (!text || !is_valid_utf8(*text)) return fail(BackendError::cannot_load(kJsonRead));
  return load_json_text(session, *text, path, true);
}

Status load_session_json_backup(RuntimeSession& session, const std::string& path) {
  auto text = read_whole_file(sibling_backup_path(path));
  if (!text || !is_valid_utf8(*text)) return fail(BackendError::cannot_load(kJsonDeserialize));
  return load_json_text(session, *text, path, false);
}

Status load_session_binary_file(RuntimeSession& session, const std::string& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return fail(BackendError::cannot_load(kBinaryRead));
  return load_binary_bytes(session, *bytes, path, true);
}

Status load_session_binary_backup(RuntimeSession& session, const std::string& path) {
  auto bytes = read_whole_file(sibling_backup_path(path));
  if (!bytes) return fail(BackendError::cannot_load(kBinaryDeserialize));
  return load_binary_bytes(session, *bytes, path, false);
}

Status load_session_snapshot(RuntimeSession& session, SessionFormat format, const std::string& path) {
  return format == SessionFormat::Json ? load_session_json_file(session, path)
                                       : load_session_binary_file(session, path);
}

}  // namespace kiv
