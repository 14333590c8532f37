#pragma once

#include <string>

#include "runtime/durability/persisted_session.hpp"
#include "runtime/ops/backend_error.hpp"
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
// log beside the path. They never change the session. Errors (CannotSave): "failed to
// serialize session as JSON", "failed to write JSON session file", "failed to encode
// property value", "failed to serialize session as binary", "failed to write binary
// session file", "failed to clear session log file".
Status save_session_json_file(const RuntimeSession& session, const std::string& path);
Status save_session_binary_file(const RuntimeSession& session, const std::string& path);
Status save_session_snapshot(const RuntimeSession& session, SessionFormat format, const std::string& path);

// Loads read the file (the backup copy instead only when the file was read but does not
// parse), build the state on a working copy, replay the durable append log beside the
// path onto it, and only then put it in place of the session's state: a failed load
// leaves the session exactly as it was. Errors (CannotLoad): "failed to read JSON
// session file" (also for text that is not UTF-8), "failed to deserialize JSON session
// file" (file and backup both unusable), "failed to read binary session file", "failed
// to deserialize binary session file", "failed to decode property value", and the
// errors of the log replay.
Status load_session_json_file(RuntimeSession& session, const std::string& path);
Status load_session_binary_file(RuntimeSession& session, const std::string& path);
Status load_session_snapshot(RuntimeSession& session, SessionFormat format, const std::string& path);

// The backup loads, given the path of the session file (not of its backup). The log
// replayed is the one beside the session file.
Status load_session_json_backup(RuntimeSession& session, const std::string& path);
Status load_session_binary_backup(RuntimeSession& session, const std::string& path);

}  // namespace kiv
