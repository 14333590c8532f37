#pragma once

#include <string>

#include "runtime/ops/backend_error.hpp"
#include "runtime/session/runtime_session.hpp"

namespace kiv {

// Applies the durable append log beside a data path to the session, all records or
// none. No log beside the path is success and leaves the session as it is.
Status apply_session_log(RuntimeSession& session, const std::string& data_path);

}  // namespace kiv
