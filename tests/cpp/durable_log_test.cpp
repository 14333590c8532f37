/*
 * Tests the append log that lies beside a data file: reading it into operations, appending to it,
 * and replaying it over a session. The tests put raw bytes into the log through LogDir and compare
 * what the reader returns, or what the file holds after an append. One rule runs through them: a
 * record counts only once its line feed is there. An unfinished last line is skipped by the reader
 * and cut off by the next append, while a bad line that is complete makes the whole read fail.
 */
#include "runtime/durability/durable_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "runtime/durability/durable_operation_json.hpp"
#include "runtime/durability/log_replay.hpp"
#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;
namespace fs = std::filesystem;
using Op = DurableOperation;

namespace {

// A fresh empty directory per test, removed afterwards, with a data path inside it.
struct LogDir {
  fs::path dir;
  // The data path as a caller would spell it, before it is resolved. The log has the same name
  // with ".log" added.
  std::string data;
  LogDir() {
    dir = fs::temp_directory_path() / ("kiv-log-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    data = (dir / "graph.json").string();
  }
  ~LogDir() { fs::remove_all(dir); }
  // Needs only the folder to exist; neither the data file nor the log has to be there.
  DataPath at() const { return resolve_data_path(data).value(); }
  std::string log() const { return data + ".log"; }
  // Replaces the earlier log, since opening the stream truncates the file. The stream is a
  // temporary, so the bytes are flushed and the file closed before the next statement reads it.
  void write_log(const std::string& bytes) const { std::ofstream(log(), std::ios::binary) << bytes; }
  std::string read_log() const {
    std::ifstream in(log(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// The JSON writer adds no line feed, so the one that completes a record in the log is added here.
std::string line(const Op& op) {
  std::string out;
  write_durable_operation_json(op, out);
  return out + "\n";
}

// Gives "<ok>" for a successful read, so that an unexpected success fails the text comparison
// visibly.
std::string read_error(const LogDir& d) {
  auto records = read_durable_log(d.at());
  return records ? std::string("<ok>") : records.error().display();
}

// Reading and replay give this same text for a bad record, without the line or the cause.
const char kMalformed[] = "cannot load from file: malformed durable append log record";

}  // namespace

TEST(DurableLog, MissingEmptyAndBlankLogsHaveNoRecords) {
  LogDir d;
  auto missing = read_durable_log(d.at());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  // Form feeds and carriage returns count as blank here along with spaces and tabs. The last case
  // has no line feed at all and is no error either.
  for (const char* bytes : {"", "\n\n", " \t\f\r\n\f\f\n\r\n", "   "}) {
    d.write_log(bytes);
    auto records = read_durable_log(d.at());
    ASSERT_TRUE(records) << bytes;
    EXPECT_TRUE(records->empty()) << bytes;
  }
}

TEST(DurableLog, ReaderKeepsCompleteLinesInOrder) {
  LogDir d;
  const std::string crlf = R"({"DeleteRel":{"id":3}})"
                           "\r\n";
  // The DeleteNode of id 9 is complete JSON but has no line feed, so it is not returned: three
  // records come back, not four. The blank lines are passed over, and the carriage return before a
  // line feed does no harm.
  d.write_log(line(Op::DeleteNode{1}) + "\n  \n" + crlf + line(Op::Batch{}) + R"({"DeleteNode":{"id":9}})");
  auto records = read_durable_log(d.at());
  ASSERT_TRUE(records) << records.error().display();
  EXPECT_EQ(*records, (std::vector<Op>{Op::DeleteNode{1}, Op::DeleteRel{3}, Op::Batch{}}));

  d.write_log(line(Op::DeleteNode{1}) + "{\"DeleteNode\":{\"id\"");  // a torn last line is ignored
  EXPECT_EQ(read_durable_log(d.at())->size(), 1u);
}

TEST(DurableLog, ReaderRefusesTheWholeFileForOneBadLine) {
  LogDir d;
  // Each bad line stands between two good ones, and neither of those is returned. A form feed may
  // stand on a blank line, but it is not JSON white space, so after a record it spoils the line.
  for (const std::string& bad : {
           std::string(R"({"DeleteNode":{"id":1}}{"DeleteNode":{"id":2}})") + "\n",
           std::string(R"({"DeleteNode":{"id":1}})") + "\f\n",
           std::string("not json\n"),
       }) {
    d.write_log(line(Op::DeleteNode{5}) + bad + line(Op::DeleteNode{6}));
    EXPECT_EQ(read_error(d), kMalformed) << bad;
  }
}

TEST(DurableLog, ReaderReportsAnUnreadableLog) {
  LogDir d;
  // A directory under the log's name must be reported as an error and not be taken for a missing
  // log, which would read as no records.
  fs::create_directory(d.log());
  EXPECT_EQ(read_error(d), "cannot load from file: failed to read durable append log file");
}

TEST(DurableLog, AppendWritesOneFlushedLinePerRecord) {
  LogDir d;
  ASSERT_TRUE(append_durable_operation(d.at(), d.data, Op::DeleteNode{1}));
  ASSERT_TRUE(append_durable_operation(d.at(), d.data, Op::Batch{{Op::DeleteRel{2}}}));
  EXPECT_EQ(d.read_log(), line(Op::DeleteNode{1}) + line(Op::Batch{{Op::DeleteRel{2}}}));
  auto records = read_durable_log(d.at());
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 2u);
}

TEST(DurableLog, AppendCutsATornLastLineFirst) {
  LogDir d;
  // The first tail is a whole record that lacks only its line feed, and it is cut as well, because
  // the reader does not count it. Left in place, it would share a line with the new record, and
  // the reader refuses a line with two records.
  for (const std::string& torn : {std::string(R"({"DeleteNode":{"id":7}})"), std::string(R"({"Upse)")}) {
    d.write_log(line(Op::DeleteNode{1}) + torn);
    ASSERT_TRUE(append_durable_operation(d.at(), d.data, Op::DeleteNode{2}));
    EXPECT_EQ(d.read_log(), line(Op::DeleteNode{1}) + line(Op::DeleteNode{2}));
  }
  // A log made of one torn line only is emptied before the append.
  d.write_log(std::string(5000, 'x'));
  // There is no line feed in the 5000 bytes, so no part of the old content is kept.
  ASSERT_TRUE(append_durable_operation(d.at(), d.data, Op::DeleteNode{3}));
  EXPECT_EQ(d.read_log(), line(Op::DeleteNode{3}));
}

TEST(DurableLog, FailedAppendNamesTheDataFile) {
  LogDir d;
  fs::create_directory(d.log());
  // The data path is passed as text beside the resolved one, and the error message repeats that
  // text. Error 21 is Linux's number for a directory where a file was needed.
  auto appended = append_durable_operation(d.at(), d.data, Op::DeleteNode{1});
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().display(), "backend error: failed to append durable operation for '" + d.data +
                                            "': Is a directory (os error 21)");
}

namespace {
int writes_seen = 0;
// Lets each step through and only counts the writes. The count lives outside the function, so a
// test has to set it to zero before it installs the hook.
IoStatus count_writes(FileStep step, std::string_view) {
  if (step == FileStep::Write) ++writes_seen;
  return {};
}
}  // namespace

TEST(DurableLog, ARecordAndItsLineFeedAreOneWrite) {
  LogDir d;
  writes_seen = 0;
  test_only::set_file_step_hook(&count_writes);
  auto appended = append_durable_operation(d.at(), d.data, Op::DeleteNode{7});
  test_only::set_file_step_hook(nullptr);
  ASSERT_TRUE(appended);
  // If the line feed were a second write, a process that stopped between the two would leave a
  // full record without its end, and the next append would cut it.
  EXPECT_EQ(writes_seen, 1);
  EXPECT_EQ(d.read_log(), line(Op::DeleteNode{7}));
}

// ----- replay -----

TEST(LogReplay, AppliesEveryRecordOverTheSession) {
  LogDir d;
  RuntimeSession session = sample_session();
  // Nodes 4 and 5 bring the node counter to 6, and relationship 2 brings the other counter to 3.
  // The batch then deletes node 5, which takes relationship 2 along, and stores node 5 again with
  // a name; the counters stay at 6 and 3.
  d.write_log(line(Op::UpsertNode{StoredNode{4, {"Person"}, {{"name", str("Ann")}}}}) +
              line(Op::UpsertNode{StoredNode{5, {"City"}, {}}}) + line(Op::UpsertRel{StoredRel{2, "Lives", 4, 5, {}}}) +
              line(Op::Batch{{Op::DeleteNode{5}, Op::UpsertNode{StoredNode{5, {"City"}, {{"name", str("Rome")}}}}}}));
  ASSERT_TRUE(apply_session_log(session, d.at()));
  GraphStore store = store_of(session);
  EXPECT_EQ(store.next_node_id(), 6);
  EXPECT_EQ(store.next_rel_id(), 3);
  EXPECT_TRUE(store.rels().empty());  // the node delete took the relationship with it
  EXPECT_EQ(store.nodes().at(5).props.at("name"), str("Rome"));
  // Looks the node up by property through the session's backend, so the replayed data must be
  // visible to ordinary lookups as well.
  auto found = fetch_nodes_direct(session.backend, "Person", std::nullopt, PropertySeek{"name", str("Ann")});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, 4);
  EXPECT_EQ(d.read_log().empty(), false);  // replay never touches the log
}

TEST(LogReplay, IsAllOrNothing) {
  LogDir d;
  RuntimeSession session = sample_session();
  put_node(session, {"Person"}, {{"name", str("Ann")}});
  const GraphStore before = store_of(session);
  const SessionModelCatalog catalog = session.catalog;
  // The first record would succeed alone. The batch deletes node 1 and registers Thing before it
  // fails on Knows, which the sample already has as a relationship model. Since a failed batch
  // leaves its earlier changes behind, replay must keep them away from the session until the last
  // record has been applied.
  const std::string log =
      line(Op::UpsertNode{StoredNode{9, {"Person"}, {}}}) +
      line(Op::Batch{{Op::DeleteNode{1}, Op::RegisterNodeModel{RuntimeNodeModel{"Thing", "Thing", "t", IdType::Int64,
                                                                                 ModelOrigin::Declared, {}}},
                      Op::RegisterNodeModel{
                          RuntimeNodeModel{"Knows", "Knows", "k", IdType::Int64, ModelOrigin::Declared, {}}}}});
  d.write_log(log);
  auto replayed = apply_session_log(session, d.at());
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error().display(), "cannot load from file: failed to apply session log file");
  EXPECT_EQ(store_of(session).nodes(), before.nodes());
  EXPECT_EQ(store_of(session).next_node_id(), before.next_node_id());
  EXPECT_EQ(session.catalog, catalog);
  EXPECT_EQ(d.read_log(), log);

  // This failure comes while the log is read: "{}" is valid JSON but names no operation. The good
  // record after it is not applied.
  d.write_log("{}\n" + line(Op::UpsertNode{StoredNode{9, {"Person"}, {}}}));
  replayed = apply_session_log(session, d.at());
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error().display(), kMalformed);
  EXPECT_EQ(store_of(session).nodes(), before.nodes());
}

TEST(DurableLog, FailedWriteCutsTheLogBack) {
  LogDir d;
  d.write_log(line(Op::DeleteNode{1}) + "{\"torn");
  const std::string kept = line(Op::DeleteNode{1});
  // A file size limit a few bytes past the kept content makes the record's write fail
  // part way through (EFBIG once the signal is ignored).
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process; when it is ignored, the write returns an error that the
  // code can handle.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // The torn tail is cut first, which leaves the file at kept.size(), so five bytes of the new
  // record still fit below the limit. Those five must be cut again after the failure. Only the
  // soft limit is lowered, so it can be raised back without special rights.
  small.rlim_cur = kept.size() + 5;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto appended = append_durable_operation(d.at(), d.data, Op::DeleteNode{123456});
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit and the signal handler are both restored before the next ASSERT, which could leave
  // the test early and let them affect later tests.
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(appended);
  EXPECT_NE(appended.error().text.find("(os error 27)"), std::string::npos) << appended.error().text;
  EXPECT_EQ(d.read_log(), kept);
}
