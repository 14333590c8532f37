// The interchange document reader on any bytes, and the import's checks on what it
// reads: a document that reads is written, reads back equal and is written to the same
// text again; its dictionary form reads back as the same document.
#include "backend/persisted/graph_value_source.hpp"
#include "fuzz_target.hpp"
#include "runtime/session/interchange_import.hpp"

KIV_FUZZ_TARGET(interchange_import) {
  using namespace kiv;
  auto document = parse_interchange_json(input);
  if (!document) {
    (void)document.error().display();
    return;
  }
  const std::string text = write_interchange_json(*document);
  auto again = parse_interchange_json(text);
  fuzz::check(again.has_value(), "a written document reads back");
  fuzz::check(*again == *document, "a written document reads back equal");
  fuzz::check(write_interchange_json(*again) == text, "a document read back writes the same text");

  const GraphValue value = interchange_document_to_value(std::move(*again));
  GraphValueSource source(value);
  auto from_value = read_interchange_document(static_cast<JsonSource&>(source));
  fuzz::check(from_value.has_value(), "a document's dictionary form reads back");
  fuzz::check(*from_value == *document, "a document's dictionary form reads back equal");

  (void)build_session_from_interchange(std::move(*document));
}
