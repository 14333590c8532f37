// The session file readers on any bytes. The JSON file and the binary file: what reads
// is written, reads back equal and is written to the same text (bytes) again. The
// binary load's one-pass reading refuses the layout exactly when the plain reading does.
#include "fuzz_target.hpp"
#include "runtime/durability/binary_session.hpp"
#include "runtime/durability/persisted_session.hpp"

namespace {

using namespace kiv;

void json_session(std::string_view input) {
  auto session = parse_persisted_session_json(input);
  if (!session) {
    (void)session.error().display();
    return;
  }
  const std::string text = write_persisted_session_json(*session);
  auto again = parse_persisted_session_json(text);
  fuzz::check(again.has_value(), "a written session file reads back");
  fuzz::check(*again == *session, "a written session file reads back equal");
  fuzz::check(write_persisted_session_json(*again) == text, "a session read back writes the same text");
}

void binary_session(std::string_view input) {
  auto session = read_binary_persisted_session(input);
  auto loaded = read_binary_session_store(input);
  const bool unreadable = !loaded && loaded.error() == BinaryLoadFailure::Unreadable;
  fuzz::check(unreadable == !session.has_value(), "the one-pass load refuses the layout the reader refuses");
  if (!session) return;
  const std::string bytes = write_binary_persisted_session(*session);
  auto again = read_binary_persisted_session(bytes);
  fuzz::check(again.has_value(), "a written binary session reads back");
  fuzz::check(*again == *session, "a written binary session reads back equal");
  fuzz::check(write_binary_persisted_session(*again) == bytes, "a binary session read back writes the same bytes");
}

}  // namespace

KIV_FUZZ_TARGET(session_files) {
  json_session(input);
  binary_session(input);
}
