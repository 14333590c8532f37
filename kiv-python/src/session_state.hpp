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
};

// Appends the durable record of a mutation to the autocommit log; without autocommit
// the record is dropped.
kiv::Status autocommit_append(const SessionState& state, kiv::DurableOperation record);

}  // namespace kivpy
