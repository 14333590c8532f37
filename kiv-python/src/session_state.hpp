#pragma once

#include <optional>
#include <string>

#include "base/value/backend_error.hpp"
#include "runtime/catalog/durable_operation.hpp"
#include "runtime/durability/autocommit_files.hpp"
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
  // With autocommit: the data file, its log and the data path's lock, held for the
  // session's whole life, with whether the files are in step with the runtime.
  std::optional<kiv::AutocommitFiles> files;
};

// Brings a new autocommit session and its data file together (AutocommitFiles::open):
// the data path's lock is taken, then a missing data file is written for the empty
// session, and an existing one loaded with its log replayed. Without autocommit nothing
// happens.
kiv::Status open_autocommit_files(SessionState& state);

// An explicit save of the session to a path in a format: through the autocommit files
// when there are some (a save to the own data path keeps them in step), else
// save_session_snapshot.
kiv::Status save_session_file(SessionState& state, kiv::SessionFormat format, const std::string& path);

// One change of a Session (a write, a definition, a batch), from the check that it may
// change until its records are logged. With autocommit it holds the writer's step
// (AutocommitFiles::begin_change): the session is its data path's writer (not taken over
// by a newer session of the process, not inherited through fork), and no takeover comes
// until the change is in memory and in the log, so that a refused change is refused
// before it is applied. Without autocommit it holds nothing.
class AutocommitChange {
 public:
  AutocommitChange() = default;
  explicit AutocommitChange(kiv::WriterHold::Step step) : step_(std::move(step)) {}
  const kiv::WriterHold::Step* step() const { return step_ ? &*step_ : nullptr; }

 private:
  std::optional<kiv::WriterHold::Step> step_;
};

// Begins a change. Failure: Backend "autocommit failed for '<path>': <inner display
// text>", the inner error the writer hold's.
kiv::Result<AutocommitChange> begin_autocommit_change(const SessionState& state);

// Appends the durable record of a mutation applied under `change` to the autocommit log;
// without autocommit the record is dropped. After an earlier failure the whole session is
// saved instead. Failure as for begin_autocommit_change.
kiv::Status autocommit_append(SessionState& state, const AutocommitChange& change, kiv::DurableOperation record);

// Puts a state that a load or an import read in place of the session's. With autocommit
// the state is first written as the data file (its old log folded in first)
// (AutocommitFiles::install): a failure before the data file was replaced leaves the
// session exactly as it was, one after it leaves the session holding the state its path
// now opens to. Failure as for autocommit_append.
kiv::Status install_read_state(SessionState& state, kiv::RuntimeSession read);

// The writer hold of the session's own files, if it has some: a save or an export of
// the session may write its own data path's siblings.
const kiv::WriterHold* own_writer_hold(const SessionState& state);

}  // namespace kivpy
