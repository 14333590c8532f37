/*
 * Takes one valid exported document, damages it as raw bytes or as a parsed value tree, and sends
 * the resulting text through parse_interchange_json and then build_session_from_interchange.
 * check_text judges both kinds of damage: a refusal at either step is a pass, and only an accepted
 * graph is inspected further. The generators start from constant seeds, so every run repeats the
 * same sequence of documents. A last test covers nesting depth, which random edits would hardly
 * reach.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "backend/persisted/interchange_document.hpp"
#include "base/json/json_reader.hpp"
#include "base/json/json_writer.hpp"
#include "runtime/session/interchange_export.hpp"
#include "runtime/session/interchange_import.hpp"
#include "session_fixture.hpp"

// Random and mutated interchange documents: the reader and the import give a document
// or an error, never a crash, and whatever they accept is a consistent graph.

using namespace kiv;
using namespace kiv::testing;

namespace {

std::string seed_document() {
  RuntimeSession session = sample_session();
  // The edges below name nodes by number, so insertion order matters: Ann is 1, Oslo is 2 and Bob
  // is 3.
  put_node(session, {"Person"}, {{"name", str("Ann")}, {"age", num(41)}});
  put_node(session, {"City"}, {{"name", str("Oslo")}});
  put_node(session, {"Person"}, {{"name", str("Bob")}});
  put_rel(session, "Lives", 1, 2, {{"since", num(2001)}, {"note", str("n")}});
  put_rel(session, "Knows", 1, 3);
  return write_interchange_json(build_interchange_document(session));
}

// Reads and builds; an accepted document must give counters above every id and edges
// whose ends exist.
void check_text(const std::string& text) {
  auto doc = parse_interchange_json(text);
  if (!doc) return;
  auto built = build_session_from_interchange(std::move(*doc));
  if (!built) {
    // Text that reads but cannot become a graph must fail as a Constraint error; another kind
    // counts as a failure here.
    EXPECT_EQ(built.error().kind, ErrorKind::Constraint);
    return;
  }
  // A failed ASSERT leaves only check_text, so the calling loop still goes on to its next round.
  for (const auto& [id, node] : built->store.nodes()) ASSERT_LT(id, built->store.next_node_id());
  for (const auto& [id, rel] : built->store.rels()) {
    ASSERT_LT(id, built->store.next_rel_id());
    ASSERT_TRUE(built->store.nodes().contains(rel.from));
    ASSERT_TRUE(built->store.nodes().contains(rel.to));
  }
}

// JSON punctuation, digits and the letters of true, false and null keep edits close to the
// grammar. The byte ff never occurs in UTF-8, and c3 a9 is one character that an edit can split.
constexpr char kAlphabet[] = "{}[],:\"\\0123456789-+.eEtrufalsn \n\xff\xc3\xa9";

std::string mutate_bytes(std::string text, std::mt19937_64& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  // The empty check also protects the modulo below, since erasing or truncating can leave no
  // bytes.
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const std::size_t at = rng() % text.size();
    switch (rng() % 6) {
      case 0:
        // Subtracting 1 keeps the terminating NUL of the array out of the draw.
        text[at] = kAlphabet[rng() % (sizeof kAlphabet - 1)];
        break;
      case 1:
        text.insert(at, 1, kAlphabet[rng() % (sizeof kAlphabet - 1)]);
        break;
      case 2:
        text.erase(at, 1 + rng() % 16);
        break;
      case 3:
        text.insert(at, text.substr(rng() % text.size(), rng() % 64));
        break;
      case 4:
        text.resize(at);
        break;
      default:
        text[at] = static_cast<char>(rng());
    }
  }
  return text;
}

GraphValue random_value(std::mt19937_64& rng, int depth) {
  // At depth 0 only the seven scalar cases can be drawn, which ends the recursion.
  switch (rng() % (depth > 0 ? 9 : 7)) {
    case 0:
      return GraphValue::null();
    case 1:
      return GraphValue::boolean(rng() % 2);
    case 2:
      // Gives -2 to 4, so it hits real ids as well as zero and negative ones.
      return num(static_cast<std::int64_t>(rng() % 7) - 2);
    case 3:
      return GraphValue::unsigned_integer(rng());
    case 4:
      return num(INT64_MAX - static_cast<std::int64_t>(rng() % 2));
    case 5:
      return flt(0.5);
    case 6: {
      static const char* texts[] = {"int",   "Int", "graph", "kiv.interchange", "Person", "City", "Lives",
                                    "Knows", "",    "id"};
      return str(texts[rng() % 10]);
    }
    case 7: {
      GraphArray items;
      for (int i = static_cast<int>(rng() % 3); i > 0; --i) items.push_back(random_value(rng, depth - 1));
      return GraphValue::array(std::move(items));
    }
    default: {
      GraphObject members;
      static const char* keys[] = {"id", "model", "name", "from", "to", "props", "age", "type", "fields"};
      for (int i = static_cast<int>(rng() % 3); i > 0; --i) members[keys[rng() % 9]] = random_value(rng, depth - 1);
      return GraphValue::object(std::move(members));
    }
  }
}

// Replaces one randomly chosen value inside the tree (the root included).
void mutate_tree(GraphValue& v, std::mt19937_64& rng) {
  std::vector<GraphValue*> all{&v};
  // Walks by index because push_back may move the vector's storage. The tree itself stays
  // unchanged until the final assignment, so the collected pointers remain valid.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i]->is_array())
      for (GraphValue& item : all[i]->as_array()) all.push_back(&item);
    else if (all[i]->is_object())
      for (auto& [key, item] : all[i]->as_object()) all.push_back(&item);
  }
  *all[rng() % all.size()] = random_value(rng, 2);
}

}  // namespace

TEST(InterchangeFuzz, MutatedBytesGiveAValueOrAnError) {
  const std::string seed = seed_document();
  check_text(seed);
  std::mt19937_64 rng(20261216);
  for (int round = 0; round < 3000; ++round) check_text(mutate_bytes(seed, rng));
}

TEST(InterchangeFuzz, MutatedTreesGiveAValueOrAnError) {
  const GraphValue seed = *parse_json_value(seed_document());
  std::mt19937_64 rng(77);
  for (int round = 0; round < 2000; ++round) {
    // Each round damages a fresh copy, so edits do not pile up across rounds.
    GraphValue doc = seed;
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) mutate_tree(doc, rng);
    check_text(write_json(doc, JsonLayout::Compact));
  }
}

TEST(InterchangeFuzz, DeepNestingIsRefusedCleanly) {
  std::string deep_props = seed_document();
  // The Knows edge has no properties and supplies this empty map.
  const std::string marker = "\"props\": {}";
  const auto at = deep_props.find(marker);
  ASSERT_NE(at, std::string::npos);
  // The brackets balance, so depth is the only reason to refuse this text.
  deep_props.replace(at, marker.size(),
                     "\"props\": {\"x\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  EXPECT_FALSE(parse_interchange_json(deep_props));
  EXPECT_FALSE(parse_interchange_json(std::string(200000, '[')));
  EXPECT_FALSE(parse_interchange_json(std::string(200000, '{')));
}
