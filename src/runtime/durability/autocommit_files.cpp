#include "runtime/durability/autocommit_files.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "runtime/durability/durable_log.hpp"

namespace kiv {

Result<AutocommitFiles> AutocommitFiles::open(RuntimeSession& session, std::string path, SessionFormat format) {
  auto lock = lock_data_path(path);
  if (!lock) return fail(std::move(lock.error()));
  AutocommitFiles files(std::move(path), format, std::move(*lock));
  struct stat info {};
  // Only a path that does not exist is new; anything else that cannot be inspected or
  // read fails in the load, before any file is written.
  const bool missing = ::stat(files.path_.c_str(), &info) != 0 && errno == ENOENT;
  Status opened = missing ? save_session_snapshot(session, format, files.path_)
                          : load_session_snapshot(session, format, files.path_);
  if (!opened) return fail(std::move(opened.error()));
  return files;
}

Status AutocommitFiles::snapshot(const RuntimeSession& session) {
  Status saved = save_session_snapshot(session, format_, path_);
  in_step_ = saved.has_value();
  return saved;
}

Status AutocommitFiles::record(const RuntimeSession& session, const DurableOperation& op) {
  // A session copied into a forked child appends nothing: the log is its parent's. (The
  // saves take the lock anew and are refused there as well.)
  if (auto here = lock_.check_held_here(path_); !here) return here;
  if (!in_step_) return snapshot(session);
  if (auto appended = append_durable_operation(path_, op); !appended) {
    in_step_ = false;
    return appended;
  }
  return {};
}

Status AutocommitFiles::rewrite(const RuntimeSession& session) { return snapshot(session); }

Status AutocommitFiles::save(const RuntimeSession& session, SessionFormat format, const std::string& path) {
  if (data_path_key(path) != lock_.key()) return save_session_snapshot(session, format, path);
  if (format != format_) {
    // Out of step whatever the outcome: a save that failed after replacing the data file
    // leaves a file in the other format there too.
    in_step_ = false;
    return save_session_snapshot(session, format, path);
  }
  Status saved = in_step_ ? save_session_snapshot_in_step(session, format, path)
                          : save_session_snapshot(session, format, path);
  if (saved) in_step_ = true;
  return saved;
}

}  // namespace kiv
