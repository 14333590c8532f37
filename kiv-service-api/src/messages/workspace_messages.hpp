/*
 * Wraps runtime requests and replies with the handle of a workspace, and describes how one is
 * opened or created. An open or create reply brings a WorkspaceHandle, which a later
 * WorkspaceRuntimeRequest carries along with one operation; WorkspaceRuntimeResponse returns the
 * result. Message members are optional, so their absence is visible after decoding, and neither
 * the structs nor the codec demand that they are set.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "messages/request_messages.hpp"
#include "messages/response_messages.hpp"
#include "messages/value_messages.hpp"
#include "wire/message_fields.hpp"

// The envelopes of the three calls of the workspace service.
namespace kiv::service {

// How a workspace is stored.
enum class WorkspaceFormat : std::int32_t {
  // Being zero, JSON is the default and is left out when written; on the wire, choosing it looks
  // the same as choosing nothing.
  WORKSPACE_FORMAT_JSON = 0,
  WORKSPACE_FORMAT_BINARY = 1,
};

// The handle under which the service addresses an open workspace; opaque to the client, and
// the empty text is a valid handle.
struct WorkspaceHandle {
  static constexpr std::string_view kName = "WorkspaceHandle";

  // Left out when empty, yet a set handle is still written around it: as field 1 it takes two
  // bytes, the key and a length of 0.
  std::string id;

  static constexpr auto field_table() { return std::tuple{field(1, "id", &WorkspaceHandle::id)}; }
  friend bool operator==(const WorkspaceHandle&, const WorkspaceHandle&) = default;
};

// The reference that names a workspace.
struct WorkspaceRef {
  static constexpr std::string_view kName = "WorkspaceRef";

  std::string id;

  static constexpr auto field_table() { return std::tuple{field(1, "id", &WorkspaceRef::id)}; }
  friend bool operator==(const WorkspaceRef&, const WorkspaceRef&) = default;
};

// Field 1 of the open request; the client never sets it.
struct WorkspaceScope {
  static constexpr std::string_view kName = "WorkspaceScope";

  std::string name;
  std::string value;

  static constexpr auto field_table() {
    return std::tuple{field(1, "name", &WorkspaceScope::name), field(2, "value", &WorkspaceScope::value)};
  }
  friend bool operator==(const WorkspaceScope&, const WorkspaceScope&) = default;
};

// The numbers differ from those of WorkspaceCreateRequest: format is 2 and workspace 3 here, the
// reverse there. Do not copy rows between the tables.
struct WorkspaceOpenRequest {
  static constexpr std::string_view kName = "WorkspaceOpenRequest";

  std::optional<WorkspaceScope> scope;
  WorkspaceFormat format{};
  std::optional<WorkspaceRef> workspace;

  static constexpr auto field_table() {
    return std::tuple{field(1, "scope", &WorkspaceOpenRequest::scope),
                      field(2, "format", &WorkspaceOpenRequest::format),
                      field(3, "workspace", &WorkspaceOpenRequest::workspace)};
  }
  friend bool operator==(const WorkspaceOpenRequest&, const WorkspaceOpenRequest&) = default;
};

struct WorkspaceCreateRequest {
  static constexpr std::string_view kName = "WorkspaceCreateRequest";

  // Must be set to ID_TYPE_INT64 to appear on the wire, as the UNSPECIFIED default is not written.
  IdType id_type{};
  std::optional<WorkspaceRef> workspace;
  WorkspaceFormat format{};

  static constexpr auto field_table() {
    return std::tuple{field(1, "id_type", &WorkspaceCreateRequest::id_type),
                      field(2, "workspace", &WorkspaceCreateRequest::workspace),
                      field(3, "format", &WorkspaceCreateRequest::format)};
  }
  friend bool operator==(const WorkspaceCreateRequest&, const WorkspaceCreateRequest&) = default;
};

struct WorkspaceRuntimeRequest {
  static constexpr std::string_view kName = "WorkspaceRuntimeRequest";

  // Presence decides whether field 1 is written, not the text inside. Set the optional even for an
  // empty id, or the request goes out without a handle.
  std::optional<WorkspaceHandle> handle;
  // A set request that holds no case is still written, as a message of length zero.
  std::optional<RuntimeRequest> request;

  static constexpr auto field_table() {
    return std::tuple{field(1, "handle", &WorkspaceRuntimeRequest::handle),
                      field(2, "request", &WorkspaceRuntimeRequest::request)};
  }
  friend bool operator==(const WorkspaceRuntimeRequest&, const WorkspaceRuntimeRequest&) = default;
};

// Check both members before use: a reply with an empty body decodes without error and leaves them
// unset.
struct WorkspaceOpenResponse {
  static constexpr std::string_view kName = "WorkspaceOpenResponse";

  std::optional<WorkspaceHandle> handle;
  std::optional<WorkspaceRef> workspace;

  static constexpr auto field_table() {
    return std::tuple{field(1, "handle", &WorkspaceOpenResponse::handle),
                      field(2, "workspace", &WorkspaceOpenResponse::workspace)};
  }
  friend bool operator==(const WorkspaceOpenResponse&, const WorkspaceOpenResponse&) = default;
};

// Has the same layout as WorkspaceOpenResponse, so decoding one as the other would succeed
// unnoticed.
struct WorkspaceCreateResponse {
  static constexpr std::string_view kName = "WorkspaceCreateResponse";

  std::optional<WorkspaceHandle> handle;
  std::optional<WorkspaceRef> workspace;

  static constexpr auto field_table() {
    return std::tuple{field(1, "handle", &WorkspaceCreateResponse::handle),
                      field(2, "workspace", &WorkspaceCreateResponse::workspace)};
  }
  friend bool operator==(const WorkspaceCreateResponse&, const WorkspaceCreateResponse&) = default;
};

struct WorkspaceRuntimeResponse {
  static constexpr std::string_view kName = "WorkspaceRuntimeResponse";

  std::optional<WorkspaceHandle> handle;
  // Needs two checks: that the optional is set, and that the variant inside is not kNone.
  std::optional<RuntimeResponse> response;
  // A list apart from the durability inside a single response; decoding fills each from its own
  // field and does not reconcile them.
  std::vector<DurableOperation> durable_operations;

  static constexpr auto field_table() {
    return std::tuple{field(1, "handle", &WorkspaceRuntimeResponse::handle),
                      field(2, "response", &WorkspaceRuntimeResponse::response),
                      field(3, "durable_operations", &WorkspaceRuntimeResponse::durable_operations)};
  }
  friend bool operator==(const WorkspaceRuntimeResponse&, const WorkspaceRuntimeResponse&) = default;
};

}  // namespace kiv::service
