/*
 * A pull reader over one JSON text: the caller asks for the kind of value it expects, and the
 * syntax is checked as bytes are consumed. Its state is the offset pos_, a stack first_ with one
 * flag per open container, and pending_colon_, which is set after a member name and settled when
 * the value is read. A container is read by its begin call, then next_element or a key call before
 * each value until none is left, then the end call. Errors are returned as values whose position
 * is worked out from pos_.
 */
#include "base/json/json_reader.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/json/json_record.hpp"
#include "base/value/text_grammar.hpp"
#include "base/value/utf8.hpp"
#include "base/value/value_depth.hpp"

namespace kiv {

// A value taken in at the deepest allowed nesting sits under at most five levels of a
// session file (document, graph, nodes, node, props) and still reads back.
static_assert(kMaxValueDepth + 5 < JsonTextReader::kDepthLimit);

namespace {

constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Returns -1 for anything but a hex digit, which scan_hex4 reports as an invalid escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Names are compared exactly, case included; the index found is what read_unit_variant returns.
std::optional<std::size_t> find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

}  // namespace

JsonTextReader::JsonTextReader(std::string_view text) : text_(text) {}

JsonPosition JsonTextReader::position_of(std::size_t offset) const {
  std::string_view before = text_.substr(0, std::min(offset, text_.size()));
  std::size_t newline = before.rfind('\n');
  std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  JsonPosition p;
  p.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  p.column = before.size() - line_start;
  return p;
}

// The unsigned cast keeps every byte in 0 to 255, apart from the -1 that marks the end. With a
// signed char, byte 0xFF would look like the end of the text.
int JsonTextReader::peek_byte() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }

int JsonTextReader::skip_whitespace() {
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
  return peek_byte();
}

// For errors found after the offending byte was consumed: pos_ already counts it.
JsonReadError JsonTextReader::error(std::string message) const {
  return JsonReadError{std::move(message), position_of(pos_)};
}

// For errors about a byte that was looked at but not consumed: one is added so that the column
// includes it. In "[x" with pos_ at 1, the column is 2. At the end of the text there is no such
// byte, and the minimum keeps the offset at the size.
JsonReadError JsonTextReader::peek_error(std::string message) const {
  return JsonReadError{std::move(message), position_of(std::min(text_.size(), pos_ + 1))};
}

// The colon after a member name is read when the member's value is, so that an error
// about the name (a duplicate field) comes before an error about what follows it.
JsonStatus JsonTextReader::consume_pending_colon() {
  if (!pending_colon_) return {};
  // Cleared before the colon is looked for, so start_value can be called again for the same value
  // without asking for a second colon.
  pending_colon_ = false;
  int c = skip_whitespace();
  if (c == ':') {
    ++pos_;
    return {};
  }
  return std::unexpected(peek_error(c < 0 ? kEofObject : "expected `:`"));
}

// Value reads begin here: the colon owed by a member name, then whitespace. A repeated call
// changes nothing, which lets read_value pass on to read_bool or read_string and lets invalid_type
// look at the value once more. Commas are not handled here; they belong to next_element and
// next_key_start.
JsonResult<int> JsonTextReader::start_value() {
  if (auto s = consume_pending_colon(); !s) return std::unexpected(std::move(s.error()));
  int c = skip_whitespace();
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  return c;
}

// The caller has already consumed the first letter, so rest is "ull", "rue" or "alse". A wrong
// byte is consumed before it is reported and so counts in the column: "nux" fails at column 3.
JsonStatus JsonTextReader::expect_literal(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return std::unexpected(error(kEofValue));
    if (text_[pos_++] != expected) return std::unexpected(error("expected ident"));
  }
  return {};
}

// Decides by the first byte alone and consumes no more than a pending colon and whitespace. Text
// such as "nope" is therefore Null here and fails only when the value is read.
JsonResult<JsonKind> JsonTextReader::peek_kind() {
  auto c = start_value();
  if (!c) return std::unexpected(std::move(c.error()));
  switch (*c) {
    case 'n':
      return JsonKind::Null;
    case 't':
    case 'f':
      return JsonKind::Bool;
    case '"':
      return JsonKind::String;
    case '[':
      return JsonKind::Array;
    case '{':
      return JsonKind::Object;
    default:
      if (*c == '-' || is_digit(*c)) return JsonKind::Number;
      return std::unexpected(peek_error(kExpectedValue));
  }
}

JsonStatus JsonTextReader::read_null() {
  auto c = start_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != 'n') return std::unexpected(invalid_type("unit"));
  ++pos_;
  return expect_literal("ull");
}

JsonResult<bool> JsonTextReader::read_bool() {
  auto c = start_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != 't' && *c != 'f') return std::unexpected(invalid_type("a boolean"));
  ++pos_;
  if (auto s = expect_literal(*c == 't' ? "rue" : "alse"); !s) return std::unexpected(std::move(s.error()));
  return *c == 't';
}

// Checks the number's grammar first and converts it afterwards. pos_ must be at the first byte of
// the number. Scanning stops at the first byte that cannot continue it, so "12x" gives 12 and
// leaves the x for the next call to judge.
JsonResult<JsonNumberToken> JsonTextReader::scan_number() {
  const std::size_t start = pos_;
  const bool negative = peek_byte() == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size()) return std::unexpected(error(kEofValue));
  int c = peek_byte();
  // A leading zero must be the whole integer part: "0.5" and "0e1" go on, while "01" fails at the
  // 1.
  if (c == '0') {
    ++pos_;
    if (is_digit(peek_byte())) return std::unexpected(peek_error(kInvalidNumber));
  } else if (is_digit(c)) {
    while (is_digit(peek_byte())) ++pos_;
  } else {
    // The bad byte is consumed so that the plain error position includes it.
    ++pos_;
    return std::unexpected(error(kInvalidNumber));
  }
  const std::size_t int_end = pos_;
  bool integral = true;
  if (peek_byte() == '.') {
    integral = false;
    ++pos_;
    // A point needs at least one digit after it. "1." at the end of the text is reported as an
    // early end, "1.x" as an invalid number.
    if (!is_digit(peek_byte())) return std::unexpected(peek_error(pos_ >= text_.size() ? kEofValue : kInvalidNumber));
    while (is_digit(peek_byte())) ++pos_;
  }
  if (peek_byte() == 'e' || peek_byte() == 'E') {
    integral = false;
    ++pos_;
    if (peek_byte() == '+' || peek_byte() == '-') ++pos_;
    if (pos_ >= text_.size()) return std::unexpected(error(kEofValue));
    if (!is_digit(peek_byte())) {
      ++pos_;
      return std::unexpected(error(kInvalidNumber));
    }
    while (is_digit(peek_byte())) ++pos_;
  }
  JsonNumberToken token{text_.substr(start, pos_ - start), GraphValue()};
  if (integral) {
    // The sign is left out, so that the magnitude can be read as unsigned and compared with the
    // signed limit afterwards.
    std::string_view digits = text_.substr(start + (negative ? 1 : 0), int_end - start - (negative ? 1 : 0));
    if (auto magnitude = parse_u64_text(digits)) {
      constexpr std::uint64_t signed_limit = std::uint64_t{1} << 63;
      // Integers without a sign are stored as unsigned, and so is "-0", which loses its sign.
      // "-0.0" is not integral and takes the float path below.
      if (!negative || *magnitude == 0) {
        token.value = GraphValue::unsigned_integer(*magnitude);
        return token;
      }
      if (*magnitude <= signed_limit) {
        // 2^63 has no positive counterpart in a signed 64-bit integer, so the minimum is given
        // directly instead of by negation. -9223372036854775808 thus stays an integer, while
        // -9223372036854775809 goes on to become a float.
        token.value = GraphValue::integer(*magnitude == signed_limit ? std::numeric_limits<std::int64_t>::min()
                                                                     : -static_cast<std::int64_t>(*magnitude));
        return token;
      }
    }
  }
  // Every other number is the float nearest to its decimal value.
  auto value = parse_float_text(token.text);
  // A number too large for a double, such as 1e400, is an error and never becomes an infinity.
  if (!value || !std::isfinite(*value)) return std::unexpected(error("number out of range"));
  token.value = GraphValue::floating(*value);
  return token;
}

JsonResult<JsonNumberToken> JsonTextReader::read_number_token() {
  auto c = start_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != '-' && !is_digit(*c)) return std::unexpected(invalid_type("a number"));
  return scan_number();
}

JsonResult<GraphValue> JsonTextReader::read_number() {
  auto token = read_number_token();
  if (!token) return std::unexpected(std::move(token.error()));
  return std::move(token->value);
}

// Reads four hex digits, highest first and in either case: "00e9" gives 0xE9. When fewer than four
// bytes are left, pos_ jumps to the end so that the error is placed there.
JsonResult<std::uint16_t> JsonTextReader::scan_hex4() {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return std::unexpected(error(kEofString));
  }
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hex_value(text_[pos_ + i]);
    if (h < 0) {
      // All four bytes are passed whichever of them was wrong, so the position is the end of the
      // group.
      pos_ += 4;
      return std::unexpected(error(kInvalidEscape));
    }
    value = value * 16 + static_cast<unsigned>(h);
  }
  pos_ += 4;
  return static_cast<std::uint16_t>(value);
}

JsonStatus JsonTextReader::scan_escape(std::string& out) {
  if (pos_ >= text_.size()) return std::unexpected(error(kEofString));
  char c = text_[pos_++];
  switch (c) {
    case '"':
      out.push_back('"');
      return {};
    case '\\':
      out.push_back('\\');
      return {};
    case '/':
      out.push_back('/');
      return {};
    case 'b':
      out.push_back('\b');
      return {};
    case 'f':
      out.push_back('\f');
      return {};
    case 'n':
      out.push_back('\n');
      return {};
    case 'r':
      out.push_back('\r');
      return {};
    case 't':
      out.push_back('\t');
      return {};
    case 'u':
      break;
    default:
      return std::unexpected(error(kInvalidEscape));
  }
  auto first = scan_hex4();
  if (!first) return std::unexpected(std::move(first.error()));
  char32_t code = *first;
  // A low surrogate is valid only as the second half of a pair, so it cannot come first.
  if (code >= 0xDC00 && code <= 0xDFFF) return std::unexpected(error(kLoneSurrogate));
  if (code >= 0xD800 && code <= 0xDBFF) {
    // A character beyond the basic plane: a second escape with the low surrogate.
    for (char expected : {'\\', 'u'}) {
      if (pos_ >= text_.size()) return std::unexpected(error(kEofString));
      if (text_[pos_++] != expected) return std::unexpected(error("unexpected end of hex escape"));
    }
    auto second = scan_hex4();
    if (!second) return std::unexpected(std::move(second.error()));
    if (*second < 0xDC00 || *second > 0xDFFF) return std::unexpected(error(kLoneSurrogate));
    code = 0x10000 + ((code - 0xD800) << 10) + (*second - 0xDC00);
  }
  append_utf8(out, code);
  return {};
}

// Reads the rest of a string whose opening quote has been consumed.
JsonStatus JsonTextReader::scan_string(std::string& out) {
  // The buffer may be reused, as scratch_ is, so old content is dropped first.
  out.clear();
  for (;;) {
    // Bytes that need no change are passed over and then appended in one piece. A run ends at a
    // quote, a backslash, a control byte or the end of the text, and may be empty, as between two
    // escapes.
    const std::size_t run = pos_;
    while (pos_ < text_.size()) {
      auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      if (b < 0x80) {
        ++pos_;
        continue;
      }
      // Bytes from 0x80 up must form a whole UTF-8 sequence. A length of zero means they do not,
      // and going on would add nothing to pos_ and loop for ever.
      std::size_t len = utf8_sequence_length(text_, pos_);
      if (len == 0) return std::unexpected(peek_error("invalid unicode code point"));
      pos_ += len;
    }
    out.append(text_, run, pos_ - run);
    if (pos_ >= text_.size()) return std::unexpected(error(kEofString));
    // The byte that ended the run is consumed here. If it is neither a quote nor a backslash it
    // must be a control byte, such as a raw line feed, which JSON allows in a string only as an
    // escape.
    char c = text_[pos_++];
    if (c == '"') return {};
    if (c == '\\') {
      if (auto s = scan_escape(out); !s) return s;
      continue;
    }
    return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

JsonResult<std::string> JsonTextReader::read_string() {
  auto c = start_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != '"') return std::unexpected(invalid_type("a string"));
  ++pos_;
  std::string out;
  if (auto s = scan_string(out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

// Opens the array or object at pos_, counting it against the depth limit.
JsonStatus JsonTextReader::open_container() {
  // first_ has one entry per open container, so at most kDepthLimit - 1 can be open at once. This
  // also bounds the recursion of read_value and skip_value, which open their containers here;
  // without it a long row of "[" could exhaust the stack.
  if (first_.size() + 1 >= kDepthLimit) return std::unexpected(peek_error("recursion limit exceeded"));
  ++pos_;
  // True means that nothing has been read from this container yet, so no comma is due before the
  // next item.
  first_.push_back(true);
  return {};
}

JsonStatus JsonTextReader::begin_array() {
  auto c = start_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != '[') return std::unexpected(invalid_type("a sequence"));
  return open_container();
}

// On true, pos_ is at the first byte of an element, which the caller must read or skip before
// asking again. On false, the "]" is left for end_array. In "[,1]" the first call returns true
// without judging the comma, and reading the element then fails with "expected value".
JsonResult<bool> JsonTextReader::next_element() {
  int c = skip_whitespace();
  if (c < 0) return std::unexpected(peek_error(kEofList));
  if (c == ']') return false;
  if (first_.back()) {
    first_.back() = false;
    return true;
  }
  if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
  ++pos_;
  c = skip_whitespace();
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  // Checked here because the comma is already consumed: for "[1,]" a plain true would lead to a
  // less exact error from the value read.
  if (c == ']') return std::unexpected(peek_error(kTrailingComma));
  return true;
}

// Also serves a caller that stops after a fixed number of elements. If "[1,2]" is closed after the
// 1, the comma is passed and the 2 is reported as trailing characters; "[1,]" gives the trailing
// comma error instead.
JsonStatus JsonTextReader::end_array() {
  int c = skip_whitespace();
  if (c == ']') {
    ++pos_;
    // Removes the flag pushed by open_container, so that the enclosing container's flag is on top
    // again.
    first_.pop_back();
    return {};
  }
  if (c < 0) return std::unexpected(peek_error(kEofList));
  if (c == ',') {
    ++pos_;
    if (skip_whitespace() == ']') return std::unexpected(peek_error(kTrailingComma));
  }
  return std::unexpected(peek_error(kTrailingCharacters));
}

JsonStatus JsonTextReader::begin_object() {
  auto c = start_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c != '{') return std::unexpected(invalid_type("a map"));
  return open_container();
}

// Moves to the opening quote of the next member name: true when there is one, false
// at the end of the object.
JsonResult<bool> JsonTextReader::next_key_start() {
  int c = skip_whitespace();
  if (c < 0) return std::unexpected(peek_error(kEofObject));
  if (c == '}') return false;
  // The first member has no comma before it. A comma found here, as in "{,", falls through to the
  // error that a key must be a string.
  if (first_.back()) {
    first_.back() = false;
  } else if (c == ',') {
    ++pos_;
    c = skip_whitespace();
  } else {
    return std::unexpected(peek_error("expected `,` or `}`"));
  }
  if (c == '"') return true;
  if (c == '}') return std::unexpected(peek_error(kTrailingComma));
  if (c < 0) return std::unexpected(peek_error(kEofValue));
  return std::unexpected(peek_error("key must be a string"));
}

// An empty optional means the end of the object, which differs from a member whose name is the
// empty string. The "}" stays unread for end_object.
JsonResult<std::optional<std::string>> JsonTextReader::next_key() {
  auto more = next_key_start();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<std::string>();
  ++pos_;
  std::string key;
  if (auto s = scan_string(key); !s) return std::unexpected(std::move(s.error()));
  // The colon is only noted here. The caller can reject the name first, and the next value read
  // consumes the colon.
  pending_colon_ = true;
  return std::optional<std::string>(std::move(key));
}

// Reads the number directly between the quotes, without decoding the name as a string. Neither
// spaces nor escapes are accepted there: "12" is read, while " 12" fails at its first byte and "12
// " fails where the closing quote should be.
JsonResult<std::optional<std::int64_t>> JsonTextReader::next_i64_key() {
  auto more = next_key_start();
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) return std::optional<std::int64_t>();
  ++pos_;
  int c = peek_byte();
  if (c != '-' && !is_digit(c)) return std::unexpected(error("invalid value: expected key to be a number in quotes"));
  auto token = scan_number();
  if (!token) return std::unexpected(std::move(token.error()));
  auto id = number_to_i64(token->value);
  if (!id) return std::unexpected(error(std::move(id.error())));
  if (peek_byte() != '"') return std::unexpected(peek_error("expected `\"`"));
  ++pos_;
  pending_colon_ = true;
  return std::optional<std::int64_t>(*id);
}

JsonStatus JsonTextReader::end_object() {
  int c = skip_whitespace();
  if (c == '}') {
    ++pos_;
    first_.pop_back();
    return {};
  }
  if (c < 0) return std::unexpected(peek_error(kEofObject));
  // Unlike end_array, this does not look past a comma, so closing an object with members still
  // unread also reports a trailing comma.
  return std::unexpected(peek_error(c == ',' ? kTrailingComma : kTrailingCharacters));
}

// Consumes one value with the same syntax checks as read_value but builds no result. Numbers are
// still converted, so one that is out of range fails even when skipped.
JsonStatus JsonTextReader::skip_value() {
  auto c = start_value();
  if (!c) return std::unexpected(std::move(c.error()));
  switch (*c) {
    case 'n':
      ++pos_;
      return expect_literal("ull");
    case 't':
      ++pos_;
      return expect_literal("rue");
    case 'f':
      ++pos_;
      return expect_literal("alse");
    case '"': {
      ++pos_;
      return scan_string(scratch_);
    }
    case '[': {
      if (auto s = open_container(); !s) return s;
      for (;;) {
        auto more = next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto s = skip_value(); !s) return s;
      }
      return end_array();
    }
    case '{': {
      if (auto s = open_container(); !s) return s;
      for (;;) {
        auto more = next_key_start();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        ++pos_;
        // Nested names and strings overwrite the same buffer, which does no harm because a skipped
        // text is not looked at again.
        if (auto s = scan_string(scratch_); !s) return s;
        pending_colon_ = true;
        if (auto s = skip_value(); !s) return s;
      }
      return end_object();
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        auto token = scan_number();
        if (!token) return std::unexpected(std::move(token.error()));
        return {};
      }
      return std::unexpected(peek_error(kExpectedValue));
  }
}

JsonResult<GraphValue> JsonTextReader::read_value() {
  auto c = start_value();
  if (!c) return std::unexpected(std::move(c.error()));
  switch (*c) {
    case 'n': {
      ++pos_;
      if (auto s = expect_literal("ull"); !s) return std::unexpected(std::move(s.error()));
      return GraphValue::null();
    }
    case 't':
    case 'f': {
      // The letter is still unread at this point, so read_bool can start over from it and check
      // the rest of the word.
      auto b = read_bool();
      if (!b) return std::unexpected(std::move(b.error()));
      return GraphValue::boolean(*b);
    }
    case '"': {
      auto s = read_string();
      if (!s) return std::unexpected(std::move(s.error()));
      return GraphValue::string(std::move(*s));
    }
    case '[': {
      if (auto s = open_container(); !s) return std::unexpected(std::move(s.error()));
      GraphArray items;
      for (;;) {
        auto more = next_element();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto item = read_value();
        if (!item) return item;
        items.push_back(std::move(*item));
      }
      if (auto s = end_array(); !s) return std::unexpected(std::move(s.error()));
      return GraphValue::array(std::move(items));
    }
    case '{': {
      if (auto s = open_container(); !s) return std::unexpected(std::move(s.error()));
      GraphObject members;
      for (;;) {
        auto key = next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        auto item = read_value();
        if (!item) return item;
        // A repeated name is not an error here; the later value replaces the earlier one, so
        // {"a":1,"a":2} gives 2 for "a".
        members.insert_or_assign(std::move(**key), std::move(*item));
      }
      if (auto s = end_object(); !s) return std::unexpected(std::move(s.error()));
      return GraphValue::object(std::move(members));
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        auto token = scan_number();
        if (!token) return std::unexpected(std::move(token.error()));
        return std::move(token->value);
      }
      return std::unexpected(peek_error(kExpectedValue));
  }
}

// Accepts a variant as a bare name or as an object, so both "A" and {"A":null} give the index of A
// in names.
JsonResult<std::size_t> JsonTextReader::read_unit_variant(std::span<const std::string_view> names) {
  auto c = start_value();
  if (!c) return std::unexpected(std::move(c.error()));
  if (*c == '"') {
    ++pos_;
    if (auto s = scan_string(scratch_); !s) return std::unexpected(std::move(s.error()));
    if (auto index = find_name(names, scratch_)) return *index;
    return std::unexpected(error(unknown_variant_message(scratch_, names)));
  }
  if (*c != '{') return std::unexpected(peek_error(kExpectedValue));

  // The object form: exactly one member, the variant's name, whose value is null.
  if (auto s = open_container(); !s) return std::unexpected(std::move(s.error()));
  // The wrong token is described when it is a value: {1 reports integer `1` where a variant
  // identifier was expected. For an empty object, invalid_type meets the "}" and returns "expected
  // value".
  if (skip_whitespace() != '"') return std::unexpected(invalid_type("variant identifier"));
  ++pos_;
  if (auto s = scan_string(scratch_); !s) return std::unexpected(std::move(s.error()));
  auto index = find_name(names, scratch_);
  if (!index) return std::unexpected(error(unknown_variant_message(scratch_, names)));
  // The name was read without next_key, so the colon is noted by hand for start_value to consume.
  pending_colon_ = true;
  auto u = start_value();
  if (!u) return std::unexpected(std::move(u.error()));
  if (*u != 'n') return std::unexpected(invalid_type("unit"));
  ++pos_;
  if (auto s = expect_literal("ull"); !s) return std::unexpected(std::move(s.error()));
  // The object is closed here and not by end_object, so a second member after the null gives
  // "expected value".
  int end = skip_whitespace();
  if (end == '}') {
    ++pos_;
    first_.pop_back();
    return *index;
  }
  return std::unexpected(error(end < 0 ? kEofObject : kExpectedValue));
}

// Describes the value at pos_ for a type error. A scalar is read to its end, so a malformed one
// returns its own syntax error instead: an unclosed string where a boolean was expected reports
// the early end of the string. Since pos_ may have moved, the value cannot be read again
// afterwards.
JsonReadError JsonTextReader::invalid_type(std::string_view expected) {
  auto c = start_value();
  if (!c) return std::move(c.error());
  std::string found;
  switch (*c) {
    case 'n':
      ++pos_;
      if (auto s = expect_literal("ull"); !s) return std::move(s.error());
      found = "null";
      break;
    case 't':
      ++pos_;
      if (auto s = expect_literal("rue"); !s) return std::move(s.error());
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (auto s = expect_literal("alse"); !s) return std::move(s.error());
      found = "boolean `false`";
      break;
    case '"':
      ++pos_;
      if (auto s = scan_string(scratch_); !s) return std::move(s.error());
      found = found_string_text(scratch_);
      break;
    // Containers are named by their opening bracket alone and left unread, so the position is just
    // before the bracket. Where a boolean is expected, "[1]" is reported at column 0, but "12" at
    // column 2.
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (*c != '-' && !is_digit(*c)) return peek_error(kExpectedValue);
      auto token = scan_number();
      if (!token) return std::move(token.error());
      found = found_text(token->value);
  }
  return error(invalid_type_message(found, expected));
}

// Value reads stop at the end of their value, so this call is what rejects a text like "1 2". Only
// whitespace may be left.
JsonStatus JsonTextReader::finish() {
  if (skip_whitespace() >= 0) return std::unexpected(peek_error(kTrailingCharacters));
  return {};
}

JsonResult<GraphValue> parse_json_value(std::string_view text) {
  return read_json_text(text, [](JsonSource& src) { return src.read_value(); });
}

}  // namespace kiv
