#pragma once

#include <string>
#include <string_view>

#include "backend/persisted/data_path.hpp"
#include "base/value/backend_error.hpp"
#include "runtime/durability/data_path_lock.hpp"
#include "runtime/durability/persisted_session.hpp"
#include "runtime/session/runtime_session.hpp"

namespace kiv {

enum class SessionFormat { Json, Binary };

// A copy of the session's counters, records and catalog, taken under the store's lock.
PersistedSession snapshot_persisted_session(const RuntimeSession& session);

// Makes the state the session's: a store built from the records with its indexes
// rebuilt and its counters raised above the largest stored ids (never lowered), put in
// place of the session's store under its lock; the catalog maps replace the session's.
void install_persisted_session(RuntimeSession& session, PersistedSession state);

// Saves write the file and its backup copy atomically, then delete the durable append
// log beside the path. They never change the session. The files of the path change as
// one step: opening the path after the sequence stopped anywhere (a crash, a failed
// step) gives the state it gave before or the saved state, never a mix. So a log beside
// an existing data file is first folded into it (the data file with its log replayed is
// written back as the data file and the log removed; a pair that cannot be read is not
// touched and fails the save with "failed to clear session log file"), and a log beside
// a missing data file, which no open replays, is removed before the data file is
// written. The path is resolved once, at the call, and the operation's hold on it
// (hold_for_operation) is kept throughout: a path written by another process, or by a
// session of this process other than `own`'s, fails the save with the hold's error
// before anything is written. Errors (CannotSave): "failed to serialize session as
// JSON", "failed to write JSON session file" (also for a folder that cannot be opened),
// "failed to encode property value", "failed to serialize session as binary", "failed
// to write binary session file", "failed to clear session log file".
Status save_session_snapshot(const RuntimeSession& session, SessionFormat format, const std::string& path,
                             const WriterHold* own = nullptr);
Status save_session_snapshot(const RuntimeSession& session, SessionFormat format, const DataPath& path,
                             std::string_view shown, const WriterHold* own);
Status save_session_json_file(const RuntimeSession& session, const std::string& path);
Status save_session_binary_file(const RuntimeSession& session, const std::string& path);

// The save of the writer `own` to its own data path, for a caller that knows the session
// holds exactly what the data file with its log replayed holds (an autocommit session
// whose every change reached its log): the data file is replaced first and the log
// removed after, with no fold, since the new data file with the old log beside it
// replays to the same state.
Status save_session_snapshot_in_step(const RuntimeSession& session, SessionFormat format, const DataPath& path,
                                     std::string_view shown, const WriterHold& own);

// Loads read the file (the backup copy instead only when the file was read but does not
// parse), build the state on a working copy, replay the durable append log beside the
// path onto it, and only then put it in place of the session's state: a failed load
// leaves the session exactly as it was. The operation's hold on the path is kept while
// the files are read. Errors (CannotLoad): "failed to read JSON session file" (also for
// text that is not UTF-8, and for a folder that cannot be opened), "failed to
// deserialize JSON session file" (file and backup both unusable), "failed to read binary
// session file", "failed to deserialize binary session file", "failed to decode
// property value", and the errors of the log replay; the hold's Backend errors.
Status load_session_json_file(RuntimeSession& session, const std::string& path);
Status load_session_binary_file(RuntimeSession& session, const std::string& path);
Status load_session_snapshot(RuntimeSession& session, SessionFormat format, const std::string& path);

// The load's reading alone: the state the files at the path give, as a new session that
// nothing else sees, or the load's error. Nothing is installed.
Result<RuntimeSession> read_session_snapshot(SessionFormat format, const std::string& path);
Result<RuntimeSession> read_session_snapshot(SessionFormat format, const DataPath& path, std::string_view shown);

// The CannotSave error of a save, and the CannotLoad error of a load, in a format whose
// path names no folder that can be opened: "failed to write JSON session file" (or
// binary), "failed to read JSON session file" (or binary).
BackendError unwritable_session_file(SessionFormat format);
BackendError unreadable_session_file(SessionFormat format);

// Puts a state that a read or an import built in place of the session's: its store is
// moved, not copied.
void install_session_state(RuntimeSession& session, RuntimeSession state);

// The backup loads, given the path of the session file (not of its backup). The log
// replayed is the one beside the session file.
Status load_session_json_backup(RuntimeSession& session, const std::string& path);
Status load_session_binary_backup(RuntimeSession& session, const std::string& path);

}  // namespace kiv
