#pragma once

#include <cstdint>
#include <string_view>

#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"

namespace kiv {

// Reads an id given as text: trimmed of Unicode white space, then a signed 64-bit decimal
// integer. `label` names the id in the message ("node id", "from node", ...).
Result<std::int64_t> parse_session_id(IdType id_type, std::string_view text, std::string_view label);

}  // namespace kiv
