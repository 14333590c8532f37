// The workspace service's reply decoders on any bytes: a reply that decodes is written
// back by the message codec, and that encoding decodes to a reply with the same encoding
// (bytes are compared, so that a NaN counts as equal to itself; unknown fields are
// dropped, so the input itself need not come back).
#include "fuzz_target.hpp"
#include "messages/workspace_codec.hpp"
#include "wire/message_codec.hpp"

namespace {

template <class Decode>
void decode_and_encode_back(std::string_view input, Decode decode) {
  auto reply = decode(input);
  if (!reply) return;
  const std::string bytes = kiv::service::wire::encode(*reply);
  kiv::fuzz::check(bytes.size() == kiv::service::wire::encoded_length(*reply), "the measured length is the written one");
  auto again = decode(bytes);
  kiv::fuzz::check(again.has_value(), "an encoded reply decodes");
  kiv::fuzz::check(kiv::service::wire::encode(*again) == bytes, "a reply decodes back to the same reply");
}

}  // namespace

KIV_FUZZ_TARGET(workspace_replies) {
  using namespace kiv::service;
  decode_and_encode_back(input, decode_workspace_open_response);
  decode_and_encode_back(input, decode_workspace_create_response);
  decode_and_encode_back(input, decode_workspace_runtime_response);
}
