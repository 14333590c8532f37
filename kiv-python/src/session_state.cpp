#include "session_state.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "runtime/durability/durable_log.hpp"
#include "runtime/durability/session_files.hpp"

namespace kivpy {
namespace {

kiv::SessionFormat file_format(const AutocommitConfig& config) {
  return config.format == AutocommitFormat::Json ? kiv::SessionFormat::Json : kiv::SessionFormat::Binary;
}

kiv::Status autocommit_failure(const AutocommitConfig& config, const kiv::BackendError& inner) {
  return kiv::fail(kiv::BackendError::backend("autocommit failed for '" + config.path + "': " + inner.display()));
}

// Saves the whole session as the data file and removes the log; on failure the files
// stay out of step with the session.
kiv::Status write_snapshot(SessionState& state) {
  const AutocommitConfig& config = *state.autocommit;
  if (auto saved = kiv::save_session_snapshot(state.runtime, file_format(config), config.path); !saved) {
    state.files_out_of_step = true;
    return autocommit_failure(config, saved.error());
  }
  state.files_out_of_step = false;
  return {};
}

}  // namespace

kiv::Status open_autocommit_files(SessionState& state) {
  if (!state.autocommit) return {};
  const AutocommitConfig& config = *state.autocommit;
  struct stat info {};
  // Only a path that does not exist is new; anything else that cannot be inspected or
  // read fails in the load, before any file is written.
  if (::stat(config.path.c_str(), &info) != 0 && errno == ENOENT)
    return kiv::save_session_snapshot(state.runtime, file_format(config), config.path);
  return kiv::load_session_snapshot(state.runtime, file_format(config), config.path);
}

kiv::Status autocommit_append(SessionState& state, kiv::DurableOperation record) {
  if (!state.autocommit) return {};
  if (state.files_out_of_step) return write_snapshot(state);
  const AutocommitConfig& config = *state.autocommit;
  if (auto appended = kiv::append_durable_operation(config.path, record); !appended) {
    state.files_out_of_step = true;
    return autocommit_failure(config, appended.error());
  }
  return {};
}

kiv::Status autocommit_rewrite(SessionState& state) {
  if (!state.autocommit) return {};
  return write_snapshot(state);
}

}  // namespace kivpy
