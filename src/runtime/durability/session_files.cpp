#include "runtime/durability/session_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "backend/persisted/durable_file.hpp"
#include "base/value/interrupt_check.hpp"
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

SessionFormat other_format(SessionFormat format) {
  return format == SessionFormat::Json ? SessionFormat::Binary : SessionFormat::Json;
}

const char* deserialize_failure_text(SessionFormat format) {
  return format == SessionFormat::Json ? kJsonDeserialize : kBinaryDeserialize;
}

// Why a session file's bytes give no state in a format: they are not that format (JSON
// text that is not UTF-8 included), or a binary file's structure reads but one of its
// property values does not decode.
enum class StateFailure { OtherBytes, UndecodableValue };

// The state that a session file's bytes hold in one format, with no log replayed.
std::expected<RuntimeSession, StateFailure> file_state(SessionFormat format, std::string_view bytes) {
  RuntimeSession working = new_runtime_session();
  if (format == SessionFormat::Json) {
    if (!is_valid_utf8(bytes)) return std::unexpected(StateFailure::OtherBytes);
    // The reader's message is dropped: the caller's fixed text stands for it.
    auto state = parse_persisted_session_json(bytes);
    if (!state) return std::unexpected(StateFailure::OtherBytes);
    install_persisted_session(working, std::move(*state));
    return working;
  }
  // One pass reads the structure and decodes the property values into store records,
  // as reading the binary form and then decoding it would, without the form in between.
  auto file = read_binary_session_store(bytes);
  if (!file)
    return std::unexpected(file.error() == BinaryLoadFailure::UndecodableValue ? StateFailure::UndecodableValue
                                                                                : StateFailure::OtherBytes);
  raise_counters_above_stored_ids(file->store);
  replace_shared_store(working.backend, std::move(file->store));
  working.catalog = std::move(file->catalog);
  return working;
}

BackendError state_failure(SessionFormat format, StateFailure failure) {
  if (failure == StateFailure::UndecodableValue) return BackendError::cannot_load("failed to decode property value");
  return BackendError::cannot_load(deserialize_failure_text(format));
}

// How a reading takes the data file: as it finds it (a load may read a pipe on purpose),
// or only as a regular file (a session's own files are regular files or absent).
enum class DataFileRead { AsFound, RegularOnly };

// A load's reading of the files: the data file, or its backup when the file was read but
// does not parse in the format (a value that does not decode fails at once), with the log
// replayed. The backup is read only as a regular file: nothing reads one on purpose, and a
// FIFO in its place would hold the read for good. `from_backup`, when given, is set when
// the backup stood in for the file.
Result<RuntimeSession> read_file(SessionFormat format, const DataPath& path, DataFileRead read, bool* from_backup) {
  auto bytes = read == DataFileRead::AsFound ? read_whole_file(path.folder, path.file)
                                             : read_regular_file(path.folder, path.file);
  if (!bytes || (format == SessionFormat::Json && !is_valid_utf8(*bytes)))
    return fail(BackendError::cannot_load(format == SessionFormat::Json ? kJsonRead : kBinaryRead));
  auto state = file_state(format, *bytes);
  if (!state && state.error() == StateFailure::OtherBytes) {
    auto backup = read_regular_file(path.folder, path.backup());
    if (!backup) return fail(BackendError::cannot_load(deserialize_failure_text(format)));
    state = file_state(format, *backup);
    if (state && from_backup != nullptr) *from_backup = true;
  }
  if (!state) return fail(state_failure(format, state.error()));
  return with_log_replayed(std::move(*state), path);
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

// Folds the log beside an existing data file into the data file: the data file as it is,
// read in the format its bytes are (the preferred one tried first), with its log replayed,
// is written back in that format as the data file and its backup, and the log removed.
// Never the backup in the data file's place: it may be of the other format or another
// path's file (the data file of the path "<stem>.bak"), and the log was written against
// the data file. Each step leaves a pair of files that opens to the same state: the
// rewritten data file with the old log still beside it replays to itself (applying a log
// twice gives what applying it once gave).
Status fold_log_into_data_file(const DataPath& path, SessionFormat preferred, const char* write_failure) {
  // A pair that cannot be read cannot be folded, and its log is not removed unread.
  const auto unfolded = [] { return fail(BackendError::cannot_save(kClearLog)); };
  auto bytes = read_regular_file(path.folder, path.file);
  if (!bytes) return unfolded();
  SessionFormat format = preferred;
  auto state = file_state(format, *bytes);
  if (!state && state.error() == StateFailure::OtherBytes) {
    format = other_format(preferred);
    state = file_state(format, *bytes);
  }
  if (!state) return unfolded();
  auto files = with_log_replayed(std::move(*state), path);
  if (!files) return unfolded();
  auto folded = session_file_bytes(*files, format);
  if (!folded) return unfolded();
  if (!write_file_atomic_with_backup(path, *folded)) return fail(BackendError::cannot_save(write_failure));
  return clear_session_log(path);
}

// Whether a data file's name names a folder ("g/", "g/.", ".."): no file is ever renamed
// into its place, so a write there can only fail.
bool names_a_folder(std::string_view file) {
  return file == "." || file == ".." || file.ends_with('/') || file.ends_with("/.") || file.ends_with("/..");
}

// The refusals that a write of session files decides before it touches anything: a name
// of its files that does not fit the folder (the write would fail half-way, its data file
// replaced and its backup's temporary file refused) or a data file named as a folder (its
// rename would fail after a stale log was removed), and a data file, backup or log that
// is no regular file, which is never read, removed or renamed over (a FIFO would block
// the save for good). Errors (CannotSave): the write error, or the log's
// "failed to clear session log file".
Status refusal_before_writing(const DataPath& path, const char* write_failure) {
  if (!data_path_names_fit(path) || names_a_folder(path.file)) return fail(BackendError::cannot_save(write_failure));
  if (const auto in_the_way = non_file_among(path))
    return fail(BackendError::cannot_save(*in_the_way == SessionFile::Log ? kClearLog : write_failure));
  return {};
}

// While the backup's own log lies beside the files (<stem>.bak.log, which a session of the
// path "<stem>.bak" left), a write holds that name too, as an operation that removes it,
// until the write ends: an operation on it is waited for, no session opens it between the
// look and the removal, and a writer that holds it refuses the write before anything is
// written or removed. Nothing to hold gives none. Errors: the write error, also for a
// wait that lasted too long, or the interrupted wait's own.
Result<std::optional<OperationHold>> hold_backup_log(const DataPath& path, const char* write_failure) {
  const std::string name = path.backup_log();
  const auto present = log_file_at(path.folder, name);
  if (!present) return fail(BackendError::cannot_save(write_failure));
  if (!*present) return std::optional<OperationHold>();
  auto held = hold_for_operation(DataPath{path.folder, name, name}, name, PathAccess::Remove);
  if (!held) {
    if (held.error().text == kInterruptedText) return fail(std::move(held.error()));
    return fail(BackendError::cannot_save(write_failure));
  }
  return std::optional<OperationHold>(std::move(*held));
}

// Makes `bytes` the data file at `path` with no log beside it, so that opening the path
// gives, whenever the sequence stops, either what it gave before or the new state.
// `in_step`: the caller knows the bytes hold what the data file with its log replayed
// holds; then the data file is replaced first and the log removed after, since the pair
// in between replays to the same state. Otherwise a log beside an existing data file is
// folded into it first, and an empty log or one beside a missing data file (which no
// open replays) is removed first; only then is the data file replaced. Every refusal
// comes before anything is written or removed. A failure once the data file holds the
// bytes sets `replaced`.
Status write_session_files(const DataPath& path, std::string_view bytes, SessionFormat format, bool in_step,
                           bool* replaced) {
  const char* write_failure = write_failure_text(format);
  if (auto refused = refusal_before_writing(path, write_failure); !refused) return refused;
  auto backup_log = hold_backup_log(path, write_failure);
  if (!backup_log) return fail(std::move(backup_log.error()));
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

Result<RuntimeSession> read_session_files(SessionFormat format, const DataPath& at, bool* from_backup) {
  return read_file(format, at, DataFileRead::RegularOnly, from_backup);
}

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
  return read_file(format, held->files, DataFileRead::AsFound, nullptr);
}

Status load_session_snapshot(RuntimeSession& session, SessionFormat format, const std::string& path) {
  auto read = read_session_snapshot(format, path);
  if (!read) return fail(std::move(read.error()));
  install_session_state(session, std::move(*read));
  return {};
}

}  // namespace kiv
