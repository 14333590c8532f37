#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "messages/workspace_messages.hpp"
#include "wire/decode_error.hpp"

// The wire forms that the calls of the workspace service exchange: the three requests are only
// written, the three replies only read. Writing cannot fail; a reply that does not decode gives
// a DecodeError with its path.
namespace kiv::service {

std::size_t encoded_length(const WorkspaceOpenRequest& request);
std::size_t encoded_length(const WorkspaceCreateRequest& request);
std::size_t encoded_length(const WorkspaceRuntimeRequest& request);

std::string encode(const WorkspaceOpenRequest& request);
std::string encode(const WorkspaceCreateRequest& request);
std::string encode(const WorkspaceRuntimeRequest& request);

wire::DecodeResult<WorkspaceOpenResponse> decode_workspace_open_response(std::string_view bytes);
wire::DecodeResult<WorkspaceCreateResponse> decode_workspace_create_response(std::string_view bytes);
wire::DecodeResult<WorkspaceRuntimeResponse> decode_workspace_runtime_response(std::string_view bytes);

}  // namespace kiv::service
