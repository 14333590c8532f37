#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::service::wire {

// One step of a decode error's path: a field of a message, or a oneof named by its group.
// Both names are static texts of the message tables.
struct PathEntry {
  std::string_view message;
  std::string_view field;

  friend bool operator==(const PathEntry&, const PathEntry&) = default;
};

// Why a reply did not decode: a fixed description and the fields through which the failure
// passed on its way out, innermost first.
struct DecodeError {
  std::string description;
  std::vector<PathEntry> path;

  explicit DecodeError(std::string text) : description(std::move(text)) {}

  // Adds the entry of an enclosing field, on the way out.
  void push(std::string_view message, std::string_view field) { path.push_back({message, field}); }

  // "failed to decode Protobuf message: " followed by "<message>.<field>: " for each path entry,
  // innermost first, and the description.
  std::string display() const;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template <class T>
using DecodeResult = std::expected<T, DecodeError>;
using DecodeStatus = std::expected<void, DecodeError>;

inline std::unexpected<DecodeError> decode_failure(std::string description) {
  return std::unexpected(DecodeError(std::move(description)));
}

}  // namespace kiv::service::wire
