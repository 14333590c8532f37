#pragma once

#include <string>

#include "base/value/backend_error.hpp"
#include "runtime/catalog/durable_operation.hpp"
#include "runtime/durability/data_path_lock.hpp"
#include "runtime/durability/session_files.hpp"
#include "runtime/session/runtime_session.hpp"

namespace kiv {

// The files of a session with autocommit: its data file, the backup beside it and the
// durable append log that holds every change since the data file was written. The
// session holds its data path's lock for its whole life, so that no other process writes
// these files meanwhile, and knows whether the files are in step with its state (every
// change reached the log). Move-only.
class AutocommitFiles {
 public:
  // Takes the data path's lock, then brings the session and the files together: a data
  // file that does not exist is written for the session's (empty) state, with any stale
  // log removed first; anything else at the path is loaded, its log replayed, and a
  // failure to read it is the load's error, with nothing written or deleted. Errors: the
  // lock's, the save's or the load's, unchanged.
  static Result<AutocommitFiles> open(RuntimeSession& session, std::string path, SessionFormat format);

  const std::string& path() const { return path_; }
  SessionFormat format() const { return format_; }
  const DataPathLock& lock() const { return lock_; }

  // After a change applied in memory: appends its record to the log. When the files
  // are out of step (an earlier append or save failed), the whole session is saved
  // instead (the log folded into the data file first, then the data file replaced), and
  // a failure of that is returned too. In a forked child, which holds no lock, nothing is
  // written. Errors: append_durable_operation's, the save's, or the lock's (in a child).
  Status record(const RuntimeSession& session, const DurableOperation& op);

  // After a load or an import replaced the session's state: writes the whole session as
  // the data file, the old log folded into the old data file first. On failure the files
  // keep the state they held and are out of step with the session.
  Status rewrite(const RuntimeSession& session);

  // An explicit save of the session to a path. To this session's own data path in its
  // own format, while in step, the data file is replaced and the log removed after; any
  // other save is save_session_snapshot. A save to the own path in the other format
  // leaves the files out of step, also when it fails, so the next change writes them in
  // the own format.
  Status save(const RuntimeSession& session, SessionFormat format, const std::string& path);

  bool in_step() const { return in_step_; }

 private:
  AutocommitFiles(std::string path, SessionFormat format, DataPathLock lock)
      : path_(std::move(path)), format_(format), lock_(std::move(lock)) {}
  Status snapshot(const RuntimeSession& session);

  std::string path_;
  SessionFormat format_;
  DataPathLock lock_;
  bool in_step_ = true;
};

}  // namespace kiv
