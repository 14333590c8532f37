#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/json_source.hpp"

namespace kiv {

// One number as it stands in the text, with its value by the number rules.
struct JsonNumberToken {
  std::string_view text;
  GraphValue value;
};

// Reads one JSON text (RFC 8259) as a JsonSource. Whitespace between tokens is space,
// tab, line feed and carriage return; comments, trailing commas, single quotes, NaN and
// Infinity and a byte-order mark are refused. Strings must be valid UTF-8. Arrays and
// objects nest at most 127 deep: one opened at depth 128 (the outermost is depth 1) is
// "recursion limit exceeded". Numbers: an integer (no fraction, no exponent) that is not
// negative and at most 2^64-1 reads as unsigned, a negative one down to -2^63 as signed
// (so -0 is the unsigned zero), every other number as the nearest 64-bit float; a
// number too large for a float is "number out of range".
//
// Syntax errors use these texts: "EOF while parsing a value", "EOF while parsing a
// list", "EOF while parsing an object", "EOF while parsing a string", "expected value",
// "expected ident" (a misspelt true, false or null), "expected `:`", "expected `,` or
// `]`", "expected `,` or `}`", "key must be a string", "trailing comma", "trailing
// characters", "invalid number", "number out of range", "invalid escape", "unexpected
// end of hex escape", "lone leading surrogate in hex escape", "invalid unicode code
// point" (also for malformed UTF-8), "control character (\u0000-\u001F) found while
// parsing a string", "recursion limit exceeded", "invalid value: expected key to be a
// number in quotes", "expected `\"`". Every error carries its position: a syntax error
// the byte that stopped reading (or the end of the input), any other error the last
// byte read.
class JsonTextReader final : public JsonSource {
 public:
  // A container opened at this depth fails.
  static constexpr std::size_t kDepthLimit = 128;

  explicit JsonTextReader(std::string_view text);

  JsonResult<JsonKind> peek_kind() override;
  JsonStatus read_null() override;
  JsonResult<bool> read_bool() override;
  JsonResult<GraphValue> read_number() override;
  JsonResult<std::string> read_string() override;
  JsonStatus begin_array() override;
  JsonResult<bool> next_element() override;
  JsonStatus end_array() override;
  JsonStatus begin_object() override;
  JsonResult<std::optional<std::string>> next_key() override;
  JsonResult<std::optional<std::int64_t>> next_i64_key() override;
  JsonStatus end_object() override;
  JsonStatus skip_value() override;
  JsonResult<GraphValue> read_value() override;
  JsonResult<std::size_t> read_unit_variant(std::span<const std::string_view> names) override;
  JsonReadError error(std::string message) const override;
  JsonReadError invalid_type(std::string_view expected) override;

  // The next value, which must be a number, with its text as written.
  JsonResult<JsonNumberToken> read_number_token();
  // After the top-level value: only whitespace may remain ("trailing characters").
  JsonStatus finish();

  // The position of the byte offset: line = 1 + line feeds before it, column = bytes
  // from the start of its line up to it.
  JsonPosition position_of(std::size_t offset) const;

 private:
  int peek_byte() const;
  int skip_whitespace();
  JsonReadError peek_error(std::string message) const;
  JsonStatus consume_pending_colon();
  JsonResult<int> start_value();
  JsonStatus expect_literal(std::string_view rest);
  JsonResult<JsonNumberToken> scan_number();
  JsonStatus scan_string(std::string& out);
  JsonStatus scan_escape(std::string& out);
  JsonResult<std::uint16_t> scan_hex4();
  JsonStatus open_container();
  JsonResult<bool> next_key_start();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<bool> first_;  // per open container: no element or member read yet
  bool pending_colon_ = false;
  std::string scratch_;
};

// Reads a whole text with `read` (a function of JsonSource& giving a JsonResult), then
// requires that only whitespace follows.
template <class Read>
auto read_json_text(std::string_view text, Read&& read) -> std::invoke_result_t<Read&, JsonSource&> {
  JsonTextReader reader(text);
  auto value = read(static_cast<JsonSource&>(reader));
  if (!value) return value;
  if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
  return value;
}

// A whole JSON text as a GraphValue.
JsonResult<GraphValue> parse_json_value(std::string_view text);

}  // namespace kiv
