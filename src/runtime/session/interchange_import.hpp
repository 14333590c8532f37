#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/inmemory/graph_store.hpp"
#include "backend/persisted/data_path.hpp"
#include "backend/persisted/interchange_document.hpp"
#include "base/value/backend_error.hpp"
#include "runtime/catalog/session_model_catalog.hpp"
#include "runtime/session/runtime_session.hpp"

namespace kiv {

// The catalog and store that an interchange document describes, not yet installed.
struct ImportedSession {
  SessionModelCatalog catalog;
  GraphStore store;
};

// True when the catalog has no model or link and the store no node or relationship; the
// counters are not looked at.
bool session_is_empty(const RuntimeSession& session);

// Success when the session may be imported into: it is empty. Otherwise the Constraint
// error "session.import requires an empty session".
Status check_import_target(const RuntimeSession& session);

// The document's fields as model fields, in document order. A type text is read with
// the field-type rules (trimmed, any ASCII case); the first one that names no type fails
// with "unsupported import field type '<type>'", quoted as written.
Result<std::vector<RuntimeField>> parse_import_field_type(std::vector<InterchangeField> fields);

// The property checks of one imported node ("node") or edge ("edge"): every key names a
// field of the model; every required field is present; every present value suits its
// field's type (Int: an integer in the signed 64-bit range; Float: any number; String: a
// string; Bool: a boolean; null, arrays and objects suit none).
Status validate_imported_props(std::string_view kind, std::string_view model, const std::vector<RuntimeField>& fields,
                               const Props& props);

// Checks the whole document in order (format, version, kind, identity, node models,
// links, nodes, edges) and builds the catalog and store it describes; the counters go
// just above the largest imported ids. An id with no successor (the largest signed
// 64-bit value) is refused, so the counters never overflow. Every failure is a
// constraint violation; nothing partial is returned. Touches no session.
Result<ImportedSession> build_session_from_interchange(InterchangeDocument document);

// Fills an empty session from the interchange document in the data file of a resolved
// path: refuses a session that is not empty before the file is read, then reads, parses,
// checks and builds, and installs store and catalog only when all of that succeeded. A
// failure leaves the session as it was.
Status import_session_json_file(RuntimeSession& session, const DataPath& path);

}  // namespace kiv
