#include "runtime/durability/session_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "backend/persisted/durable_file.hpp"
#include "base/value/utf8.hpp"
#include "runtime/durability/binary_session.hpp"
#include "runtime/durability/path_hold.hpp"
#include "runtime/durability/log_replay.hpp"
#include "runtime/durability/session_log.hpp"

namespace kiv {
namespace {

constexpr const char* kJsonRead = "failed to read JSON session file";
constexpr const char* kJsonDeserialize = "failed to deserialize JSON session file";
constexpr const char* kBinaryRead = "failed to read binary session file";
constexpr const char* kBinaryDeserialize = "failed to deserialize binary session file";

// A store from saved records: indexes rebuilt, counters above every stored id.
GraphStore loaded_store(PersistedGraphStore graph) {
  GraphStore store = GraphStore::from_saved_records(graph.next_node_id, graph.next_rel_id,
                                                    RecordTable<StoredNode>(std::move(graph.nodes)),
                                                    RecordTable<StoredRel>(std::move(graph.rels)));
  raise_counters_above_stored_ids(store);
  return store;
}

constexpr const char* kClearLog = "failed to clear session log file";

// The last step of every read: the working copy, which holds the file's state, gets the
// log beside the session file replayed onto it.
Result<RuntimeSession> with_log_replayed(RuntimeSession working, const DataPath& path) {
  if (auto replayed = apply_session_log(working, path); !replayed) return fail(std::move(replayed.error()));
  return working;
}

Result<RuntimeSession> read_json_text(std::string_view text, const DataPath& path, bool backup_on_parse_failure);
Result<RuntimeSession> read_binary_bytes(std::string_view bytes, const DataPath& path,
                                         bool backup_on_parse_failure);

Result<RuntimeSession> read_json_backup(const DataPath& path) {
  auto text = read_whole_file(path.folder, path.backup());
  if (!text || !is_valid_utf8(*text)) return fail(BackendError::cannot_load(kJsonDeserialize));
  return read_json_text(*text, path, false);
}

Result<RuntimeSession> read_binary_backup(const DataPath& path) {
  auto bytes = read_whole_file(path.folder, path.backup());
  if (!bytes) return fail(BackendError::cannot_load(kBinaryDeserialize));
  return read_binary_bytes(*bytes, path, false);
}

Result<RuntimeSession> read_json_text(std::string_view text, const DataPath& path, bool backup_on_parse_failure) {
  auto state = parse_persisted_session_json(text);
  if (!state) {
    // The reader's message is dropped: the caller's fixed text stands for it.
    if (backup_on_parse_failure) return read_json_backup(path);
    return fail(BackendError::cannot_load(kJsonDeserialize));
  }
  RuntimeSession working = new_runtime_session();
  install_persisted_session(working, std::move(*state));
  return with_log_replayed(std::move(working), path);
}

Result<RuntimeSession> read_binary_bytes(std::string_view bytes, const DataPath& path,
                                         bool backup_on_parse_failure) {
  // One pass reads the structure and decodes the property values into store records,
  // as reading the binary form and then decoding it would, without the form in between.
  auto file = read_binary_session_store(bytes);
  if (!file) {
    // A value that does not decode fails the load at once; the backup is not consulted.
    if (file.error() == BinaryLoadFailure::UndecodableValue)
      return fail(BackendError::cannot_load("failed to decode property value"));
    if (backup_on_parse_failure) return read_binary_backup(path);
    return fail(BackendError::cannot_load(kBinaryDeserialize));
  }
  raise_counters_above_stored_ids(file->store);
  RuntimeSession working = new_runtime_session();
  replace_shared_store(working.backend, std::move(file->store));
  working.catalog = std::move(file->catalog);
  return with_log_replayed(std::move(working), path);
}

Result<RuntimeSession> read_json_file(const DataPath& path) {
  auto text = read_whole_file(path.folder, path.file);
  if (!text || !is_valid_utf8(*text)) return fail(BackendError::cannot_load(kJsonRead));
  return read_json_text(*text, path, true);
}

Result<RuntimeSession> read_binary_file(const DataPath& path) {
  auto bytes = read_whole_file(path.folder, path.file);
  if (!bytes) return fail(BackendError::cannot_load(kBinaryRead));
  return read_binary_bytes(*bytes, path, true);
}

Result<RuntimeSession> read_file(SessionFormat format, const DataPath& path) {
  return format == SessionFormat::Json ? read_json_file(path) : read_binary_file(path);
}

const char* write_failure_text(SessionFormat format) {
  return format == SessionFormat::Json ? "failed to write JSON session file" : "failed to write binary session file";
}

// The bytes of a session file of the session's state.
Result<std::string> session_file_bytes(const RuntimeSession& session, SessionFormat format) {
  if (format == SessionFormat::Json) return write_persisted_session_json(snapshot_persisted_session(session));
  // The encoding is the copy: property values are turned into their text under the
  // store's lock, and nothing of the live store is kept.
  auto graph = session.backend.shared_store->with_lock(
      [](const GraphStore& store) { return encode_binary_graph_store(store); });
  if (!graph) return fail(std::move(graph.error()));
  BinaryPersistedSession file{std::move(*graph), session.catalog};
  return write_binary_persisted_session(file);
}

// What stands at the log's place: nothing, an empty file (no record to keep), or
// anything else (records, or something that is no regular file). Errors: the system's
// error of looking, when it is not that nothing is there (a name too long, say).
enum class LogPresence { Absent, Empty, Present };
std::expected<LogPresence, std::error_code> log_presence(const DataPath& path) {
  struct stat info {};
  if (::fstatat(path.folder.fd(), path.log().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return LogPresence::Absent;
    return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return S_ISREG(info.st_mode) && info.st_size == 0 ? LogPresence::Empty : LogPresence::Present;
}

// Folds the log beside an existing data file into the data file: the data file with its
// log replayed is read (in the format that reads), written back as the data file and its
// backup, and the log removed. Each step leaves a pair of files that opens to the same
// state: the rewritten data file with the old log still beside it replays to itself
// (applying a log twice gives what applying it once gave).
Status fold_log_into_data_file(const DataPath& path, SessionFormat preferred, const char* write_failure) {
  SessionFormat format = preferred;
  auto files = read_file(format, path);
  if (!files) {
    format = preferred == SessionFormat::Json ? SessionFormat::Binary : SessionFormat::Json;
    files = read_file(format, path);
  }
  // A pair that cannot be read cannot be folded, and its log is not removed unread.
  if (!files) return fail(BackendError::cannot_save(kClearLog));
  auto bytes = session_file_bytes(*files, format);
  if (!bytes) return fail(BackendError::cannot_save(kClearLog));
  if (!write_file_atomic_with_backup(path, *bytes)) return fail(BackendError::cannot_save(write_failure));
  return clear_session_log(path);
}

// Makes `bytes` the data file at `path` with no log beside it, so that opening the path
// gives, whenever the sequence stops, either what it gave before or the new state.
// `in_step`: the caller knows the bytes hold what the data file with its log replayed
// holds; then the data file is replaced first and the log removed after, since the pair
// in between replays to the same state. Otherwise a log beside an existing data file is
// folded into it first, and an empty log or one beside a missing data file (which no
// open replays) is removed first; only then is the data file replaced. A failure once the
// data file holds the bytes sets `replaced`.
Status write_session_files(const DataPath& path, std::string_view bytes, SessionFormat format, bool in_step,
                           bool* replaced) {
  const char* write_failure = write_failure_text(format);
  // Nothing is written, folded or removed where the data file's place holds something
  // that is no data file (a device, a FIFO, a socket, a folder), nor where the target or
  // its log cannot be looked at.
  const auto target = file_kind(path.folder, path.file);
  if (!target || *target == FileKind::Other) return fail(BackendError::cannot_save(write_failure));
  const auto log = log_presence(path);
  if (!log) return fail(BackendError::cannot_save(write_failure));
  if (!in_step && *log != LogPresence::Absent) {
    // A log with no record, or one beside a missing data file (no open replays it), is
    // removed before the data file is written; any other is folded in first.
    if (*log == LogPresence::Empty || *target == FileKind::Absent) {
      if (auto cleared = clear_session_log(path); !cleared) return cleared;
    } else if (auto folded = fold_log_into_data_file(path, format, write_failure); !folded) {
      return folded;
    }
  }
  if (auto written = write_file_atomic_with_backup(path, bytes); !written) {
    if (replaced != nullptr) *replaced = written.error().data_file_replaced;
    return fail(BackendError::cannot_save(write_failure));
  }
  if (replaced != nullptr) *replaced = true;
  return clear_session_log(path);
}

}  // namespace

PersistedSession snapshot_persisted_session(const RuntimeSession& session) {
  PersistedSession state;
  // Only the counters and records are copied: the indexes are never saved.
  session.backend.shared_store->with_lock([&state](const GraphStore& store) {
    state.graph.next_node_id = store.next_node_id();
    state.graph.next_rel_id = store.next_rel_id();
    state.graph.nodes = store.nodes();
    state.graph.rels = store.rels();
  });
  state.catalog = session.catalog;
  return state;
}

void install_persisted_session(RuntimeSession& session, PersistedSession state) {
  replace_shared_store(session.backend, loaded_store(std::move(state.graph)));
  session.catalog = std::move(state.catalog);
}

BackendError unwritable_session_file(SessionFormat format) {
  return BackendError::cannot_save(write_failure_text(format));
}

BackendError unreadable_session_file(SessionFormat format) {
  return BackendError::cannot_load(format == SessionFormat::Json ? kJsonRead : kBinaryRead);
}

void install_session_state(RuntimeSession& session, RuntimeSession state) {
  GraphStore store = state.backend.shared_store->with_lock([](GraphStore& s) { return std::move(s); });
  replace_shared_store(session.backend, std::move(store));
  session.catalog = std::move(state.catalog);
}

Status save_session_files(const RuntimeSession& session, SessionFormat format, const DataPath& at, bool in_step,
                          bool* replaced) {
  auto bytes = session_file_bytes(session, format);
  if (!bytes) return fail(std::move(bytes.error()));
  return write_session_files(at, *bytes, format, in_step, replaced);
}

Result<RuntimeSession> read_session_files(SessionFormat format, const DataPath& at) { return read_file(format, at); }

Status save_session_snapshot(const RuntimeSession& session, SessionFormat format, const std::string& path,
                             const WriterHold* own) {
  // The bytes are made before the path is held, so that the hold lasts the writing alone.
  auto bytes = session_file_bytes(session, format);
  if (!bytes) return fail(std::move(bytes.error()));
  auto held = hold_path(path, PathAccess::Write, own, unwritable_session_file(format));
  if (!held) return fail(std::move(held.error()));
  return write_session_files(held->files, *bytes, format, false, nullptr);
}

Result<RuntimeSession> read_session_snapshot(SessionFormat format, const std::string& path) {
  auto held = hold_path(path, PathAccess::Read, nullptr, unreadable_session_file(format));
  if (!held) return fail(std::move(held.error()));
  return read_file(format, held->files);
}

Status load_session_snapshot(RuntimeSession& session, SessionFormat format, const std::string& path) {
  auto read = read_session_snapshot(format, path);
  if (!read) return fail(std::move(read.error()));
  install_session_state(session, std::move(*read));
  return {};
}

}  // namespace kiv
