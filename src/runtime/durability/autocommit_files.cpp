#include "runtime/durability/autocommit_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "backend/persisted/durable_file.hpp"
#include "runtime/durability/durable_log.hpp"

namespace kiv {

Result<AutocommitFiles> AutocommitFiles::open(RuntimeSession& session, std::string path, SessionFormat format) {
  auto resolved = resolve_data_file(path);
  if (!resolved) {
    // A missing folder fails as the first write of the data file would; a folder that
    // cannot be opened otherwise fails as reading an existing data file would.
    if (resolved.error() == std::errc::no_such_file_or_directory) return fail(unwritable_session_file(format));
    return fail(unreadable_session_file(format));
  }
  auto hold = take_writer_hold(*resolved, path);
  if (!hold) return fail(std::move(hold.error()));
  AutocommitFiles files(std::move(path), format, std::move(*resolved), std::move(*hold));
  bool wrote = false;
  if (auto together = files.bring_together(session, wrote); !together) {
    files.hold_.hand_back(wrote);
    return fail(std::move(together.error()));
  }
  files.hold_.settle();
  return files;
}

Status AutocommitFiles::check_writing() {
  if (auto writer = check_writer(); !writer) return writer;
  if (hold_.take_files_changed()) in_step_ = false;
  return {};
}

Result<OperationHold> AutocommitFiles::hold_own_files() const {
  return hold_for_operation(data_path_, path_, PathAccess::Write, &hold_);
}

Status AutocommitFiles::bring_together(RuntimeSession& session, bool& wrote) {
  // The hold is taken before the data file is looked for: another process's save under
  // way ends first, and the file it made is the one loaded.
  auto held = hold_own_files();
  if (!held) return fail(std::move(held.error()));
  const DataPath& at = data_path_;
  struct stat info {};
  // Only a data file that does not exist is new; anything else that cannot be inspected
  // or read fails in the load, before any file is written.
  const bool missing = ::fstatat(at.folder.fd(), at.file.c_str(), &info, 0) != 0 && errno == ENOENT;
  if (missing) {
    // A save, which makes every refusal of its own before it writes anything, and whose
    // writes tidy the stale temporary files of both files as they go.
    wrote = true;
    return save_session_files(session, format_, at, false);
  }
  // Every refusal comes before anything is read, written or removed. The files are loaded
  // and then written by the session's steps: names that do not fit the folder get the
  // write error, and files that are no regular files the load's errors (a FIFO would block
  // the open for good).
  if (!data_path_names_fit(at)) return fail(unwritable_session_file(format_));
  if (const auto in_the_way = non_file_among(at)) {
    if (*in_the_way == SessionFile::Log)
      return fail(BackendError::cannot_load("failed to read durable append log file"));
    return fail(unreadable_session_file(format_));
  }
  // A write killed between making its temporary file and renaming it left the file
  // behind; autocommit writes append to the log, so the next open tidies it. Tidying is
  // no part of the open's outcome.
  (void)remove_stale_temps(at.folder, at.file);
  (void)remove_stale_temps(at.folder, at.backup());
  bool from_backup = false;
  auto read = read_session_files(format_, at, &from_backup);
  if (!read) return fail(std::move(read.error()));
  install_session_state(session, std::move(*read));
  if (!from_backup) return {};
  // The data file does not parse in this session's format (it may be of the other one)
  // and its backup, which may be another path's file, stood in for it with the data file's
  // log replayed: the files are written whole at once, so that no change of this session
  // is ever logged beside a data file it was not made against. In step: the new data file
  // with the old log still beside it opens to what the session holds.
  wrote = true;
  return save_session_files(session, format_, at, true);
}

Status AutocommitFiles::snapshot(const RuntimeSession& session, bool* replaced) {
  auto held = hold_own_files();
  if (!held) return fail(std::move(held.error()));
  Status saved = save_session_files(session, format_, data_path_, false, replaced);
  in_step_ = saved.has_value();
  return saved;
}

Status AutocommitFiles::record(const RuntimeSession& session, const WriterHold::Step& /*step*/,
                               const DurableOperation& op) {
  // The step begun before the change keeps a newer session of the process from taking the
  // path over: the files it reads hold this change or not, never a part of it.
  if (hold_.take_files_changed()) in_step_ = false;
  if (!in_step_) return snapshot(session);
  if (auto appended = append_durable_operation(data_path_, path_, op); !appended) {
    in_step_ = false;
    return appended;
  }
  return {};
}

Status AutocommitFiles::install(RuntimeSession& session, RuntimeSession state) {
  if (auto writer = check_writing(); !writer) return writer;
  bool replaced = false;
  Status saved = snapshot(state, &replaced);
  if (saved || replaced) install_session_state(session, std::move(state));
  return saved;
}

Status AutocommitFiles::save(const RuntimeSession& session, SessionFormat format, const std::string& path) {
  auto held = hold_path(path, PathAccess::Write, &hold_, unwritable_session_file(format));
  if (!held) return fail(std::move(held.error()));
  // Only the writer's save to its own path knows the files; any other is a plain save (a
  // session inherited through fork is not the writer: it folds the log first).
  if (!hold_.holds(held->files) || !check_writing()) return save_session_files(session, format, held->files, false);
  // The own files are written where they were opened, whatever folder the path names now.
  if (format != format_) {
    // Out of step whatever the outcome: a save that failed after replacing the data file
    // leaves a file in the other format there too.
    in_step_ = false;
    return save_session_files(session, format, data_path_, false);
  }
  Status saved = save_session_files(session, format, data_path_, in_step_);
  if (saved) in_step_ = true;
  return saved;
}

}  // namespace kiv
