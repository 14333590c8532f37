#pragma once

#include <optional>
#include <string>

#include "runtime/durability/durable_operation.hpp"
#include "runtime/ops/backend_error.hpp"
#include "runtime/session/runtime_session.hpp"

namespace kivpy {

enum class AutocommitFormat { Json, Binary };

// The autocommit settings of a Session, present only when autocommit is on.
struct AutocommitConfig {
  std::string path;
  AutocommitFormat format = AutocommitFormat::Json;
};

// What a Session instance owns.
struct SessionState {
  std::optional<AutocommitConfig> autocommit;
  kiv::RuntimeSession runtime = kiv::new_runtime_session();
  // Set when an append or a rewrite failed: the data file and its log no longer hold
  // the session's state, so the next mutation writes a whole snapshot instead of
  // appending to a log with a hole in it.
  bool files_out_of_step = false;
};

// Brings a new autocommit session and its data file together: a data file that does
// not exist is written for the empty session (with its backup, any stale log removed);
// anything else at the path is loaded, its log replayed, and a failure to read it is
// the load's error, with nothing written or deleted. Without autocommit nothing happens.
kiv::Status open_autocommit_files(SessionState& state);

// Appends the durable record of a mutation to the autocommit log; without autocommit
// the record is dropped. After an earlier failure the whole session is saved instead.
// Failure: Backend "autocommit failed for '<path>': <inner display text>".
kiv::Status autocommit_append(SessionState& state, kiv::DurableOperation record);

// Rewrites the data file with the whole session (and removes its log) after a load or
// an import replaced the session's state; without autocommit nothing happens. Failure
// as for autocommit_append.
kiv::Status autocommit_rewrite(SessionState& state);

}  // namespace kivpy
