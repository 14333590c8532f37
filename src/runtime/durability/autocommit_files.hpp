#pragma once

#include <string>

#include "backend/persisted/data_path.hpp"
#include "base/value/backend_error.hpp"
#include "runtime/catalog/durable_operation.hpp"
#include "runtime/durability/path_hold.hpp"
#include "runtime/durability/session_files.hpp"
#include "runtime/session/runtime_session.hpp"

namespace kiv {

// The files of a session with autocommit: its data file, the backup beside it and the
// durable append log that holds every change since the data file was written. The data
// path is resolved once, when the files are opened, a data file that is a symbolic link
// followed to the file it names: that file's folder stays open and every later step is
// done there, so the link stays a link, and a change of the working directory or a
// re-pointed link never moves the session's writes. The session holds the path's writer
// hold for its whole life (a newer session of the process may take it over; this one
// then writes nothing more), and knows whether the files are in step with its state
// (every change reached the log). Every step that decides about the files (whether the
// data file exists, whether the log is in step) runs under the path's operation hold.
// Move-only.
class AutocommitFiles {
 public:
  // Resolves the path and takes its writer hold, then, under the operation hold, brings
  // the session and the files together: a data file that does not exist is written for
  // the session's (empty) state, with any stale log removed first (the save's refusals
  // come first); anything else at the path is loaded, its log replayed, and a failure to
  // read it is the load's error, with nothing written or deleted. Before an existing data
  // file is read or anything removed, a name of the path's files that does not fit its
  // folder is refused with the write error, and a data file or backup that is no regular
  // file with the load's read error ("failed to read JSON session file"), such a log with
  // "failed to read durable append log file"; then the stale temporary files of the data
  // file and its backup are removed. A data file that does not parse, whose backup was
  // loaded in its place, is written whole at once in the session's format (its log
  // removed), so that no change is logged beside a file it was not made against. Errors:
  // the holds', the save's or the load's, unchanged (a missing folder fails as the save of
  // the data file does, another that cannot be opened as the load).
  static Result<AutocommitFiles> open(RuntimeSession& session, std::string path, SessionFormat format);

  const std::string& path() const { return path_; }
  SessionFormat format() const { return format_; }
  // The writer hold, to name this session as a writer to the operations of other files.
  const WriterHold& hold() const { return hold_; }

  // Success while this session may change its files: it is the path's writer. Otherwise
  // the hold's in-use error ("another session" once a newer session of this process took
  // the path over, "another process" in a forked child).
  Status check_writer() const { return hold_.check_writer(path_); }

  // Begins one change of the session (a write, a definition, a batch): the writer's check
  // and, until the step goes, the certainty that no newer session of the process takes the
  // path over. The change is applied in memory and its records reach the log under the
  // step, so a change is refused before it touches memory or reaches both memory and the
  // files. Errors: WriterHold::begin_step's.
  Result<WriterHold::Step> begin_change() const { return hold_.begin_step(path_); }

  // After a change applied in memory under `step` (begin_change): appends its record to
  // the log. When the files are out of step (an earlier append or save failed), the whole
  // session is saved instead (the log folded into the data file first, then the data file
  // replaced), and a failure of that is returned too. Errors: append_durable_operation's
  // or the save's.
  Status record(const RuntimeSession& session, const WriterHold::Step& step, const DurableOperation& op);

  // Puts a state that a load or an import read in place of the session's, the files
  // first: `state` is written as the data file (the old log folded into the old data
  // file first). A failure before the data file is replaced leaves the session and the
  // files as they were; one after it (its backup, say) still puts the state in place, so
  // that the session holds what its path opens to, and leaves the files out of step, so
  // that the next change writes them whole. Either failure is returned.
  Status install(RuntimeSession& session, RuntimeSession state);

  // An explicit save of the session to a path, resolved and held at this call. To this
  // session's own data path (under any of its names), the files are written where they
  // were opened: in its own format while in step, the data file is replaced and the log
  // removed after; in the other format they are left out of step, also when the save
  // fails, so the next change writes them in the own format. Any other path gets a plain
  // save. The hold refuses the own path once this session is no longer its writer, and
  // its backup and log always. Errors: the hold's or the save's.
  Status save(const RuntimeSession& session, SessionFormat format, const std::string& path);

  bool in_step() const { return in_step_; }

 private:
  AutocommitFiles(std::string path, SessionFormat format, DataPath data_path, WriterHold hold)
      : path_(std::move(path)), format_(format), data_path_(std::move(data_path)), hold_(std::move(hold)) {}
  Result<OperationHold> hold_own_files() const;
  // check_writer() before this session writes its files; a path handed back to it by a
  // newer session whose open failed after it may have changed the files leaves them out
  // of step, so that they are written whole.
  Status check_writing();
  // `wrote`: set when it went on to write the files (a data file that did not exist).
  Status bring_together(RuntimeSession& session, bool& wrote);
  Status snapshot(const RuntimeSession& session, bool* replaced = nullptr);

  std::string path_;  // as given, for messages
  SessionFormat format_;
  DataPath data_path_;  // links followed
  WriterHold hold_;
  bool in_step_ = true;
};

}  // namespace kiv
