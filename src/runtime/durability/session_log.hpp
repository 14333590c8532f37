#pragma once

#include <string>

#include "backend/persisted/data_path.hpp"
#include "base/value/backend_error.hpp"

namespace kiv {

// Deletes the durable append log beside a data path, then flushes the folder. A missing
// log is no error and leaves the folder alone. Failure is `CannotSave` "failed to clear
// session log file". The path form resolves the data path at this call.
Status clear_session_log(const DataPath& path);
Status clear_session_log(const std::string& path);

}  // namespace kiv
