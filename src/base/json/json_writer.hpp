#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/value/graph_value.hpp"

namespace kiv {

enum class JsonLayout {
  Pretty,   // two-space indent, one member or element per line, "key": value
  Compact,  // nothing between tokens
};

// Appends a JSON string with the system's escapes: quote, backslash, \b \t \n \f \r,
// other control characters as \u00xx; everything else (slash, U+007F, non-ASCII) raw.
void append_json_string(std::string& out, std::string_view text);

// A streaming writer for one JSON text. Records write their members in field order;
// GraphValue objects in key order.
class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Writes a member name; the next call writes its value.
  void key(std::string_view name);

  void string(std::string_view text);
  void i64(std::int64_t v);
  void u64(std::uint64_t v);
  void f64(double v);
  void boolean(bool v);
  void null();
  void value(const GraphValue& v);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline_indent(std::size_t depth);

  JsonLayout layout_;
  std::string out_;
  std::vector<std::size_t> counts_;  // elements written so far in each open container
  bool after_key_ = false;
};

// The whole value as one JSON text.
std::string write_json(const GraphValue& v, JsonLayout layout);

}  // namespace kiv
