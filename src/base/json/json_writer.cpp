/*
 * Builds JSON text by appending to one string, with an element count for each open container as
 * its only nesting state. Whatever starts an element or a member first passes through
 * before_value(), which places the comma and line break, so the writing methods never handle
 * separators themselves. The caller keeps the order: inside an object a name before each value,
 * and one closing call for each opening one.
 */
#include "base/json/json_writer.hpp"

#include <charconv>

#include "base/value/float_text.hpp"

namespace kiv {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20; as
    // unsigned they reach the raw branch, so UTF-8 passes unchanged.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

JsonWriter::JsonWriter(JsonLayout layout) : layout_(layout) { out_.reserve(128); }

void JsonWriter::newline_indent(std::size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
  // The name has already counted this member and placed its comma, so the value only clears the
  // flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The count before the increment decides, so the first element gets no comma.
  if (counts_.back()++ > 0) out_.push_back(',');
  if (layout_ == JsonLayout::Pretty) newline_indent(counts_.size());
}

void JsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
  // Needs an open container. The count is popped before indenting, so the bracket lines up with
  // the outer depth; an empty container stays on one line as [] or {}.
  std::size_t count = counts_.back();
  counts_.pop_back();
  if (count > 0 && layout_ == JsonLayout::Pretty) newline_indent(counts_.size());
  out_.push_back(bracket);
}

void JsonWriter::begin_object() { open('{'); }
void JsonWriter::end_object() { close('}'); }
void JsonWriter::begin_array() { open('['); }
void JsonWriter::end_array() { close(']'); }

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += layout_ == JsonLayout::Pretty ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::i64(std::int64_t v) {
  before_value();
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion fits.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out_.append(buf, end);
}

void JsonWriter::u64(std::uint64_t v) {
  before_value();
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out_.append(buf, end);
}

void JsonWriter::f64(double v) {
  before_value();
  append_json_float_text(out_, v);
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::value(const GraphValue& v) {
  if (v.is_null())
    null();
  else if (v.is_bool())
    boolean(v.as_bool());
  else if (v.is_u64())
    u64(v.as_u64());
  else if (v.is_i64())
    i64(v.as_i64());
  else if (v.is_f64())
    f64(v.as_f64());
  else if (v.is_string())
    string(v.as_string());
  else if (v.is_array()) {
    begin_array();
    for (const auto& item : v.as_array()) value(item);
    end_array();
  } else {
    begin_object();
    for (const auto& [k, item] : v.as_object()) {
      key(k);
      value(item);
    }
    end_object();
  }
}

std::string write_json(const GraphValue& v, JsonLayout layout) {
  JsonWriter w(layout);
  w.value(v);
  return w.take();
}

}  // namespace kiv
