/*
 * Turns the failures of the service client into the text a caller sees. ClientError::display
 * starts an empty string and hands it to format_client_error, which visits the variant and appends
 * the text for the alternative it holds. A service status takes the longest path, through
 * render_status, where the message and the metadata pass through append_quoted so that control
 * characters cannot break up the line. The formatters append to the caller's string and do not
 * clear it.
 */
#include "error/client_error.hpp"

#include <array>

#include "base/value/utf8.hpp"

namespace kiv::service {
namespace {

// The position is the gRPC status code, so the order must not change: index 5 is NotFound, index
// 16 Unauthenticated.
constexpr std::array<std::string_view, 17> kCodeNames = {
    "Ok",       "Cancelled",         "Unknown", "InvalidArgument", "DeadlineExceeded", "NotFound",
    "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted", "OutOfRange",
    "Unimplemented", "Internal",     "Unavailable", "DataLoss",     "Unauthenticated"};

void append_hex_escape(std::string& out, char32_t c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[c & 15]);
    c >>= 4;
  } while (c != 0);
  out.append("\\u{").append(digits).append("}");
}

// A text in double quotes: quotes, backslashes and control characters escaped, bytes that
// are not UTF-8 shown as U+FFFD.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  // The header has no increment: pos moves by the decoded length, which must be at least 1 for the
  // loop to end.
  for (std::size_t pos = 0; pos < text.size();) {
    auto [c, length] = decode_utf8(text, pos);
    pos += length;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case 0:
        out.append("\\0");
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
          append_hex_escape(out, c);
        } else {
          append_utf8(out, c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string_view status_code_name(int code) {
  // The sign is tested before the cast, since a negative code would become a huge index.
  return code >= 0 && code < static_cast<int>(kCodeNames.size()) ? kCodeNames[static_cast<std::size_t>(code)]
                                                                  : "Unknown";
}

std::string render_status(const ServiceStatus& status) {
  std::string out = "status: ";
  out.append(status_code_name(status.code)).append(", message: ");
  append_quoted(out, status.message);
  out.append(", details: [");
  for (std::size_t i = 0; i < status.details.size(); ++i) {
    if (i != 0) out.append(", ");
    // The cast keeps bytes above 127 positive: 0xFF prints as 255, where a signed char would give
    // -1.
    out.append(std::to_string(static_cast<unsigned char>(status.details[i])));
  }
  out.append("], metadata: MetadataMap { headers: {");
  for (std::size_t i = 0; i < status.metadata.size(); ++i) {
    if (i != 0) out.append(", ");
    append_quoted(out, status.metadata[i].first);
    out.append(": ");
    append_quoted(out, status.metadata[i].second);
  }
  out.append("} }");
  return out;
}

ClientError client_error_from_status(ServiceStatus status) {
  return ClientError(std::make_unique<ServiceStatus>(std::move(status)));
}

void format_client_error(const ClientError& error, std::string& out) {
  // One overload for each alternative of ClientError::error; std::visit needs a match for all of
  // them to compile.
  struct Visitor {
    std::string& out;
    void operator()(const TransportError& e) const {
      out.append("gRPC transport error: ")
          .append(e.kind == TransportError::Kind::InvalidUri ? "invalid URI" : "transport error");
    }
    void operator()(const TlsConfigError& e) const { format_tls_config_error(e, out); }
    void operator()(const std::unique_ptr<ServiceStatus>& s) const {
      // The box must not be empty here, so an error whose status was moved out must not be
      // displayed.
      out.append("gRPC service error: ").append(render_status(*s));
    }
    void operator()(const ClientError::MissingField& e) const {
      out.append("gRPC response missing required field ").append(e.field);
    }
    void operator()(const BackendError& e) const { out.append(e.display()); }
    void operator()(const ClientError::UnexpectedResponse& e) const {
      out.append("gRPC response was not the expected ").append(e.operation);
    }
  };
  std::visit(Visitor{out}, error.error);
}

std::string ClientError::display() const {
  std::string out;
  format_client_error(*this, out);
  return out;
}

}  // namespace kiv::service
