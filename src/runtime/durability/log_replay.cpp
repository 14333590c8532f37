#include "runtime/durability/log_replay.hpp"

#include <cerrno>
#include <sys/stat.h>

#include "backend/persisted/durable_file.hpp"

namespace kiv {

Status apply_session_log(RuntimeSession& session, const std::string& data_path) {
  (void)session;
  const std::string log = sibling_log_path(data_path);
  struct stat info {};
  if (::stat(log.c_str(), &info) != 0 && errno == ENOENT) return {};
  // Replaying records is not available yet: a present log is refused, never skipped.
  return fail(BackendError::cannot_load("failed to apply session log file"));
}

}  // namespace kiv
