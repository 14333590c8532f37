// UTF-8 decoding and White_Space trimming on any bytes: the decoders agree with the
// validity check, valid text re-encodes to itself, and trimming gives a sub-view of the
// input that trims to itself and keeps valid text valid.
#include "base/value/text_grammar.hpp"
#include "base/value/utf8.hpp"
#include "fuzz_target.hpp"

KIV_FUZZ_TARGET(utf8_text) {
  using namespace kiv;
  bool all_valid = true;
  std::string encoded;
  for (std::size_t pos = 0; pos < input.size();) {
    const std::size_t length = utf8_sequence_length(input, pos);
    const auto [code_point, decoded_length] = decode_utf8(input, pos);
    fuzz::check(decoded_length == (length == 0 ? 1 : length), "decoder and sequence length agree");
    fuzz::check(pos + decoded_length <= input.size(), "a character ends inside the input");
    if (length == 0) {
      all_valid = false;
      fuzz::check(code_point == 0xFFFD, "a malformed sequence decodes as U+FFFD");
    } else {
      append_utf8(encoded, code_point);
    }
    pos += decoded_length;
  }
  const bool valid = is_valid_utf8(input);
  fuzz::check(valid == all_valid, "the validity check agrees with the decoder");
  if (valid) fuzz::check(encoded == input, "valid text re-encodes to itself");

  const std::string_view trimmed = trim_white_space(input);
  fuzz::check(trimmed.data() >= input.data() && trimmed.data() + trimmed.size() <= input.data() + input.size(),
              "trimming gives a part of the input");
  fuzz::check(trim_white_space(trimmed) == trimmed, "trimming twice changes nothing more");
  if (valid) fuzz::check(is_valid_utf8(trimmed), "trimming keeps valid text valid");
  if (!contains_white_space(input)) fuzz::check(trimmed.size() == input.size(), "text without white space stays whole");
}
