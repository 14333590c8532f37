#include "runtime/durability/autocommit_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "runtime/durability/durable_log.hpp"

namespace kiv {
Result<AutocommitFiles> AutocommitFiles::open(RuntimeSession& session, std::string path, SessionFormat format) {
  auto resolved = resolve_data_path(path);
  if (!resolved) {
    // A missing folder fails as the first write of the data file would; a folder that
    // cannot be opened otherwise fails as reading an existing data file would.
    if (resolved.error() == std::errc::no_such_file_or_directory) return fail(unwritable_session_file(format));
    return fail(unreadable_session_file(format));
  }
  auto hold = take_writer_hold(*resolved, path);
  if (!hold) return fail(std::move(hold.error()));
  AutocommitFiles files(std::move(path), format, std::move(*resolved), std::move(*hold));
  const DataPath& at = files.data_path_;
  struct stat info {};
  // Only a data file that does not exist is new; anything else that cannot be inspected
  // or read fails in the load, before any file is written.
  const bool missing = ::fstatat(at.folder.fd(), at.file.c_str(), &info, 0) != 0 && errno == ENOENT;
  if (missing) {
    if (auto saved = save_session_snapshot(session, format, at, files.path_, &files.hold_); !saved) {
      files.hold_.hand_back();
      return fail(std::move(saved.error()));
    }
  } else {
    auto read = read_session_snapshot(format, at, files.path_);
    if (!read) {
      files.hold_.hand_back();
      return fail(std::move(read.error()));
    }
    install_session_state(session, std::move(*read));
  }
  return files;
}

Status AutocommitFiles::snapshot(const RuntimeSession& session) {
  Status saved = save_session_snapshot(session, format_, data_path_, path_, &hold_);
  in_step_ = saved.has_value();
  return saved;
}

Status AutocommitFiles::record(const RuntimeSession& session, const DurableOperation& op) {
  if (auto writer = check_writer(); !writer) return writer;
  if (!in_step_) return snapshot(session);
  if (auto appended = append_durable_operation(data_path_, path_, op); !appended) {
    in_step_ = false;
    return appended;
  }
  return {};
}

Status AutocommitFiles::rewrite(const RuntimeSession& state) {
  if (auto writer = check_writer(); !writer) return writer;
  return snapshot(state);
}

Status AutocommitFiles::save(const RuntimeSession& session, SessionFormat format, const std::string& path) {
  auto target = resolve_data_path(path);
  if (!target) return fail(unwritable_session_file(format));
  // Only the writer's save to its own path knows the files: any other is a plain save,
  // which the operation's hold refuses where another session or process writes the path.
  if (!hold_.holds(*target) || !hold_.is_writer()) return save_session_snapshot(session, format, *target, path, &hold_);
  if (format != format_) {
    // Out of step whatever the outcome: a save that failed after replacing the data file
    // leaves a file in the other format there too.
    in_step_ = false;
    return save_session_snapshot(session, format, *target, path, &hold_);
  }
  // The own files are written where they were opened, whatever folder the path names now.
  Status saved = in_step_ ? save_session_snapshot_in_step(session, format, data_path_, path, hold_)
                          : save_session_snapshot(session, format, data_path_, path, &hold_);
  if (saved) in_step_ = true;
  return saved;
}

}  // namespace kiv
