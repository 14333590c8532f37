/*
 * Checks that a session saved as JSON or binary loads back with the same graph and catalog, and
 * that a failed load leaves the session as it was. The tests build sessions with the shared
 * fixture, save them into a directory of their own, sometimes overwrite the main file, its .bak or
 * its .log with chosen bytes, then load and compare. A save writes the main file and its backup
 * and removes the log, so damaged bytes or a log meant for a load must be put in place after the
 * save.
 */
#include "runtime/durability/session_files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "backend/persisted/durable_file.hpp"
#include "runtime/durability/binary_session.hpp"
#include "runtime/session/node_writes.hpp"
#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;
namespace fs = std::filesystem;

namespace {

// The name joins the process id and the running test's name, so tests run in parallel do not share
// files. It must be created inside a test body, where current_test_info() is not null. The
// destructor also runs when a failed ASSERT returns early.
struct TempDir {
  fs::path dir;
  TempDir() {
    dir = fs::temp_directory_path() / ("kiv-session-files-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids get reused, so leftovers under the same name are cleared first; a stray file
    // would upset the file count in RoundTripInBothFormats.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TempDir() { fs::remove_all(dir); }
  std::string file(const std::string& name) const { return (dir / name).string(); }
};

// An unreadable file yields the text <missing>, so a comparison with expected bytes fails with a
// readable message instead of dereferencing an empty result.
std::string contents(const std::string& path) { return read_whole_file(path).value_or("<missing>"); }

// The temporary stream is closed at the end of the statement, so the bytes are written out before
// a following load opens the file.
void put_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string status_text(const Status& s) { return s ? std::string("<ok>") : s.error().display(); }

// Every value kind, with the pairs that must stay apart (1 and 1.0, 0 and -0.0) and the
// unsigned values beyond the signed range.
Props every_value_kind() {
  GraphObject nested{{"b", num(-2)}, {"a", GraphValue::array({GraphValue::null(), flt(0.5)})}};
  // The smallest signed 64-bit value is written as a subtraction because 9223372036854775808 does
  // not fit a signed literal. "big" is 2^64 - 1 and "above_signed" is 2^63, one past the signed
  // maximum. "text" mixes characters that JSON has to escape with a two-byte UTF-8 sequence.
  return Props{
      {"null", GraphValue::null()},
      {"yes", GraphValue::boolean(true)},
      {"no", GraphValue::boolean(false)},
      {"int", num(1)},
      {"float", flt(1.0)},
      {"neg", num(-9223372036854775807LL - 1)},
      {"big", GraphValue::unsigned_integer(18446744073709551615ull)},
      {"above_signed", GraphValue::unsigned_integer(9223372036854775808ull)},
      {"negzero", flt(-0.0)},
      {"tiny", flt(1.5e-7)},
      {"huge", flt(2.5e300)},
      {"text", str("quote \" backslash \\ tab \t ctl \x01 \xc3\xa9 /")},
      {"empty", str("")},
      {"list", GraphValue::array({num(1), flt(1.0), str("x")})},
      {"object", GraphValue::object(nested)},
  };
}

// A session with both model kinds, nodes with and without labels and properties,
// relationships, and a deleted node so that the counter runs ahead of the largest id.
RuntimeSession rich_session() {
  RuntimeSession session = sample_session();
  // Must stay the first node created: it gets id 1, which LoadedValuesKeepTheirKinds looks up.
  const StoredNode a = put_node(session, {"Person"}, every_value_kind());
  const StoredNode b = put_node(session, {"City", "Place"}, {{"name", str("Oslo")}});
  const StoredNode c = put_node(session, {}, {});
  put_rel(session, "Lives", a.id, b.id, {{"since", num(2001)}, {"note", str("n")}});
  put_rel(session, "Knows", a.id, a.id);
  // Takes id 4 and is then deleted, so ids 1 to 3 remain while the next id is 5. A load that
  // derived the counter from the largest stored id would give 4 and be caught.
  const StoredNode gone = put_node(session, {"Person"}, {{"name", str("gone")}});
  InMemoryTx tx = *session.backend.begin();
  EXPECT_TRUE(tx.delete_node(gone.id));
  EXPECT_TRUE(std::move(tx).commit());
  (void)c;
  return session;
}

void expect_same_session(const RuntimeSession& actual, const RuntimeSession& expected) {
  expect_same_store(store_of(actual), store_of(expected));
  EXPECT_EQ(actual.catalog, expected.catalog);
}

// Compared byte for byte, so the two-space indentation, the key order and the absence of a final
// newline all matter.
constexpr const char* kEmptyJson = R"({
  "graph": {
    "next_node_id": 1,
    "next_rel_id": 1,
    "nodes": {},
    "rels": {}
  },
  "catalog": {
    "node_models": {},
    "rel_models": {}
  }
})";

}  // namespace

TEST(SessionFiles, EmptySessionFiles) {
  TempDir tmp;
  RuntimeSession session = new_runtime_session();
  ASSERT_TRUE(save_session_snapshot(session, SessionFormat::Json, tmp.file("s.json")));
  EXPECT_EQ(contents(tmp.file("s.json")), kEmptyJson);

  ASSERT_TRUE(save_session_snapshot(session, SessionFormat::Binary, tmp.file("s.bin")));
  const std::string bytes = contents(tmp.file("s.bin"));
  std::string expected(48, '\0');
  expected[0] = 1;
  expected[8] = 1;
  EXPECT_EQ(bytes, expected);

  // Each file is loaded over a filled session, which shows that loading replaces the old contents:
  // nodes, relationships, models and raised counters must all be gone afterwards.
  for (auto [format, name] : {std::pair{SessionFormat::Json, "s.json"}, std::pair{SessionFormat::Binary, "s.bin"}}) {
    RuntimeSession loaded = rich_session();
    ASSERT_TRUE(load_session_snapshot(loaded, format, tmp.file(name)));
    expect_same_session(loaded, session);
  }
}

TEST(SessionFiles, RoundTripInBothFormats) {
  TempDir tmp;
  const RuntimeSession session = rich_session();
  ASSERT_EQ(store_of(session).next_node_id(), 5);
  for (auto format : {SessionFormat::Json, SessionFormat::Binary}) {
    const std::string path = tmp.file(format == SessionFormat::Json ? "g.json" : "g.bin");
    // An existing log must be gone after the save; otherwise the next load would replay it on top
    // of a snapshot that is already complete.
    put_file(path + ".log", "");
    ASSERT_TRUE(save_session_snapshot(session, format, path));
    // The file and its backup hold the same bytes; no log and no temporary file remain.
    EXPECT_EQ(contents(path), contents(path + ".bak"));
    EXPECT_FALSE(fs::exists(path + ".log"));

    RuntimeSession loaded = new_runtime_session();
    ASSERT_TRUE(load_session_snapshot(loaded, format, path)) << path;
    expect_same_session(loaded, session);
    // Saving the loaded state again gives the same bytes.
    const std::string again = tmp.file("again");
    // Equal bytes after a load and a second save mean that the output depends on the session's
    // contents, not on how the session was built.
    ASSERT_TRUE(save_session_snapshot(loaded, format, again));
    EXPECT_EQ(contents(again), contents(path));
  }
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(tmp.dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
    ++files;
  }
  // Three saved paths, g.json, g.bin and again, each with a .bak, make six. The second pass
  // overwrites "again", so it adds nothing.
  EXPECT_EQ(files, 6u);
}

TEST(SessionFiles, LoadedValuesKeepTheirKinds) {
  TempDir tmp;
  const RuntimeSession session = rich_session();
  for (auto format : {SessionFormat::Json, SessionFormat::Binary}) {
    const std::string path = tmp.file("kinds");
    ASSERT_TRUE(save_session_snapshot(session, format, path));
    RuntimeSession loaded = new_runtime_session();
    ASSERT_TRUE(load_session_snapshot(loaded, format, path));
    // The copy needs a name of its own because props refers into it; a temporary store would be
    // destroyed at the end of the statement and leave props dangling.
    const GraphStore store = store_of(loaded);
    const Props& props = store.nodes().at(1).props;
    EXPECT_TRUE(props.at("int").is_u64());
    EXPECT_TRUE(props.at("float").is_f64());
    EXPECT_NE(props.at("int"), props.at("float"));
    EXPECT_EQ(props.at("big").as_u64(), 18446744073709551615ull);
    // -0.0 == 0.0 holds for doubles, so the sign bit is tested directly.
    EXPECT_TRUE(std::signbit(props.at("negzero").as_f64()));
  }
}

TEST(SessionFiles, FailuresHaveFixedTextsAndChangeNothing) {
  TempDir tmp;
  const std::string json = tmp.file("good.json");
  const std::string bin = tmp.file("good.bin");
  RuntimeSession other = sample_session();
  put_node(other, {"City"}, {{"name", str("x")}});
  ASSERT_TRUE(save_session_snapshot(other, SessionFormat::Json, json));
  ASSERT_TRUE(save_session_snapshot(other, SessionFormat::Binary, bin));

  // A file whose structure reads but whose first property value is not JSON text.
  BinaryPersistedSession bad_value;
  bad_value.graph.nodes[1] = BinaryStoredNode{1, {"City"}, {{"name", "not json"}}};
  put_file(tmp.file("bad-value.bin"), write_binary_persisted_session(bad_value));
  // The backup is good, yet the load below must still fail: once the main file's structure reads,
  // a bad property value does not send the loader to the backup.
  put_file(tmp.file("bad-value.bin.bak"), contents(bin));

  put_file(tmp.file("damaged.json"), "{");
  put_file(tmp.file("damaged.bin"), "short");
  // The byte 0xE9 followed by a quote is not valid UTF-8, and the expected error is a read
  // failure, not a deserialize failure.
  put_file(tmp.file("latin1.json"), "{\"\xe9\"}");
  put_file(tmp.file("latin1.json.bak"), contents(json));
  put_file(tmp.file("missing.json.bak"), contents(json));
  put_file(tmp.file("missing.bin.bak"), contents(bin));
  put_file(tmp.file("both.json"), "[]");
  put_file(tmp.file("both.json.bak"), "{}");
  // One byte shorter than the 48-byte file of an empty session, so even an all-zero file is cut
  // off before its end.
  put_file(tmp.file("both.bin"), std::string(47, '\0'));
  put_file(tmp.file("both.bin.bak"), std::string(10, '\0'));

  const std::string saves[][3] = {
      {"json", "no-dir/x.json", "cannot save to file: failed to write JSON session file"},
      {"binary", "no-dir/x.bin", "cannot save to file: failed to write binary session file"},
  };
  // Files that cannot be read fail at once even with a good backup beside them, as missing.json
  // and latin1.json do. Files that read but do not deserialize fail here because the backup is
  // absent (damaged) or bad as well (both). An empty name stands for the directory itself.
  const std::string loads[][3] = {
      {"json", "missing.json", "cannot load from file: failed to read JSON session file"},
      {"json", "latin1.json", "cannot load from file: failed to read JSON session file"},
      {"json", "damaged.json", "cannot load from file: failed to deserialize JSON session file"},
      {"json", "both.json", "cannot load from file: failed to deserialize JSON session file"},
      {"json", "", "cannot load from file: failed to read JSON session file"},
      {"binary", "missing.bin", "cannot load from file: failed to read binary session file"},
      {"binary", "damaged.bin", "cannot load from file: failed to deserialize binary session file"},
      {"binary", "both.bin", "cannot load from file: failed to deserialize binary session file"},
      {"binary", "bad-value.bin", "cannot load from file: failed to decode property value"},
  };

  RuntimeSession session = rich_session();
  // The good backups hold a single City node, so a load that wrongly fell back to one would also
  // show up as a changed session.
  const RuntimeSession before = snapshot_runtime_session(session);
  for (const auto& [format, name, text] : saves) {
    const auto f = format == "json" ? SessionFormat::Json : SessionFormat::Binary;
    EXPECT_EQ(status_text(save_session_snapshot(session, f, tmp.file(name))), text);
    EXPECT_FALSE(fs::exists(tmp.dir / "no-dir"));
  }
  for (const auto& [format, name, text] : loads) {
    const auto f = format == "json" ? SessionFormat::Json : SessionFormat::Binary;
    const std::string path = name.empty() ? tmp.dir.string() : tmp.file(name);
    const Status loaded = load_session_snapshot(session, f, path);
    EXPECT_EQ(status_text(loaded), text) << name;
    // EXPECT_EQ does not stop the test, so the error is looked at only if there is one.
    if (!loaded) {
      EXPECT_EQ(loaded.error().kind, ErrorKind::CannotLoad);
    }
    expect_same_session(session, before);
  }
}

TEST(SessionFiles, DamagedFileLoadsItsBackup) {
  TempDir tmp;
  const RuntimeSession saved = rich_session();
  for (auto format : {SessionFormat::Json, SessionFormat::Binary}) {
    const std::string path = tmp.file("g");
    ASSERT_TRUE(save_session_snapshot(saved, format, path));
    const std::string good = contents(path);
    // Half the file is lost, while the .bak written by the same save is still whole and must
    // supply the full session.
    put_file(path, good.substr(0, good.size() / 2));
    RuntimeSession session = new_runtime_session();
    ASSERT_TRUE(load_session_snapshot(session, format, path));
    expect_same_session(session, saved);
  }
}

TEST(SessionFiles, FailedLogReplayLeavesTheSessionAsItWas) {
  TempDir tmp;
  const std::string path = tmp.file("g.json");
  ASSERT_TRUE(save_session_snapshot(rich_session(), SessionFormat::Json, path));
  // Written after the save, which would have removed it. The snapshot itself is good, so the load
  // fails at the log, and the session must not have taken over the snapshot by then.
  put_file(path + ".log", "this is not a record\n");
  RuntimeSession session = sample_session();
  put_node(session, {"City"}, {{"name", str("kept")}});
  const RuntimeSession before = snapshot_runtime_session(session);
  const Status loaded = load_session_snapshot(session, SessionFormat::Json, path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, ErrorKind::CannotLoad);
  expect_same_session(session, before);
}

TEST(SessionFiles, LoadRaisesCountersAboveTheStoredIds) {
  TempDir tmp;
  const std::string path = tmp.file("edited.json");
  // Both stored counters are too low for the ids present. Node 7 is written as an object and node
  // 3 as an array of id, labels and properties; the loader accepts both forms. No model is defined
  // for "City" or "T", which does not stop the load.
  put_file(path, R"({"graph": {"next_node_id": 1, "next_rel_id": 2,
      "nodes": {"7": {"id": 7, "labels": ["City"], "props": {}}, "3": [3, [], {}]},
      "rels": {"9": {"id": 9, "rel_type": "T", "from": 3, "to": 7, "props": {}}}},
    "catalog": {"node_models": {}, "rel_models": {}}})");
  RuntimeSession session = new_runtime_session();
  ASSERT_TRUE(load_session_snapshot(session, SessionFormat::Json, path));
  GraphStore store = store_of(session);
  // The largest node id 7 lifts the counter from 1 to 8, and relationship 9 lifts the other from 2
  // to 10, so new records cannot reuse a stored id.
  EXPECT_EQ(store.next_node_id(), 8);
  EXPECT_EQ(store.next_rel_id(), 10);
  // The file holds no index maps, so these entries must have been built from the records during
  // the load.
  EXPECT_EQ(store.outgoing_index().at(3), IdSet{9});
  EXPECT_EQ(store.label_index().at("City"), IdSet{7});

  // Counters already above the ids stay as stored.
  put_file(path, R"({"graph": {"next_node_id": 50, "next_rel_id": 60, "nodes": {}, "rels": {}},
    "catalog": {"node_models": {}, "rel_models": {}}})");
  ASSERT_TRUE(load_session_snapshot(session, SessionFormat::Json, path));
  store = store_of(session);
  EXPECT_EQ(store.next_node_id(), 50);
  EXPECT_EQ(store.next_rel_id(), 60);
  EXPECT_TRUE(store.nodes().empty());
}
