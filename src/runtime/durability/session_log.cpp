#include "runtime/durability/session_log.hpp"

#include <cerrno>
#include <unistd.h>

#include "backend/persisted/durable_file.hpp"

namespace kiv {

Status clear_session_log(const std::string& path) {
  const std::string log = sibling_log_path(path);
  if (::unlink(log.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return fail(BackendError::cannot_save("failed to clear session log file"));
  }
  if (!sync_parent_dir(path)) return fail(BackendError::cannot_save("failed to clear session log file"));
  return {};
}

}  // namespace kiv
