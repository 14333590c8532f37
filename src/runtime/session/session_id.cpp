/*
 * Turns id text into a signed 64-bit integer; the Uuid id type is refused before the text is
 * looked at, and unreadable text fails under the caller's label.
 */
#include "runtime/session/session_id.hpp"

#include <string>

#include "base/value/text_grammar.hpp"

namespace kiv {

Result<std::int64_t> parse_session_id(IdType id_type, std::string_view text, std::string_view label) {
  if (id_type == IdType::Uuid)
    return fail(BackendError::unsupported("uuid runtime session ids are not supported by this backend yet"));
  if (auto id = parse_i64_text(trim_white_space(text))) return *id;
  return fail(BackendError::constraint(std::string(label) + " must be an int id"));
}

}  // namespace kiv
