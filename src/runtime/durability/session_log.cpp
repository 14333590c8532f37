/*
 * Removes the log through the path's folder and succeeds only after that folder is flushed, unless
 * there was no log to remove.
 */
#include "runtime/durability/session_log.hpp"

#include "backend/persisted/durable_file.hpp"

namespace kiv {

Status clear_session_log(const DataPath& path) {
  if (auto removed = remove_file(path.folder, path.log()); !removed) {
    if (removed.error() == std::errc::no_such_file_or_directory) return {};
    return fail(BackendError::cannot_save("failed to clear session log file"));
  }
  // Unflushed, the removal could be undone by a crash, leaving the old log beside the data.
  if (!sync_folder(path.folder)) return fail(BackendError::cannot_save("failed to clear session log file"));
  return {};
}

}  // namespace kiv
