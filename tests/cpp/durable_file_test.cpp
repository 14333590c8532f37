/*
 * Tests the file layer for data files: how the names beside a data path are formed, how a file is
 * replaced through a temporary sibling and a rename, how the backup follows, and how whole files
 * and logs are read or removed. Most tests write into a fresh TempDir and then check both the
 * contents and the number of entries, so that a leftover temporary file shows up. Failures come
 * from a directory placed in the way or from a step hook. Hooks apply to the whole process, so
 * they are either cleared after use or set only in a forked child.
 */
#include "backend/persisted/durable_file.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/durability/log_replay.hpp"
#include "runtime/durability/session_log.hpp"

using namespace kiv;
namespace fs = std::filesystem;

namespace {

// A fresh empty directory per test, removed afterwards.
struct TempDir {
  fs::path dir;
  TempDir() {
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    // The process id keeps test processes that run at the same time apart, and the test name does
    // so for the tests inside one process.
    dir = fs::temp_directory_path() / ("kiv-durable-" + std::to_string(::getpid()) + "-" + test);
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TempDir() { fs::remove_all(dir); }
  std::string file(const std::string& name) const { return (dir / name).string(); }
};

// Gives an empty string for a file that cannot be opened as well as for an empty file.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file layer's writes on a path resolved here, as the sessions resolve theirs.
bool write_pair(const std::string& path, std::string_view bytes) {
  // A path that cannot be resolved gives false without any write, so false alone does not tell
  // which of the two steps failed.
  auto at = resolve_data_path(path);
  return at && write_file_atomic_with_backup(*at, bytes).has_value();
}

// Replaces the one file only; a backup beside it is left as it is.
bool write_one(const std::string& path, std::string_view bytes) {
  auto at = resolve_data_path(path);
  return at && write_file_atomic(at->folder, at->file, bytes).has_value();
}

// Counts hidden entries too, which matters because the names of temporary files begin with a dot.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

}  // namespace

TEST(DurableFile, SiblingNames) {
  // A trailing slash is dropped and the name before it is used. A path that ends in "..", the
  // root, and a name that is not UTF-8 have no usable last component and fall back to kiv-data. A
  // bare file name gets "./" as its folder.
  const std::pair<const char*, const char*> backups[] = {
      {"data/graph.json", "data/graph.json.bak"},
      {"graph.json", "./graph.json.bak"},
      {"/graph.json", "/graph.json.bak"},
      {"data/graph.json/", "data/graph.json.bak"},
      {"a/b/../", "a/b/kiv-data.bak"},
      {"/", "./kiv-data.bak"},
      {"data/\xff.json", "data/kiv-data.bak"},
      {"x//y", "x/y.bak"},
  };
  for (const auto& [path, backup] : backups) EXPECT_EQ(sibling_backup_path(path), backup) << path;
  EXPECT_EQ(sibling_log_path("data/graph.json"), "data/graph.json.log");
  EXPECT_EQ(sibling_log_path("data/\xff"), "data/kiv-data.log");

  // The temporary file sits in the folder of its target, since a rename can replace a file in one
  // step only within one file system. The name carries the process id and then a stamp of decimal
  // digits without a leading zero.
  const std::string prefix = "data/.graph.json.tmp-" + std::to_string(::getpid()) + "-";
  const std::string temp = sibling_temp_path("data/graph.json");
  ASSERT_TRUE(temp.starts_with(prefix)) << temp;
  const std::string stamp = temp.substr(prefix.size());
  EXPECT_FALSE(stamp.empty());
  EXPECT_NE(stamp[0], '0');
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_TRUE(sibling_temp_path("d/\xfe").starts_with("d/.kiv-temp.tmp-"));
}

TEST(DurableFile, AtomicWriteWithBackupLeavesTwoCopiesAndNoTemporary) {
  TempDir tmp;
  const std::string target = tmp.file("graph.json");
  ASSERT_TRUE(write_pair(target, "first"));
  ASSERT_TRUE(write_pair(target, "second"));
  EXPECT_EQ(contents(target), "second");
  EXPECT_EQ(contents(target + ".bak"), "second");
  EXPECT_EQ(entries(tmp.dir), 2u);

  // The single-file write goes past the backup, which still holds "second". Empty content is valid
  // and leaves an empty file.
  ASSERT_TRUE(write_one(target, ""));
  EXPECT_EQ(contents(target), "");
  EXPECT_EQ(contents(target + ".bak"), "second");
}

TEST(DurableFile, FailuresLeaveTheTargetAlone) {
  TempDir tmp;
  // Missing directory: nothing written, no backup.
  EXPECT_FALSE(write_pair(tmp.file("missing/graph.json"), "x"));
  EXPECT_EQ(entries(tmp.dir), 0u);

  // A directory as target: the rename fails and the temporary file is gone.
  fs::create_directories(tmp.dir / "sub");
  // A plain file cannot be renamed over a directory, so this fails only after the temporary file
  // was made. The one entry left is the directory itself.
  EXPECT_FALSE(write_one(tmp.file("sub"), "x"));
  EXPECT_TRUE(fs::is_directory(tmp.dir / "sub"));
  EXPECT_EQ(entries(tmp.dir), 1u);
}

// The data file is written first and the backup second. The flag in the error tells the caller on
// which side of the first rename the failure fell: with g.bak blocked, g already holds the new
// bytes; with h blocked, the backup is not made at all.
TEST(DurableFile, AFailedPairWriteTellsWhetherTheDataFileWasReplaced) {
  TempDir tmp;
  const DataPath at = resolve_data_path(tmp.file("g")).value();
  fs::create_directories(tmp.dir / "g.bak");  // in the way of the backup only
  const auto backup_failed = write_file_atomic_with_backup(at, "new");
  ASSERT_FALSE(backup_failed);
  EXPECT_TRUE(backup_failed.error().data_file_replaced);
  EXPECT_EQ(contents(tmp.file("g")), "new");

  fs::create_directories(tmp.dir / "h");  // in the way of the data file
  const DataPath blocked = resolve_data_path(tmp.file("h")).value();
  const auto data_failed = write_file_atomic_with_backup(blocked, "new");
  ASSERT_FALSE(data_failed);
  EXPECT_FALSE(data_failed.error().data_file_replaced);
  EXPECT_FALSE(fs::exists(tmp.dir / "h.bak"));
}

namespace {
// An error returned from the hook makes that step fail, here as if the disk were full. Other steps
// are let through, so the failure falls in the middle of a write.
IoStatus fail_writes(FileStep step, std::string_view) {
  if (step == FileStep::Write) return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
  return {};
}
}  // namespace

TEST(DurableFile, AFailedWriteRemovesItsTemporaryFile) {
  TempDir tmp;
  const std::string target = tmp.file("graph.json");
  ASSERT_TRUE(write_pair(target, "good"));
  test_only::set_file_step_hook(&fail_writes);
  EXPECT_FALSE(write_pair(target, "new"));
  // The hook stays in force until it is cleared. The check before this line is an EXPECT, since a
  // failed ASSERT would return from the test and leave the hook set for the tests that follow.
  test_only::set_file_step_hook(nullptr);
  EXPECT_EQ(contents(target), "good");
  // The two entries are the data file and the backup from the first write.
  EXPECT_EQ(entries(tmp.dir), 2u);
}

TEST(DurableFile, ASuccessfulWriteRemovesStaleTemporarySiblings) {
  TempDir tmp;
  const std::string target = tmp.file("g");
  // A child that has exited and been waited for supplies a process id that no longer belongs to a
  // running process.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string mine = std::to_string(::getpid()), gone = std::to_string(dead);
  // Leftovers count as stale when their process is gone, and also when they carry this process's
  // own id.
  const std::string stale[] = {".g.tmp-" + gone + "-1", ".g.tmp-" + mine + "-2"};
  // The first name belongs to the parent process, which still runs. The others do not fit the
  // pattern for target g: two belong to the targets g.bak and gg, one has no stamp, one has a
  // letter after its stamp, and one lacks the leading dot.
  const std::string kept[] = {".g.tmp-" + std::to_string(::getppid()) + "-3", ".g.bak.tmp-" + gone + "-4",
                              ".gg.tmp-" + gone + "-5", ".g.tmp-" + gone, ".g.tmp-" + gone + "-6x", "g.tmp-1-7"};
  for (const auto& name : stale) std::ofstream(tmp.file(name)) << "partial";
  for (const auto& name : kept) std::ofstream(tmp.file(name)) << "partial";
  ASSERT_TRUE(write_one(target, "x"));
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(tmp.file(name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(tmp.file(name))) << name;
}

TEST(DurableFile, APathHoldingANulByteTouchesNothing) {
  TempDir tmp;
  const std::string good = tmp.file("good.json");
  ASSERT_TRUE(write_pair(good, "good"));
  // Read as a C string, this path ends at the NUL and names the existing good.json, so passing it
  // to a system call would reach the wrong file. The length 4 is given because a string built from
  // the bare literal would stop at the NUL and be empty.
  const std::string cut = good + std::string("\0.v2", 4);
  EXPECT_EQ(resolve_data_path(cut).error(), std::errc::invalid_argument);
  const Folder folder = Folder::open(tmp.dir.string()).value();
  // Nine bytes of good.json, the NUL and three bytes of ".v2" make 13.
  const std::string cut_name = std::string("good.json\0.v2", 13);
  EXPECT_EQ(write_file_atomic(folder, cut_name, "bad").error(), std::errc::invalid_argument);
  EXPECT_EQ(read_whole_file(cut).error(), std::errc::invalid_argument);
  EXPECT_EQ(read_whole_file(folder, cut_name).error(), std::errc::invalid_argument);
  EXPECT_EQ(remove_file(folder, cut_name).error(), std::errc::invalid_argument);
  EXPECT_EQ(contents(good), "good");
  EXPECT_EQ(entries(tmp.dir), 2u);
}

TEST(DurableFile, ReadWholeFile) {
  TempDir tmp;
  const std::string target = tmp.file("blob");
  // The content is long enough that reading it may take several calls, and the NUL at index 7
  // shows that the length comes from the file and not from a terminator.
  std::string bytes(200000, 'a');
  bytes[7] = '\0';
  ASSERT_TRUE(write_one(target, bytes));
  EXPECT_EQ(read_whole_file(target).value(), bytes);
  EXPECT_FALSE(read_whole_file(tmp.file("nothing")));
  // Unlike a missing file, a directory can be opened for reading on Linux and fails only when it
  // is read.
  EXPECT_FALSE(read_whole_file(tmp.dir.string()));
}

TEST(SessionLogFiles, ClearRemovesTheLogAndAcceptsAMissingOne) {
  TempDir tmp;
  const std::string data = tmp.file("graph.json");
  const DataPath at = resolve_data_path(data).value();
  // No log exists yet, and clearing still succeeds, so a caller need not check for one first.
  EXPECT_TRUE(clear_session_log(at));
  std::ofstream(data + ".log") << "{}\n";
  EXPECT_TRUE(clear_session_log(at));
  EXPECT_FALSE(fs::exists(data + ".log"));

  RuntimeSession session = new_runtime_session();
  // With the log removed, replay finds nothing to apply and succeeds.
  EXPECT_TRUE(apply_session_log(session, at));
}

namespace {
// The backup's log becomes held as a data path of its own once the data file was renamed
// into place: a session opened it while the data file was written.
std::atomic<bool> g_log_held{false};
// Reports g.bak.log as held only once the flag is up, so a check made earlier in the same save
// still finds it free.
bool log_held_now(const Folder&, std::string_view name) { return g_log_held && name == "g.bak.log"; }
IoStatus hold_log_after_data_file(FileStep step, std::string_view path) {
  // Only the rename of the data file raises the flag; the backup is renamed under another name.
  if (step == FileStep::Rename && path == "g") g_log_held = true;
  return {};
}
}  // namespace

// A save never removes a file that a session opened as its data path while the save wrote
// its own data file: the pair fails after the data file and that file stays. In a child,
// since the hooks are the process's.
TEST(DurableFile, APairKeepsABackupLogThatBecameHeldDuringItsWrite) {
  TempDir tmp;
  ASSERT_TRUE(write_pair(tmp.file("g"), "old"));
  std::ofstream(tmp.file("g.bak.log")) << "held\n";
  const pid_t child = ::fork();
  if (child == 0) {
    set_held_name_check(&log_held_now);
    test_only::set_file_step_hook(&hold_log_after_data_file);
    const auto written = write_file_atomic_with_backup(resolve_data_path(tmp.file("g")).value(), "new");
    ::_exit(!written && written.error().data_file_replaced ? 0 : 1);
  }
  int status = 0;
  // Exit code 0 means that the write failed and that its error reported the data file as replaced.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(contents(tmp.file("g")), "new");
  // The old bytes show that the save stopped before it replaced the backup, so the held log and
  // the backup beside it are both unchanged.
  EXPECT_EQ(contents(tmp.file("g.bak")), "old");
  EXPECT_EQ(contents(tmp.file("g.bak.log")), "held\n");
}
