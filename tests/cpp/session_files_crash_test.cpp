// The files of a session change as one step: a save to the session's own data path, a
// load and an import under autocommit, and the snapshot after a failed append, each
// stopped after every file step (a write, a flush, a rename, a removal, a cut), by a
// crash (the process ends there) or by a failure of that step. Opening the path
// afterwards gives the whole state before or the whole state after, never a mix, and a
// failed step leaves no temporary file behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backend/persisted/durable_file.hpp"
#include "runtime/durability/autocommit_files.hpp"
#include "runtime/durability/durable_apply.hpp"
#include "runtime/durability/persisted_session.hpp"
#include "runtime/durability/session_files.hpp"
#include "runtime/session/interchange_export.hpp"
#include "runtime/session/interchange_import.hpp"
#include "session_fixture.hpp"

using namespace kiv;
using namespace kiv::testing;
namespace fs = std::filesystem;
using Op = DurableOperation;

namespace {

// ----- the step seam: stop at the n-th file step -----

int steps_left = 0;       // the step that stops is the one that brings this to zero
bool crash_there = false;  // end the process there, or fail the step
int steps_seen = 0;

IoStatus stop_at_step(FileStep, std::string_view) {
  ++steps_seen;
  if (--steps_left != 0) return {};
  if (crash_there) ::_exit(77);
  return std::unexpected(std::make_error_code(std::errc::io_error));
}

struct ArmedSeam {
  ArmedSeam(int step, bool crash) {
    steps_left = step;
    crash_there = crash;
    steps_seen = 0;
    test_only::set_file_step_hook(&stop_at_step);
  }
  ~ArmedSeam() { test_only::set_file_step_hook(nullptr); }
};

// ----- states -----

Op upsert_node(NodeId id, std::string name) {
  return Op::UpsertNode{StoredNode{id, NodeLabels{"Person"}, Props{{"name", str(std::move(name))}}}};
}
Op upsert_rel(RelId id, NodeId from, NodeId to) { return Op::UpsertRel{StoredRel{id, "Knows", from, to, Props{}}}; }

// A record of a change already in memory, under a change's step of its own.
Status record(AutocommitFiles& files, const RuntimeSession& session, const Op& op) {
  auto step = files.begin_change();
  if (!step) return fail(std::move(step.error()));
  return files.record(session, *step, op);
}

// A change as a write makes it: begun, applied in memory, then recorded by the autocommit
// files.
Status change(RuntimeSession& session, AutocommitFiles& files, Op op) {
  auto step = files.begin_change();
  if (!step) return fail(std::move(step.error()));
  session.backend.shared_store->with_lock([&](GraphStore& store) {
    EXPECT_TRUE(apply_durable_operation(store, session.catalog, op));
  });
  return files.record(session, *step, op);
}

PersistedSession state_of(const RuntimeSession& session) { return snapshot_persisted_session(session); }

std::optional<PersistedSession> opened_state(const std::string& path, SessionFormat format) {
  auto read = read_session_snapshot(format, path);
  if (!read) return std::nullopt;
  return state_of(*read);
}

bool has_temporary_files(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) return true;
  return false;
}

const char* name_of(SessionFormat format) { return format == SessionFormat::Json ? "json" : "binary"; }

// The state the path opens to in the format its data file is: a JSON file begins with its
// brace, a binary one with its node counter, which these tests keep small.
std::optional<PersistedSession> opened_as_it_is(const std::string& path) {
  const auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  return opened_state(path, bytes->starts_with('{') ? SessionFormat::Json : SessionFormat::Binary);
}

// One operation under test: `setup` makes the files in a fresh directory and leaves an
// autocommit session on them, or none; `run` is the operation. Both run in the process
// that may crash, so that the data path's lock is that process's own.
using Files = std::optional<AutocommitFiles>;
struct Scenario {
  std::string name;
  std::function<void(const fs::path& dir, RuntimeSession& session, Files& files)> setup;
  std::function<Status(const fs::path& dir, RuntimeSession& session, Files& files)> run;
  // Whether the session holds what its path opens to also after a failed step (a load or
  // an import, which replace the whole state).
  bool session_is_its_files = false;
  // Whether the path is opened in the format its data file is, rather than the tested one
  // (the files before the operation are in the other format).
  bool opens_as_it_is = false;
};

struct Outcomes {
  PersistedSession before;
  PersistedSession after;
};

class SessionFilesStop : public ::testing::TestWithParam<SessionFormat> {
 protected:
  void SetUp() override {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = fs::temp_directory_path() / ("kiv-stop-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  SessionFormat format() const { return GetParam(); }
  std::string data(const fs::path& dir) const { return (dir / "g").string(); }

  fs::path fresh_dir(const std::string& name) {
    const fs::path dir = root_ / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
  }

  // The states before and after the operation, from a run without stops.
  Outcomes outcomes(const Scenario& scenario) {
    const fs::path dir = fresh_dir(scenario.name + "-plain");
    RuntimeSession session = new_runtime_session();
    std::optional<AutocommitFiles> files;
    scenario.setup(dir, session, files);
    auto before = opened(scenario, dir);
    EXPECT_TRUE(before.has_value());
    EXPECT_TRUE(scenario.run(dir, session, files));
    auto after = opened(scenario, dir);
    EXPECT_TRUE(after.has_value());
    EXPECT_EQ(*after, state_of(session)) << scenario.name << ": the files hold the session after the operation";
    EXPECT_NE(*before, *after) << scenario.name << ": the operation changes something";
    return {*before, *after};
  }

  std::optional<PersistedSession> opened(const fs::path& dir, bool as_it_is = false) const {
    return as_it_is ? opened_as_it_is(data(dir)) : opened_state(data(dir), format());
  }
  std::optional<PersistedSession> opened(const Scenario& scenario, const fs::path& dir) const {
    return opened(dir, scenario.opens_as_it_is);
  }

  void expect_before_or_after(const fs::path& dir, const Outcomes& expected, const std::string& where,
                              bool as_it_is = false) {
    auto state = opened(dir, as_it_is);
    ASSERT_TRUE(state.has_value()) << where << ": the path does not open";
    EXPECT_TRUE(*state == expected.before || *state == expected.after) << where << ": a mixed state";
  }

  // Crashes the operation after each of its steps in turn, in a child process, and
  // opens the path after each crash; then fails each step in turn in this process.
  void stop_everywhere(const Scenario& scenario) {
    const Outcomes expected = outcomes(scenario);
    int crashes = 0;
    for (int step = 1;; ++step) {
      ASSERT_LT(step, 200) << scenario.name << ": the operation never ends";
      const fs::path dir = fresh_dir(scenario.name + "-crash-" + std::to_string(step));
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        alarm(30);
        RuntimeSession session = new_runtime_session();
        std::optional<AutocommitFiles> files;
        scenario.setup(dir, session, files);
        ArmedSeam seam(step, true);
        const bool done = scenario.run(dir, session, files).has_value();
        ::_exit(done ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << scenario.name << " step " << step;
      const std::string where = scenario.name + " crash after step " + std::to_string(step);
      expect_before_or_after(dir, expected, where, scenario.opens_as_it_is);
      if (WEXITSTATUS(status) != 77) {
        ASSERT_EQ(WEXITSTATUS(status), 0) << where;
        EXPECT_EQ(opened(scenario, dir), expected.after) << where;
        break;
      }
      ++crashes;
      // The next successful write of the path removes what the crashed one left.
      RuntimeSession again = new_runtime_session();
      install_persisted_session(again, *opened(scenario, dir));
      ASSERT_TRUE(save_session_snapshot(again, format(), data(dir)));
      EXPECT_FALSE(has_temporary_files(dir)) << where;
      expect_before_or_after(dir, expected, where + ", saved again", scenario.opens_as_it_is);
    }
    EXPECT_GT(crashes, 3) << scenario.name;

    for (int step = 1; step <= crashes; ++step) {
      const fs::path dir = fresh_dir(scenario.name + "-fail-" + std::to_string(step));
      RuntimeSession session = new_runtime_session();
      std::optional<AutocommitFiles> files;
      scenario.setup(dir, session, files);
      {
        ArmedSeam seam(step, false);
        (void)scenario.run(dir, session, files);
      }
      const std::string where = scenario.name + " failure of step " + std::to_string(step);
      expect_before_or_after(dir, expected, where, scenario.opens_as_it_is);
      EXPECT_FALSE(has_temporary_files(dir)) << where;
      if (scenario.session_is_its_files) {
        EXPECT_EQ(opened(scenario, dir), state_of(session)) << where;
      }
    }
  }

  fs::path root_;
};

// Nodes 1 and 2 saved; then edge 1->2 created and node 2 deleted, in the log.
void saved_pair_then_logged_delete(const fs::path& dir, RuntimeSession& session, Files& files,
                                   SessionFormat format) {
  auto opened = AutocommitFiles::open(session, (dir / "g").string(), format);
  ASSERT_TRUE(opened) << opened.error().display();
  files.emplace(std::move(*opened));
  ASSERT_TRUE(change(session, *files, upsert_node(1, "ann")));
  ASSERT_TRUE(change(session, *files, upsert_node(2, "bob")));
  ASSERT_TRUE(files->save(session, format, (dir / "g").string()));
  ASSERT_TRUE(change(session, *files, upsert_rel(1, 1, 2)));
  ASSERT_TRUE(change(session, *files, Op::DeleteNode{2}));
  ASSERT_TRUE(change(session, *files, upsert_node(3, "cy")));
}

}  // namespace

TEST_P(SessionFilesStop, SaveToTheOwnDataPath) {
  const SessionFormat f = format();
  stop_everywhere({std::string("save-") + name_of(f),
                   [f](const fs::path& dir, RuntimeSession& session, Files& files) {
                     saved_pair_then_logged_delete(dir, session, files, f);
                   },
                   [f](const fs::path& dir, RuntimeSession& session, Files& files) -> Status {
                     // The state after: one more change, saved to the own path.
                     session.backend.shared_store->with_lock([&](GraphStore& store) {
                       EXPECT_TRUE(apply_durable_operation(store, session.catalog, upsert_node(4, "dee")));
                     });
                     if (auto recorded = record(*files, session, upsert_node(4, "dee")); !recorded) return recorded;
                     return files->save(session, f, (dir / "g").string());
                   }});
}

TEST_P(SessionFilesStop, LoadUnderAutocommit) {
  const SessionFormat f = format();
  stop_everywhere({std::string("load-") + name_of(f),
                   [f](const fs::path& dir, RuntimeSession& session, Files& files) {
                     RuntimeSession other = new_runtime_session();
                     put_node(other, {"City"}, {{"name", str("Oslo")}});
                     ASSERT_TRUE(save_session_snapshot(other, f, (dir / "other").string()));
                     saved_pair_then_logged_delete(dir, session, files, f);
                   },
                   [f](const fs::path& dir, RuntimeSession& session, Files& files) -> Status {
                     auto read = read_session_snapshot(f, (dir / "other").string());
                     if (!read) return fail(std::move(read.error()));
                     return files->install(session, std::move(*read));
                   },
                   true});
}

TEST_P(SessionFilesStop, ImportUnderAutocommit) {
  const SessionFormat f = format();
  stop_everywhere({std::string("import-") + name_of(f),
                   [f](const fs::path& dir, RuntimeSession& session, Files& files) {
                     RuntimeSession source = sample_session();
                     put_node(source, {"City"}, {{"name", str("Oslo")}});
                     ASSERT_TRUE(export_session_json_file(source, resolve_data_path((dir / "doc.json").string()).value()));
                     auto opened = AutocommitFiles::open(session, (dir / "g").string(), f);
                     ASSERT_TRUE(opened);
                     files.emplace(std::move(*opened));
                     // An empty session whose log is not empty: its counters moved.
                     ASSERT_TRUE(change(session, *files, upsert_node(1, "ann")));
                     ASSERT_TRUE(change(session, *files, upsert_rel(1, 1, 1)));
                     ASSERT_TRUE(change(session, *files, Op::DeleteNode{1}));
                   },
                   [](const fs::path& dir, RuntimeSession& session, Files& files) -> Status {
                     RuntimeSession imported = new_runtime_session();
                     const DataPath doc = resolve_data_path((dir / "doc.json").string()).value();
                     if (auto read = import_session_json_file(imported, doc); !read) return read;
                     return files->install(session, std::move(imported));
                   },
                   true});
}

TEST_P(SessionFilesStop, SnapshotAfterAFailedAppend) {
  const SessionFormat f = format();
  stop_everywhere({std::string("snapshot-") + name_of(f),
                   [f](const fs::path& dir, RuntimeSession& session, Files& files) {
                     saved_pair_then_logged_delete(dir, session, files, f);
                     // The next change's append fails at its write: the change stays in
                     // memory only, and the files are out of step. It changes a node that
                     // the log sets too, so the old log must never meet the new snapshot.
                     session.backend.shared_store->with_lock([&](GraphStore& store) {
                       EXPECT_TRUE(apply_durable_operation(store, session.catalog, upsert_node(3, "cy2")));
                     });
                     {
                       ArmedSeam seam(1, false);
                       ASSERT_FALSE(record(*files, session, upsert_node(3, "cy2")));
                     }
                     ASSERT_FALSE(files->in_step());
                   },
                   [](const fs::path&, RuntimeSession& session, Files& files) -> Status {
                     return change(session, *files, upsert_node(5, "eve"));
                   }});
}

namespace {

SessionFormat other_than(SessionFormat format) {
  return format == SessionFormat::Json ? SessionFormat::Binary : SessionFormat::Json;
}

// A state of the given nodes.
PersistedSession state_with(std::vector<std::pair<NodeId, std::string>> nodes) {
  RuntimeSession session = new_runtime_session();
  session.backend.shared_store->with_lock([&](GraphStore& store) {
    for (auto& [id, name] : nodes)
      EXPECT_TRUE(apply_durable_operation(store, session.catalog, upsert_node(id, std::move(name))));
  });
  return state_of(session);
}

RuntimeSession session_with(const PersistedSession& state) {
  RuntimeSession session = new_runtime_session();
  install_persisted_session(session, state);
  return session;
}

// A data file with another path's file in its backup's place: "g" in the other format than
// `format`, with a log of changes made against it that its session left behind, and
// "g.bak" the data file of the path "g.bak", in `format`. Read as `format`, "g" does not
// parse (a binary "g" is UTF-8 text here, so that a JSON read parses it and fails); its
// backup standing in for it with g's log replayed over it would give a state that never
// was.
void other_format_file_beside_a_foreign_backup(const fs::path& dir, SessionFormat format) {
  const std::string path = (dir / "g").string();
  {
    RuntimeSession session = new_runtime_session();
    auto files = AutocommitFiles::open(session, path, other_than(format));
    ASSERT_TRUE(files) << files.error().display();
    ASSERT_TRUE(change(session, *files, upsert_node(9, "a9")));
    ASSERT_TRUE(change(session, *files, upsert_node(1, "a1")));
    ASSERT_TRUE(files->save(session, other_than(format), path));
    ASSERT_TRUE(change(session, *files, upsert_node(2, "l2")));
    ASSERT_TRUE(change(session, *files, Op::DeleteNode{1}));
  }
  ASSERT_TRUE(fs::file_size(path + ".log") > 0);
  const RuntimeSession foreign = session_with(state_with({{9, "b9"}, {1, "b1"}, {5, "b5"}}));
  ASSERT_TRUE(save_session_snapshot(foreign, format, path + ".bak"));
}

}  // namespace

TEST_P(SessionFilesStop, SaveOverADataFileOfTheOtherFormatBesideAForeignBackup) {
  const SessionFormat f = format();
  const PersistedSession saved = state_with({{9, "s9"}, {1, "s1"}, {7, "s7"}});
  stop_everywhere({std::string("save-over-other-format-") + name_of(f),
                   [f, saved](const fs::path& dir, RuntimeSession& session, Files&) {
                     other_format_file_beside_a_foreign_backup(dir, f);
                     install_persisted_session(session, saved);
                   },
                   [f](const fs::path& dir, RuntimeSession& session, Files&) -> Status {
                     return save_session_snapshot(session, f, (dir / "g").string());
                   },
                   false, true});
}

TEST_P(SessionFilesStop, OpenInTheOtherFormatThanItsDataFile) {
  const SessionFormat f = format();
  stop_everywhere({std::string("open-other-format-") + name_of(f),
                   [f](const fs::path& dir, RuntimeSession&, Files&) {
                     other_format_file_beside_a_foreign_backup(dir, f);
                   },
                   [f](const fs::path& dir, RuntimeSession& session, Files& files) -> Status {
                     auto opened = AutocommitFiles::open(session, (dir / "g").string(), f);
                     if (!opened) return fail(std::move(opened.error()));
                     files.emplace(std::move(*opened));
                     return {};
                   },
                   false, true});
}

// The same save failing for lack of room (a file-size limit, in a child): the path opens
// to its state before, never to the foreign backup with the data file's log replayed.
TEST_P(SessionFilesStop, ASaveOverADataFileOfTheOtherFormatThatRunsOutOfRoom) {
  const SessionFormat f = format();
  const fs::path dir = fresh_dir("no-room");
  other_format_file_beside_a_foreign_backup(dir, f);
  const auto before = opened_as_it_is(data(dir));
  ASSERT_TRUE(before.has_value());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(30);
    ::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::pair<NodeId, std::string>> many;
    for (NodeId id = 10; id < 300; ++id) many.emplace_back(id, std::string(100, 'm'));
    const RuntimeSession big = session_with(state_with(std::move(many)));
    // Room for the files as they are, not for the saved state.
    const rlimit limit{16384, 16384};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(save_session_snapshot(big, f, data(dir)) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the save fails";
  EXPECT_EQ(opened_as_it_is(data(dir)), before);
  EXPECT_FALSE(has_temporary_files(dir));
}

// An autocommit session opened in the other format than its data file, with the backup
// standing in for it, writes its files whole at once: its changes are never logged beside
// a data file they were not made against, and the path opens, in the format its data
// file is, to what the session holds.
TEST_P(SessionFilesStop, AnOpenInTheOtherFormatLogsItsChangesOnlyBesideItsOwnFile) {
  const SessionFormat f = format();
  const fs::path dir = fresh_dir("open-then-change");
  other_format_file_beside_a_foreign_backup(dir, f);
  RuntimeSession session = new_runtime_session();
  auto files = AutocommitFiles::open(session, data(dir), f);
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_TRUE(change(session, *files, upsert_node(3, "c3")));
  ASSERT_TRUE(change(session, *files, Op::DeleteNode{5}));
  EXPECT_EQ(opened_as_it_is(data(dir)), state_of(session));
  EXPECT_EQ(opened_state(data(dir), f), state_of(session));
  files = fail(BackendError::backend("released"));
}

// A save of "g" beside a free "g.bak" that a session of that path left with its own log
// ("g.bak.log"), stopped after each step: "g" opens to its state before or after, and
// "g.bak" to its old file with its log, its old file alone, or the saved state, never to
// the saved state with the old log replayed over it.
TEST_P(SessionFilesStop, SaveBesideABackupWithItsOwnLog) {
  const SessionFormat f = format();
  const auto with_nodes = [](std::vector<Op> ops) {
    RuntimeSession session = new_runtime_session();
    session.backend.shared_store->with_lock([&](GraphStore& store) {
      for (Op& op : ops) EXPECT_TRUE(apply_durable_operation(store, session.catalog, std::move(op)));
    });
    return session;
  };
  const RuntimeSession saved = with_nodes({upsert_node(1, "z1"), upsert_node(2, "z2")});
  const auto setup = [&](const fs::path& dir) {
    ASSERT_TRUE(save_session_snapshot(with_nodes({upsert_node(1, "z0")}), f, data(dir)));
    RuntimeSession other = new_runtime_session();
    auto files = AutocommitFiles::open(other, data(dir) + ".bak", f);
    ASSERT_TRUE(files) << files.error().display();
    ASSERT_TRUE(change(other, *files, upsert_node(1, "b1")));
  };
  const auto run = [&](const fs::path& dir) { return save_session_snapshot(saved, f, data(dir)); };
  const auto backup = [](const fs::path& dir) { return (dir / "g.bak").string(); };

  const fs::path plain = fresh_dir("backup-log-plain");
  setup(plain);
  const Outcomes data_file{*opened_state(data(plain), f), state_of(saved)};
  const std::vector<PersistedSession> backup_states{*opened_state(backup(plain), f), data_file.before,
                                                    data_file.after};
  ASSERT_NE(backup_states[0], backup_states[1]) << "the log changes the old backup";
  ASSERT_TRUE(run(plain));
  EXPECT_EQ(opened_state(backup(plain), f), data_file.after);
  EXPECT_FALSE(fs::exists(plain / "g.bak.log"));

  const auto expect_whole = [&](const fs::path& dir, const std::string& where) {
    expect_before_or_after(dir, data_file, where);
    auto opened = opened_state(backup(dir), f);
    ASSERT_TRUE(opened.has_value()) << where << ": the backup's path does not open";
    EXPECT_NE(std::ranges::find(backup_states, *opened), backup_states.end()) << where << ": a mixed backup";
  };
  int crashes = 0;
  for (int step = 1;; ++step) {
    ASSERT_LT(step, 100);
    const fs::path dir = fresh_dir("backup-log-crash-" + std::to_string(step));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(30);
      setup(dir);
      ArmedSeam seam(step, true);
      ::_exit(run(dir) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    const std::string where = "crash after step " + std::to_string(step);
    expect_whole(dir, where);
    if (WEXITSTATUS(status) != 77) {
      ASSERT_EQ(WEXITSTATUS(status), 0) << where;
      break;
    }
    ++crashes;
  }
  EXPECT_GT(crashes, 8);
  for (int step = 1; step <= crashes; ++step) {
    const fs::path dir = fresh_dir("backup-log-fail-" + std::to_string(step));
    setup(dir);
    {
      ArmedSeam seam(step, false);
      EXPECT_FALSE(run(dir));
    }
    const std::string where = "failure of step " + std::to_string(step);
    expect_whole(dir, where);
    EXPECT_FALSE(has_temporary_files(dir)) << where;
  }
}

INSTANTIATE_TEST_SUITE_P(BothFormats, SessionFilesStop,
                         ::testing::Values(SessionFormat::Json, SessionFormat::Binary),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// The pair that lost data before: nodes 1 and 2 saved, edge 1->2 created and node 2
// deleted in the log, saved again; the old log beside the new data file replays to the
// new state, with no edge left naming the deleted node.
TEST(SessionFilesReplay, OldLogOverTheNewDataFileGivesTheNewState) {
  const fs::path dir = fs::temp_directory_path() / ("kiv-replay-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "g").string();
  for (auto format : {SessionFormat::Json, SessionFormat::Binary}) {
    RuntimeSession session = new_runtime_session();
    std::optional<AutocommitFiles> files;
    saved_pair_then_logged_delete(dir, session, files, format);
    const std::string log = read_whole_file(path + ".log").value();
    ASSERT_TRUE(files->save(session, format, path));  // in step: the data file first, the log after
    const DataPath at = resolve_data_path(path).value();
    ASSERT_TRUE(write_file_atomic(at.folder, at.log(), log));
    auto opened = opened_state(path, format);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, state_of(session));
    EXPECT_TRUE(opened->graph.rels.empty());
    files.reset();
    fs::remove(path);
  }
  fs::remove_all(dir);
}

// A session copied into a forked child writes nothing: the files and the lock are its
// parent's, and a write of the child there would be a second writer on the path.
TEST(AutocommitFilesFork, AForkedChildWritesNothingThroughItsParentsFiles) {
  const fs::path dir = fs::temp_directory_path() / ("kiv-fork-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "g").string();
  RuntimeSession session = new_runtime_session();
  auto files = AutocommitFiles::open(session, path, SessionFormat::Json);
  ASSERT_TRUE(files) << files.error().display();
  ASSERT_TRUE(change(session, *files, upsert_node(1, "ann")));
  const std::string data = read_whole_file(path).value();
  const std::string log = read_whole_file(path + ".log").value();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    const std::string refused = "backend error: data path '" + path + "' is in use by another process";
    int written = 0;
    const auto count = [&](Status done) {
      if (done || done.error().display() != refused) ++written;
    };
    count(record(*files, session, upsert_node(2, "bob")));
    count(files->save(session, SessionFormat::Json, path));
    count(files->save(session, SessionFormat::Binary, path));
    count(files->install(session, new_runtime_session()));
    ::_exit(written);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "calls of the child that were not refused";
  EXPECT_EQ(read_whole_file(path).value(), data);
  EXPECT_EQ(read_whole_file(path + ".log").value(), log);
  // The parent's files go on as before.
  ASSERT_TRUE(change(session, *files, upsert_node(3, "cy")));
  EXPECT_EQ(opened_state(path, SessionFormat::Json), state_of(session));
  files = fail(BackendError::backend("released"));
  fs::remove_all(dir);
}

namespace {

IoStatus fail_first_rename(FileStep step, std::string_view) {
  static bool failed = false;
  if (step != FileStep::Rename || failed) return {};
  failed = true;
  return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
}

}  // namespace

// A save to the own data path in the other format that fails after it replaced the data
// file still leaves the files out of step: the next change writes the data file in the
// session's own format again, so the path keeps opening in that format.
TEST(AutocommitFilesOtherFormat, AFailedSaveInTheOtherFormatIsFollowedByASnapshotInTheOwnOne) {
  const fs::path dir = fs::temp_directory_path() / ("kiv-other-format-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "g").string();
  RuntimeSession session = new_runtime_session();
  auto files = AutocommitFiles::open(session, path, SessionFormat::Json);
  ASSERT_TRUE(files) << files.error().display();
  // A long name: its length in the binary file is no UTF-8, so the binary data file can
  // never be read as a JSON one (nor its JSON backup be read in its place).
  ASSERT_TRUE(change(session, *files, upsert_node(1, std::string(200, 'a'))));
  ASSERT_TRUE(files->save(session, SessionFormat::Json, path));  // no log left to fold
  test_only::set_file_step_hook(&fail_first_rename);
  const Status saved = files->save(session, SessionFormat::Binary, path);
  test_only::set_file_step_hook(nullptr);
  ASSERT_FALSE(saved);
  ASSERT_TRUE(change(session, *files, upsert_node(2, "bob")));
  EXPECT_EQ(opened_state(path, SessionFormat::Json), state_of(session));
  files = fail(BackendError::backend("released"));
  fs::remove_all(dir);
}

namespace {

// What the grandchild of a fork-after-fork run reports: its save's outcome, or nothing
// when it ended at the armed step.
enum class ChildSave { Done, Failed, Crashed };

// A parent process P opens autocommit files on the path and makes changes, then forks a
// child C and makes more changes, which C's copy of the session never sees, and ends. C
// waits for P's end and this process's go, changes its own memory, and saves its session
// to the path with the seam armed at `step`. Returns the state the path opened to before
// C's save (P's last state) and C's outcome.
std::pair<PersistedSession, ChildSave> save_in_child_after_parent_ended(const std::string& path,
                                                                         SessionFormat format, int step) {
  int report[2];
  int go[2];
  int started[2];
  EXPECT_EQ(::pipe(report), 0);
  EXPECT_EQ(::pipe(go), 0);
  EXPECT_EQ(::pipe(started), 0);
  const pid_t parent = ::fork();
  if (parent == 0) {
    alarm(30);
    ::close(report[0]);
    ::close(go[1]);
    ::close(started[0]);
    RuntimeSession session = new_runtime_session();
    auto files = AutocommitFiles::open(session, path, format);
    if (!files) ::_exit(2);
    bool ok = change(session, *files, upsert_node(1, "ann")).has_value() &&
              change(session, *files, upsert_node(2, "bob")).has_value() &&
              files->save(session, format, path).has_value() &&
              change(session, *files, upsert_rel(1, 1, 2)).has_value();
    const pid_t child = ::fork();
    if (child == 0) {
      // The fork's handlers have closed this process's copies of its parent's holds.
      char byte = 1;
      (void)!::write(started[1], &byte, 1);
      (void)!::read(go[0], &byte, 1);  // until this process's parent closes its end
      // A change of the child's memory alone, as one whose append was refused.
      session.backend.shared_store->with_lock(
          [&](GraphStore& store) { (void)apply_durable_operation(store, session.catalog, upsert_node(9, "kid")); });
      ArmedSeam seam(step, true);
      const char outcome = files->save(session, format, path) ? 'd' : 'f';
      (void)!::write(report[1], &outcome, 1);
      ::_exit(0);
    }
    ok = ok && change(session, *files, Op::DeleteNode{2}).has_value() &&
         change(session, *files, upsert_node(3, "cy")).has_value();
    ::_exit(ok ? 0 : 3);
  }
  ::close(report[1]);
  ::close(go[0]);
  ::close(started[1]);
  // Until the child runs, its copies of the parent's holds still hold the path.
  char byte = 0;
  EXPECT_EQ(::read(started[0], &byte, 1), 1);
  ::close(started[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(parent, &status, 0), parent);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto before = read_session_snapshot(format, path);
  EXPECT_TRUE(before.has_value()) << before.error().display();
  ::close(go[1]);  // the child may save now
  char outcome = 0;
  const ssize_t n = ::read(report[0], &outcome, 1);
  ::close(report[0]);
  // The child's outcome, or the end of its report when it ended at the armed step.
  const ChildSave saved = n != 1 ? ChildSave::Crashed : outcome == 'd' ? ChildSave::Done : ChildSave::Failed;
  return {before ? state_of(*before) : PersistedSession{}, saved};
}

}  // namespace

// A session inherited through fork is never in step with the files: its parent may have
// written more after the fork. Once the parent has ended, the child's save to the path
// folds the parent's log first, so the path opens, wherever the save stops, to the
// parent's last state or to the child's, never to the child's data file with the
// parent's log replayed over it.
TEST(AutocommitFilesFork, AChildsSaveAfterItsParentEndedLeavesAWholeState) {
  const fs::path root = fs::temp_directory_path() / ("kiv-fork-save-" + std::to_string(::getpid()));
  for (auto format : {SessionFormat::Json, SessionFormat::Binary}) {
    fs::remove_all(root);
    fs::create_directories(root / "plain");
    const auto [parent_state, plain] = save_in_child_after_parent_ended((root / "plain" / "g").string(), format, 0);
    ASSERT_EQ(plain, ChildSave::Done) << name_of(format);
    const auto child_state = opened_state((root / "plain" / "g").string(), format);
    ASSERT_TRUE(child_state);
    EXPECT_TRUE(child_state->graph.nodes.contains(9) && child_state->graph.nodes.contains(2));
    EXPECT_FALSE(child_state->graph.nodes.contains(3)) << "the parent's later change is not the child's";
    int crashes = 0;
    for (int step = 1;; ++step) {
      ASSERT_LT(step, 100);
      const fs::path dir = root / std::to_string(step);
      fs::create_directories(dir);
      const std::string path = (dir / "g").string();
      const auto [before, saved] = save_in_child_after_parent_ended(path, format, step);
      EXPECT_EQ(before, parent_state);
      // The child has ended once its end of the report closed; its files are as it left them.
      auto opened = opened_state(path, format);
      ASSERT_TRUE(opened) << name_of(format) << " step " << step;
      EXPECT_TRUE(*opened == parent_state || *opened == *child_state) << name_of(format) << " a mixed state at step "
                                                                      << step;
      if (saved != ChildSave::Crashed) {
        EXPECT_EQ(saved, ChildSave::Done);
        EXPECT_EQ(*opened, *child_state);
        break;
      }
      ++crashes;
    }
    EXPECT_GT(crashes, 3) << name_of(format);
  }
  fs::remove_all(root);
}
