#pragma once

#include <string>

#include "backend/persisted/data_path.hpp"
#include "base/value/backend_error.hpp"
#include "runtime/session/runtime_session.hpp"

namespace kiv {

// Applies the durable append log beside a data path to the session, all records or
// none: the records are applied in file order to a copy of the store and catalog, which
// replaces the session's only when every record applied. A missing, empty or blank log
// is success and leaves the session (and the store's lock) alone. Errors: the log
// reader's CannotLoad errors unchanged, or CannotLoad "failed to apply session log file"
// when a record fails; the log file itself is never changed.
Status apply_session_log(RuntimeSession& session, const DataPath& data_path);

}  // namespace kiv
