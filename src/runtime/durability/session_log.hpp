#pragma once

#include <string>

#include "base/value/backend_error.hpp"

namespace kiv {

// Deletes the durable append log beside a data path, then flushes the directory. A
// missing log is no error and leaves the directory alone. Failure is `CannotSave`
// "failed to clear session log file".
Status clear_session_log(const std::string& path);

}  // namespace kiv
