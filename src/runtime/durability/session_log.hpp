#pragma once

#include <string>

#include "backend/persisted/data_path.hpp"
#include "base/value/backend_error.hpp"

namespace kiv {

// Deletes the durable append log beside a data path, then flushes the folder. A missing
// log is no error and leaves the folder alone. Failure is `CannotSave` "failed to clear
// session log file".
Status clear_session_log(const DataPath& path);

}  // namespace kiv
