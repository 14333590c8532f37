/*
 * Binds the generic codec to the six messages exchanged at the top level, so that callers need the
 * declarations and not the templates.
 */
#include "messages/workspace_codec.hpp"

#include "wire/message_codec.hpp"

namespace kiv::service {

// The wire:: prefix is essential: an unqualified call would pick this same overload and recurse
// without end.
std::size_t encoded_length(const WorkspaceOpenRequest& request) { return wire::encoded_length(request); }
std::size_t encoded_length(const WorkspaceCreateRequest& request) { return wire::encoded_length(request); }
std::size_t encoded_length(const WorkspaceRuntimeRequest& request) { return wire::encoded_length(request); }

std::string encode(const WorkspaceOpenRequest& request) { return wire::encode(request); }
std::string encode(const WorkspaceCreateRequest& request) { return wire::encode(request); }
std::string encode(const WorkspaceRuntimeRequest& request) { return wire::encode(request); }

// The type is named explicitly because bytes cannot deduce it. An empty body decodes successfully
// to a message with nothing set.
wire::DecodeResult<WorkspaceOpenResponse> decode_workspace_open_response(std::string_view bytes) {
  return wire::decode<WorkspaceOpenResponse>(bytes);
}

wire::DecodeResult<WorkspaceCreateResponse> decode_workspace_create_response(std::string_view bytes) {
  return wire::decode<WorkspaceCreateResponse>(bytes);
}

wire::DecodeResult<WorkspaceRuntimeResponse> decode_workspace_runtime_response(std::string_view bytes) {
  return wire::decode<WorkspaceRuntimeResponse>(bytes);
}

}  // namespace kiv::service
