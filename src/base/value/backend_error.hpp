/*
 * Carries failures as return values: a kind plus a detail text inside std::expected. A function
 * builds the error with the factory for its kind and returns it through fail(); the caller tests
 * the result before using its value.
 */
#pragma once

#include <expected>
#include <string>

namespace kiv {

enum class ErrorKind {
  Backend,
  Mapping,
  NotFound,
  Constraint,
  TxClosed,
  Unsupported,
  CannotSave,
  CannotLoad,
};

// The error of every graph, catalog, backend and file operation. Its display text
// is the whole message the user sees.
struct BackendError {
  ErrorKind kind;
  // The detail alone, without the prefix that display() adds; empty from not_found() and
  // tx_closed().
  std::string text;

  static BackendError backend(std::string t) { return {ErrorKind::Backend, std::move(t)}; }
  static BackendError mapping(std::string t) { return {ErrorKind::Mapping, std::move(t)}; }
  static BackendError not_found() { return {ErrorKind::NotFound, {}}; }
  static BackendError constraint(std::string t) { return {ErrorKind::Constraint, std::move(t)}; }
  static BackendError tx_closed() { return {ErrorKind::TxClosed, {}}; }
  static BackendError unsupported(std::string t) { return {ErrorKind::Unsupported, std::move(t)}; }
  static BackendError cannot_save(std::string t) { return {ErrorKind::CannotSave, std::move(t)}; }
  static BackendError cannot_load(std::string t) { return {ErrorKind::CannotLoad, std::move(t)}; }

  std::string display() const;

  // Compares kind and text, so errors of one kind with different details are unequal.
  friend bool operator==(const BackendError&, const BackendError&) = default;
};

template <class T>
using Result = std::expected<T, BackendError>;
using Status = std::expected<void, BackendError>;

// The std::unexpected converts to Status and to a Result of another type, so callers need not name
// their return type.
inline std::unexpected<BackendError> fail(BackendError e) { return std::unexpected(std::move(e)); }

}  // namespace kiv
