#include "session_state.hpp"

namespace kivpy {

kiv::Status autocommit_append(const SessionState& state, kiv::DurableOperation record) {
  (void)record;
  if (!state.autocommit) return {};
  // Sessions with autocommit are refused at construction until the durable log exists.
  return kiv::fail(kiv::BackendError::backend("autocommit failed for '" + state.autocommit->path +
                                              "': the durable log is not available"));
}

}  // namespace kivpy
