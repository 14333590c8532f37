#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "base/value/backend_error.hpp"
#include "base/value/graph_value.hpp"

// Short spellings of values and messages shared by the engine tests.
namespace kiv::testing {

inline GraphValue str(std::string s) { return GraphValue::string(std::move(s)); }
inline GraphValue num(std::int64_t i) { return GraphValue::integer(i); }
inline GraphValue flt(double d) { return GraphValue::floating(d); }

// The display text of a constraint violation with this message.
inline std::string constraint_text(const std::string& text) { return "constraint violation: " + text; }

// The display text of a result's error, or "<ok>" when it succeeded.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? std::string("<ok>") : r.error().display();
}

}  // namespace kiv::testing
