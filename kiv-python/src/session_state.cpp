/*
 * Routes a session's changes, loads and saves through its autocommit files when these are open,
 * and otherwise works on the runtime alone. A change starts with begin_autocommit_change, is
 * applied to the runtime by the caller, and ends with autocommit_append, which needs the same
 * AutocommitChange still alive.
 */
#include "session_state.hpp"

#include "runtime/durability/session_files.hpp"

namespace kivpy {
namespace {

kiv::SessionFormat file_format(const AutocommitConfig& config) {
  return config.format == AutocommitFormat::Json ? kiv::SessionFormat::Json : kiv::SessionFormat::Binary;
}

std::unexpected<kiv::BackendError> autocommit_failure(const AutocommitConfig& config, const kiv::BackendError& inner) {
  return kiv::fail(kiv::BackendError::backend("autocommit failed for '" + config.path + "': " + inner.display()));
}

}  // namespace

kiv::Status open_autocommit_files(SessionState& state) {
  if (!state.autocommit) return {};
  const AutocommitConfig& config = *state.autocommit;
  auto files = kiv::AutocommitFiles::open(state.runtime, config.path, file_format(config));
  // An open error goes out as it is, without the prefix that autocommit_failure adds, and leaves
  // files empty.
  if (!files) return kiv::fail(std::move(files.error()));
  state.files.emplace(std::move(*files));
  return {};
}

kiv::Result<AutocommitChange> begin_autocommit_change(const SessionState& state) {
  if (!state.autocommit || !state.files) return AutocommitChange();
  auto step = state.files->begin_change();
  if (!step) return autocommit_failure(*state.autocommit, step.error());
  return AutocommitChange(std::move(*step));
}

kiv::Status autocommit_append(SessionState& state, const AutocommitChange& change, kiv::DurableOperation record) {
  // A change without a step, such as one begun before the files were opened, drops its record and
  // still succeeds.
  if (!state.autocommit || !state.files || change.step() == nullptr) return {};
  if (auto recorded = state.files->record(state.runtime, *change.step(), record); !recorded)
    return autocommit_failure(*state.autocommit, recorded.error());
  return {};
}

kiv::Status install_read_state(SessionState& state, kiv::RuntimeSession read) {
  if (state.autocommit && state.files) {
    if (auto installed = state.files->install(state.runtime, std::move(read)); !installed)
      return autocommit_failure(*state.autocommit, installed.error());
    return {};
  }
  kiv::install_session_state(state.runtime, std::move(read));
  return {};
}

const kiv::WriterHold* own_writer_hold(const SessionState& state) {
  // Borrowed from state.files, so the caller must not keep it beyond the life of those files.
  return state.files ? &state.files->hold() : nullptr;
}

kiv::Status save_session_file(SessionState& state, kiv::SessionFormat format, const std::string& path) {
  // Save errors, too, are returned without the autocommit prefix.
  if (state.files) return state.files->save(state.runtime, format, path);
  return kiv::save_session_snapshot(state.runtime, format, path);
}

}  // namespace kivpy
