#pragma once

#include <string>
#include <string_view>

#include "backend/persisted/data_path.hpp"
#include "base/value/backend_error.hpp"
#include "runtime/durability/path_hold.hpp"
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
// an existing data file is first folded into it (the data file as it is, read in the
// format its bytes are and never replaced by its backup, with its log replayed, is written
// back as the data file and the log removed; a pair that cannot be read is not touched
// and fails the save with "failed to clear session log file"), and a log beside a missing
// data file, which no open replays, is removed before the data file is written. Every
// refusal comes before anything is written, read or removed: a name of the path's files
// that does not fit the folder (data_path_names_fit), a data file or backup that exists
// and is no regular file (a device, a FIFO, a socket, a folder, or a link to one) or
// cannot be looked at for any reason but its absence, fail with the write error; such a
// log fails with "failed to clear session log file". The backup copy's own log as a path
// of its own (<stem>.bak.log) is held for the whole save when it exists (an operation on
// it is waited for, and a writer of it refuses the save with the write error) and removed
// before the backup is replaced (write_file_atomic_with_backup). Errors (CannotSave):
// "failed to serialize session as JSON", "failed to write JSON session file", "failed to
// encode property value", "failed to serialize session as binary", "failed to write
// binary session file", "failed to clear session log file"; the hold's kInterruptedText.
//
// The save of the files at `at`, which the caller holds (hold_for_operation). `in_step`:
// the caller knows the session holds exactly what the data file with its log replayed
// holds (an autocommit writer whose every change reached its log); then the data file is
// replaced first and the log removed after, with no fold, since the new data file with
// the old log beside it replays to the same state. `replaced`, when given, is set when
// the data file holds the saved state, also when a later step failed.
Status save_session_files(const RuntimeSession& session, SessionFormat format, const DataPath& at, bool in_step,
                          bool* replaced = nullptr);

// A save to a caller's path: resolved at this call and held for the save (hold_path), so
// that a path written by another process, or by a session of this process other than
// `own`'s, fails with the hold's error before anything is written. A folder that cannot
// be opened fails as the write does.
Status save_session_snapshot(const RuntimeSession& session, SessionFormat format, const std::string& path,
                             const WriterHold* own = nullptr);

// Loads read the file as they find it (the backup copy instead only when the file was
// read but does not parse, and only when it is a regular file) and build the state on a working copy, replay the durable
// append log beside the path onto it (a log that is no regular file is never opened and
// fails the load as a log that cannot be read), and only then put it in place of the
// session's state: a failed load leaves the session exactly as it was. Errors
// (CannotLoad): "failed to read JSON session file" (also for text that is not UTF-8, and
// for a folder that cannot be opened), "failed to deserialize JSON session file" (file
// and backup both unusable), "failed to read binary session file", "failed to deserialize
// binary session file", "failed to decode property value", and the errors of the log
// replay; the hold's Backend errors.
//
// The reading of the files at `at`, which the caller holds, for a session's own files:
// the state they give, as a new session that nothing else sees, with the data file read
// only as a regular file (what took its place since it was looked at fails as a data file
// that cannot be read). Nothing is installed. `from_backup`, when given, is set when the
// backup stood in for a data file that does not parse.
Result<RuntimeSession> read_session_files(SessionFormat format, const DataPath& at, bool* from_backup = nullptr);

// The reading of a caller's path, resolved and held for the read.
Result<RuntimeSession> read_session_snapshot(SessionFormat format, const std::string& path);

// read_session_snapshot, then install_session_state.
Status load_session_snapshot(RuntimeSession& session, SessionFormat format, const std::string& path);

// The CannotSave error of a save, and the CannotLoad error of a load, in a format whose
// path names no folder that can be opened: "failed to write JSON session file" (or
// binary), "failed to read JSON session file" (or binary).
BackendError unwritable_session_file(SessionFormat format);
BackendError unreadable_session_file(SessionFormat format);

// Puts a state that a read or an import built in place of the session's: its store is
// moved, not copied.
void install_session_state(RuntimeSession& session, RuntimeSession state);

}  // namespace kiv
