#pragma once

#include <string>

#include "backend/persisted/data_path.hpp"
#include "base/value/backend_error.hpp"
#include "runtime/catalog/durable_operation.hpp"
#include "runtime/durability/data_path_lock.hpp"
#include "runtime/durability/session_files.hpp"
#include "runtime/session/runtime_session.hpp"

namespace kiv {

// The files of a session with autocommit: its data file, the backup beside it and the
// durable append log that holds every change since the data file was written. The data
// path is resolved once, when the files are opened: its folder stays open and every
// later step is done relative to it, so a change of the working directory or a
// re-pointed symbolic link never moves the session's writes. The session holds the
// path's writer hold for its whole life (a newer session of the process may take it
// over; this one then writes nothing more), and knows whether the files are in step with
// its state (every change reached the log). Move-only.
class AutocommitFiles {
 public:
  // Resolves the path and takes its writer hold, then brings the session and the files
  // together: a data file that does not exist is written for the session's (empty) state,
  // with any stale log removed first; anything else at the path is loaded, its log
  // replayed, and a failure to read it is the load's error, with nothing written or
  // deleted. Errors: the hold's, the save's or the load's, unchanged (a missing folder
  // fails as the save of the data file does, another that cannot be opened as the load).
  static Result<AutocommitFiles> open(RuntimeSession& session, std::string path, SessionFormat format);

  const std::string& path() const { return path_; }
  SessionFormat format() const { return format_; }
  // The writer hold, to name this session as a writer to the operations of other files.
  const WriterHold& hold() const { return hold_; }

  // Success while this session may change its files: it is the path's writer. Otherwise
  // the hold's in-use error ("another session" once a newer session of this process took
  // the path over, "another process" in a forked child), so that a change is refused
  // before it is applied.
  Status check_writer() const { return hold_.check_writer(path_); }

  // After a change applied in memory: appends its record to the log. When the files
  // are out of step (an earlier append or save failed), the whole session is saved
  // instead (the log folded into the data file first, then the data file replaced), and
  // a failure of that is returned too. A session that is not the path's writer writes
  // nothing. Errors: append_durable_operation's, the save's, or check_writer's.
  Status record(const RuntimeSession& session, const DurableOperation& op);

  // Before a load or an import replaces the session's state: writes `state` as the
  // data file, the old log folded into the old data file first. The caller installs the
  // state only when this succeeded. On failure the files keep the state they held (or,
  // where the data file moved on, are marked out of step, so the next change writes the
  // session's whole state).
  Status rewrite(const RuntimeSession& state);

  // An explicit save of the session to a path, resolved at this call. To this session's
  // own data path in its own format, while in step, the data file is replaced and the log
  // removed after; any other save is save_session_snapshot with this session as the
  // writer it may be (a session inherited through fork, or taken over, is not: it
  // folds the log first or is refused). A save to the own path in the other format
  // leaves the files out of step, also when it fails, so the next change writes them in
  // the own format.
  Status save(const RuntimeSession& session, SessionFormat format, const std::string& path);

  bool in_step() const { return in_step_; }

 private:
  AutocommitFiles(std::string path, SessionFormat format, DataPath data_path, WriterHold hold)
      : path_(std::move(path)), format_(format), data_path_(std::move(data_path)), hold_(std::move(hold)) {}
  Status snapshot(const RuntimeSession& session);

  std::string path_;  // as given, for messages
  SessionFormat format_;
  DataPath data_path_;
  WriterHold hold_;
  bool in_step_ = true;
};

}  // namespace kiv
