#include "runtime/durability/data_path_lock.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using namespace kiv;
namespace fs = std::filesystem;

namespace {

struct LockDir {
  fs::path dir;
  LockDir() {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir = fs::temp_directory_path() / ("kiv-lock-" + std::to_string(::getpid()) + "-" + test);
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
  }
  ~LockDir() { fs::remove_all(dir); }
};

// The outcome of taking a lock in a child process: 0 taken, 1 refused as held, 2 other.
int lock_in_child(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    alarm(10);
    auto lock = lock_data_path(path);
    if (lock) ::_exit(0);
    ::_exit(lock.error().text == "data path '" + path + "' is in use by another process" ? 1 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

}  // namespace

TEST(DataPathLock, OnePathUnderEverySpelling) {
  LockDir d;
  fs::create_directory_symlink(d.dir / "sub", d.dir / "link");
  const std::string real = fs::canonical(d.dir).string() + "/sub/g.log";
  for (const std::string spelling : {"sub/g", "sub/./g", "sub//g", "link/g", "sub/../sub/g"})
    EXPECT_EQ(data_path_key((d.dir / spelling).string()), real) << spelling;
  EXPECT_NE(data_path_key((d.dir / "sub/h").string()), real);
  // Names without a usable final component share the default log, and so the key.
  EXPECT_EQ(data_path_key((d.dir / "sub/\xff").string()), fs::canonical(d.dir).string() + "/sub/kiv-data.log");
  // A directory that does not exist is taken as written.
  EXPECT_EQ(data_path_key("/no/such/dir/g"), "/no/such/dir/g.log");
}

TEST(DataPathLock, HeldAgainstOtherProcessesSharedInsideOne) {
  LockDir d;
  const std::string path = (d.dir / "sub/g").string();
  const std::string other_spelling = (d.dir / "sub/./g").string();
  EXPECT_EQ(lock_in_child(path), 0);
  {
    auto first = lock_data_path(path);
    ASSERT_TRUE(first) << first.error().display();
    auto second = lock_data_path(other_spelling);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->key(), second->key());
    EXPECT_EQ(lock_in_child(path), 1);
    EXPECT_EQ(lock_in_child(other_spelling), 1);
    EXPECT_EQ(lock_in_child((d.dir / "sub/h").string()), 0);
    *first = DataPathLock();
    EXPECT_EQ(lock_in_child(path), 1);  // the second hold keeps it
  }
  EXPECT_EQ(lock_in_child(path), 0);
  // The lock is no file: the folder stays empty.
  EXPECT_TRUE(fs::is_empty(d.dir / "sub"));
}

// A forked child gets no share of its parent's holds: once the parent lets go of a path,
// the path is free again, for the parent and for others, while the child still runs.
TEST(DataPathLock, AForkedChildKeepsNoHoldOfItsParent) {
  LockDir d;
  const std::string path = (d.dir / "sub/g").string();
  auto lock = lock_data_path(path);
  ASSERT_TRUE(lock) << lock.error().display();
  int done[2];
  int started[2];
  ASSERT_EQ(::pipe(done), 0);
  ASSERT_EQ(::pipe(started), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(10);
    ::close(done[1]);
    char byte = 1;
    (void)!::write(started[1], &byte, 1);  // the fork's handlers have run in this process
    (void)!::read(done[0], &byte, 1);      // runs until the parent is done
    ::_exit(0);
  }
  ::close(done[0]);
  ::close(started[1]);
  char byte = 0;
  ASSERT_EQ(::read(started[0], &byte, 1), 1);
  ::close(started[0]);
  *lock = DataPathLock();
  EXPECT_EQ(lock_in_child(path), 0);
  auto again = lock_data_path(path);
  EXPECT_TRUE(again) << again.error().display();
  ::close(done[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
}
