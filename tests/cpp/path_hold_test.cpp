#include "runtime/durability/path_hold.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"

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
  std::string path(const std::string& name) const { return (dir / name).string(); }
};

// A path as the sessions key their holds: resolved, its data file's links followed.
DataPath resolved(const std::string& path) {
  auto key = resolve_data_file(path);
  EXPECT_TRUE(key) << path;
  return *key;
}

Result<WriterHold> writer(const std::string& path) { return take_writer_hold(resolved(path), path); }

Result<OperationHold> operation(const std::string& path, PathAccess access, const WriterHold* own = nullptr) {
  return hold_for_operation(resolved(path), path, access, own);
}

std::string in_use(const std::string& path, const char* by) {
  return "data path '" + path + "' is in use by another " + by;
}

// The outcome of a step in a child process: 0 done, 1 refused as held by another process,
// 2 anything else.
int in_child(const std::function<Status()>& step, const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    alarm(10);
    auto done = step();
    if (done) ::_exit(0);
    ::_exit(done.error().text == in_use(path, "process") ? 1 : 2);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

template <class Hold>
Status taken(Result<Hold> hold) {
  if (!hold) return fail(std::move(hold.error()));
  return {};
}

int writer_in_child(const std::string& path) {
  return in_child([&] { return taken(writer(path)); }, path);
}

int reader_in_child(const std::string& path) {
  return in_child([&] { return taken(operation(path, PathAccess::Read)); }, path);
}

}  // namespace

TEST(PathHold, OnePathUnderEverySpellingAndNoOtherPath) {
  LockDir d;
  fs::create_directory_symlink(d.dir / "sub", d.dir / "link");
  auto hold = writer(d.path("sub/g"));
  ASSERT_TRUE(hold) << hold.error().display();
  for (const std::string spelling : {"sub/g", "sub/./g", "sub//g", "link/g", "sub/../sub/g"}) {
    EXPECT_TRUE(hold->holds(resolved(d.path(spelling)))) << spelling;
    EXPECT_EQ(writer_in_child(d.path(spelling)), 1) << spelling;
  }
  EXPECT_FALSE(hold->holds(resolved(d.path("sub/h"))));
  EXPECT_EQ(writer_in_child(d.path("sub/h")), 0);
  // Names without a usable final component share the default backup and log, and so
  // are one path.
  auto unnamed = writer(d.path("sub/\xff"));
  ASSERT_TRUE(unnamed);
  EXPECT_TRUE(unnamed->holds(resolved(d.path("sub/\xfe"))));
  // The hold is no file: the folder stays empty.
  EXPECT_TRUE(fs::is_empty(d.dir / "sub"));
}

// A path covers its backup and log: another process can hold none of them as a data
// path, nor a path whose backup or log is the held one.
TEST(PathHold, APathHoldsItsBackupAndLog) {
  LockDir d;
  for (const std::string held : {"sub/g", "sub/g.bak", "sub/g.log"}) {
    auto hold = writer(d.path(held));
    ASSERT_TRUE(hold) << held;
    // g.bak and g.log are two files of their own: neither is the other's backup or log.
    for (const std::string other : {"sub/g", "sub/g.bak", "sub/g.log"})
      EXPECT_EQ(writer_in_child(d.path(other)), held == other || held == "sub/g" || other == "sub/g" ? 1 : 0)
          << held << " held, " << other << " taken elsewhere";
    EXPECT_EQ(writer_in_child(d.path("sub/g.bak.bak")), held == "sub/g.bak" ? 1 : 0) << held;
  }
  // Inside the process, an overlapping path is another session's.
  auto data = writer(d.path("sub/g"));
  ASSERT_TRUE(data);
  for (const std::string sibling : {"sub/g.bak", "sub/g.log"}) {
    auto refused = writer(d.path(sibling));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, in_use(d.path(sibling), "session"));
  }
  *data = WriterHold();
  auto backup = writer(d.path("sub/g.bak"));
  ASSERT_TRUE(backup);
  auto refused = writer(d.path("sub/g"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, in_use(d.path("sub/g"), "session"));
}

// Inside one process the newest session takes the path over; the path stays held as
// long as its writer lives, and is free once it is gone.
TEST(PathHold, TheNewestSessionOfAProcessTakesThePathOver) {
  LockDir d;
  const std::string path = d.path("sub/g");
  auto first = writer(path);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is_writer());
  auto second = writer(d.path("sub/./g"));
  ASSERT_TRUE(second);
  EXPECT_FALSE(first->is_writer());
  EXPECT_TRUE(second->is_writer());
  EXPECT_EQ(first->check_writer(path).error().text, in_use(path, "session"));
  EXPECT_TRUE(second->check_writer(path));
  *first = WriterHold();  // the earlier session goes: the path stays the newer one's
  EXPECT_TRUE(second->is_writer());
  EXPECT_EQ(writer_in_child(path), 1);
  *second = WriterHold();
  EXPECT_EQ(writer_in_child(path), 0);
}

// A session whose files did not open hands the path back to the newest earlier session
// that lives and was not displaced by one whose files opened; with none, the path is free.
TEST(PathHold, AFailedOpenHandsThePathBackOnlyToALiveSessionInStepWithTheFiles) {
  LockDir d;
  const std::string path = d.path("sub/g");
  auto a = writer(path);
  ASSERT_TRUE(a);
  a->settle();
  // Two opens take the path over one after the other and both fail, in either order.
  for (const bool newer_first : {false, true}) {
    auto b1 = writer(path);
    auto b2 = writer(path);
    ASSERT_TRUE(b1 && b2);
    (newer_first ? *b2 : *b1).hand_back(false);
    (newer_first ? *b1 : *b2).hand_back(newer_first);
    EXPECT_TRUE(a->is_writer()) << newer_first;
    // Told, once, when the open that handed the path back may have changed the files.
    EXPECT_EQ(a->take_files_changed(), newer_first);
    EXPECT_FALSE(a->take_files_changed());
  }
  // An open whose files opened displaces `a` for good: a later failed open hands the path
  // back to it while it lives, and leaves the path free once it is gone.
  auto b = writer(path);
  ASSERT_TRUE(b);
  b->settle();
  auto c = writer(path);
  ASSERT_TRUE(c);
  c->hand_back(false);
  EXPECT_TRUE(b->is_writer());
  EXPECT_FALSE(a->is_writer());
  auto e = writer(path);
  ASSERT_TRUE(e);
  *b = WriterHold();  // goes while e's open runs
  e->hand_back(false);
  EXPECT_FALSE(a->is_writer());
  EXPECT_EQ(writer_in_child(path), 0);
  // The same when the files of the session that displaced it opened while a newer open ran.
  auto p1 = writer(path);
  auto p2 = writer(path);
  auto p3 = writer(path);
  ASSERT_TRUE(p1 && p2 && p3);
  p2->settle();
  *p2 = WriterHold();
  p3->hand_back(false);
  EXPECT_FALSE(p1->is_writer());
  EXPECT_EQ(writer_in_child(path), 0);
}

TEST(PathHold, ShortOperationsReadAnyPathOfTheProcessAndWriteOnlyTheirWritersOwn) {
  LockDir d;
  const std::string path = d.path("sub/g");
  auto earlier = writer(path);
  auto hold = writer(path);
  ASSERT_TRUE(earlier && hold);
  EXPECT_TRUE(operation(path, PathAccess::Read));
  EXPECT_TRUE(operation(d.path("sub/g.log"), PathAccess::Read));
  EXPECT_TRUE(operation(path, PathAccess::Write, &*hold));
  for (const std::string target : {"sub/g", "sub/g.bak", "sub/g.log"}) {
    // Only the hold's own steps write its backup and log, never a save of the writer, and
    // no export of the writer replaces its data file.
    if (target != "sub/g") {
      EXPECT_FALSE(operation(d.path(target), PathAccess::Write, &*hold)) << target;
    }
    EXPECT_FALSE(operation(d.path(target), PathAccess::Export, &*hold)) << target;
    for (const WriterHold* other : {static_cast<const WriterHold*>(nullptr), static_cast<const WriterHold*>(&*earlier)}) {
      auto refused = operation(d.path(target), PathAccess::Write, other);
      ASSERT_FALSE(refused) << target;
      EXPECT_EQ(refused.error().text, in_use(d.path(target), "session"));
    }
  }
  EXPECT_TRUE(operation(d.path("sub/h"), PathAccess::Write));
  // Another process reads nothing of it.
  EXPECT_EQ(reader_in_child(path), 1);
  EXPECT_EQ(reader_in_child(d.path("sub/g.bak")), 1);
  EXPECT_EQ(reader_in_child(d.path("sub/h")), 0);
}

namespace {

// A child process that holds a short operation's hold on a path until let go.
class OperationElsewhere {
 public:
  explicit OperationElsewhere(const std::string& path) {
    int held[2];
    int release[2];
    EXPECT_EQ(::pipe(held), 0);
    EXPECT_EQ(::pipe(release), 0);
    child_ = ::fork();
    if (child_ == 0) {
      alarm(10);
      ::close(release[1]);
      auto hold = operation(path, PathAccess::Write);
      char byte = hold ? 1 : 0;
      (void)!::write(held[1], &byte, 1);
      (void)!::read(release[0], &byte, 1);  // held until the parent closes its end
      ::_exit(0);
    }
    ::close(release[0]);
    ::close(held[1]);
    release_ = release[1];
    char byte = 0;
    EXPECT_EQ(::read(held[0], &byte, 1), 1);
    EXPECT_EQ(byte, 1) << "the child took the hold";
    ::close(held[0]);
  }
  OperationElsewhere(const OperationElsewhere&) = delete;
  OperationElsewhere& operator=(const OperationElsewhere&) = delete;
  ~OperationElsewhere() {
    let_go();
    int status = 0;
    ::waitpid(child_, &status, 0);
  }
  void let_go() {
    if (release_ >= 0) ::close(std::exchange(release_, -1));
  }

 private:
  pid_t child_ = -1;
  int release_ = -1;
};

bool stop_now() { return true; }

}  // namespace

// Only a writer refuses a writer: a short operation under way in one process never makes
// another process's writer fail, and short operations wait for each other.
TEST(PathHold, ShortOperationsWaitForEachOtherAndNeverRefuseAWriter) {
  LockDir d;
  const std::string path = d.path("sub/g");
  {
    auto reading = operation(path, PathAccess::Read);
    ASSERT_TRUE(reading);
    EXPECT_EQ(writer_in_child(path), 0);
  }
  OperationElsewhere elsewhere(path);
  // This process's operation waits until the child lets go, and then goes ahead.
  std::atomic<bool> let_go = false;
  std::thread letter_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    let_go = true;
    elsewhere.let_go();
  });
  auto waited = operation(path, PathAccess::Read);
  EXPECT_TRUE(let_go) << "the operation did not wait";
  letter_go.join();
  EXPECT_TRUE(waited) << waited.error().display();
}

TEST(PathHold, AWaitForAPathCanBeInterrupted) {
  LockDir d;
  const std::string path = d.path("sub/g");
  OperationElsewhere elsewhere(path);
  set_interrupt_check(&stop_now);
  auto waited = operation(path, PathAccess::Read);
  set_interrupt_check(nullptr);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text, kInterruptedText);
}

// A forked child gets no share of its parent's holds: once the parent lets go of a path,
// the path is free again, for the parent and for others, while the child still runs. The
// child's copy of the parent's hold is no writer there.
TEST(PathHold, AForkedChildKeepsNoHoldOfItsParent) {
  LockDir d;
  const std::string path = d.path("sub/g");
  auto lock = writer(path);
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
    const Status checked = lock->check_writer(path);
    char byte = !checked && checked.error().text == in_use(path, "process");
    (void)!::write(started[1], &byte, 1);  // the fork's handlers have run in this process
    (void)!::read(done[0], &byte, 1);      // runs until the parent is done
    ::_exit(0);
  }
  ::close(done[0]);
  ::close(started[1]);
  char byte = 0;
  ASSERT_EQ(::read(started[0], &byte, 1), 1);
  EXPECT_EQ(byte, 1) << "the child's copy of the hold refuses as another process's";
  ::close(started[0]);
  *lock = WriterHold();
  EXPECT_EQ(writer_in_child(path), 0);
  auto again = writer(path);
  EXPECT_TRUE(again) << again.error().display();
  ::close(done[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
}

// A data file that is a symbolic link is the file it names: every link to it (relative
// against its own folder, absolute, in a chain, dangling) is one path with the target.
TEST(PathHold, ALinkedDataFileIsItsTarget) {
  LockDir d;
  fs::create_directories(d.dir / "rel");
  fs::create_symlink("sub/../rel/g", d.dir / "current");
  fs::create_symlink(d.dir / "current", d.dir / "chain");
  fs::create_symlink("rel/n", d.dir / "dangling");
  auto hold = writer(d.path("rel/g"));
  ASSERT_TRUE(hold) << hold.error().display();
  for (const std::string name : {"current", "chain"}) {
    const DataPath key = resolved(d.path(name));
    EXPECT_EQ(key.file, "g") << name;
    EXPECT_TRUE(hold->holds(key)) << name;
    EXPECT_EQ(writer_in_child(d.path(name)), 1) << name;
    EXPECT_EQ(reader_in_child(d.path(name)), 1) << name;
  }
  const DataPath dangling = resolved(d.path("dangling"));
  EXPECT_EQ(dangling.file, "n");
  EXPECT_TRUE(writer(d.path("rel/n"))->holds(dangling));
  // A target without a name of its own would share the default backup and log of its
  // folder (and of a file named as they are): the link stays the data file.
  for (const std::string odd : {"rel/\xff", "..", "rel/.."}) {
    fs::create_symlink(odd, d.dir / "odd");
    EXPECT_EQ(resolved(d.path("odd")).file, "odd") << odd;
    fs::remove(d.dir / "odd");
  }
  // A loop of links is no path.
  fs::create_symlink("loop", d.dir / "loop");
  EXPECT_EQ(resolve_data_file(d.path("loop")).error(), std::errc::too_many_symbolic_link_levels);
}

// A session displaced from its path may be behind the files: it writes none of them,
// also once the session that took the path over is gone; it may still read them.
// Whichever way the files overlap: a path whose backup or log is the old data file, or
// one whose data file is the old backup or log.
TEST(PathHold, ADisplacedSessionWritesNoneOfItsPathsFiles) {
  LockDir d;
  struct Case {
    std::string old_path;
    std::vector<std::string> refused;
  };
  const std::vector<Case> cases{
      {"sub/g", {"sub/g", "sub/g.bak", "sub/g.log"}},
      {"sub/x.bak", {"sub/x", "sub/x.bak", "sub/x.bak.bak", "sub/x.bak.log"}},
      {"sub/y.log", {"sub/y", "sub/y.log", "sub/y.log.bak", "sub/y.log.log"}},
  };
  for (const Case& c : cases) {
    const std::string path = d.path(c.old_path);
    auto first = writer(path);
    auto second = writer(path);
    ASSERT_TRUE(first && second) << c.old_path;
    *second = WriterHold();
    for (const std::string& target : c.refused) {
      for (const PathAccess access : {PathAccess::Write, PathAccess::Export}) {
        auto refused = operation(d.path(target), access, &*first);
        ASSERT_FALSE(refused) << c.old_path << " -> " << target;
        EXPECT_EQ(refused.error().text, in_use(d.path(target), "session"));
      }
      EXPECT_TRUE(operation(d.path(target), PathAccess::Read, &*first)) << c.old_path << " -> " << target;
    }
    EXPECT_TRUE(operation(d.path("sub/h"), PathAccess::Write, &*first));
    EXPECT_TRUE(operation(d.path("sub/h"), PathAccess::Export, &*first));
  }
}

namespace {

std::string g_taken_over_path;
std::optional<WriterHold> g_newer;

// An interrupt check that, as a Python signal handler might, opens a newer session on
// the path while the wait goes on.
bool take_the_path_over() {
  if (!g_newer) g_newer.emplace(writer(g_taken_over_path).value());
  return false;
}

}  // namespace

// What a wait let happen is seen after it: a writer whose path was taken over while its
// operation waited is refused once the wait ends.
TEST(PathHold, AWaitRechecksTheWriterAfterCodeRanDuringIt) {
  LockDir d;
  g_taken_over_path = d.path("sub/g");
  OperationElsewhere elsewhere(g_taken_over_path);
  auto own = writer(g_taken_over_path);
  ASSERT_TRUE(own);
  std::thread letter_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    elsewhere.let_go();
  });
  set_interrupt_check(&take_the_path_over);
  auto waited = operation(g_taken_over_path, PathAccess::Write, &*own);
  set_interrupt_check(nullptr);
  letter_go.join();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().text, in_use(g_taken_over_path, "session"));
  EXPECT_TRUE(g_newer && g_newer->is_writer());
  g_newer.reset();
}

namespace {

std::atomic<int> g_let_go{0};
void* count_let_go() {
  ++g_let_go;
  return nullptr;
}
void take_back(void*) {}

}  // namespace

// Threads of one process exclude each other on a path as processes do, and a waiting
// thread lets the caller's other threads run.
TEST(PathHold, ThreadsOfOneProcessWaitForEachOther) {
  LockDir d;
  const std::string path = d.path("sub/g");
  std::atomic<bool> let_go = false;
  std::atomic<bool> held = false;
  std::thread holder([&] {
    auto hold = operation(path, PathAccess::Write);
    EXPECT_TRUE(hold);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    let_go = true;
  });
  while (!held) std::this_thread::yield();
  set_wait_hooks({&count_let_go, &take_back});
  auto waited = operation(path, PathAccess::Write);
  set_wait_hooks({});
  EXPECT_TRUE(let_go) << "the operation did not wait";
  EXPECT_TRUE(waited) << waited.error().display();
  EXPECT_GT(g_let_go.load(), 0) << "the wait kept the caller's lock";
  holder.join();
  // One thread may nest operations on a path.
  auto outer = operation(path, PathAccess::Read);
  EXPECT_TRUE(outer && operation(path, PathAccess::Read));
}

namespace {

// A takeover waits while the writer is inside a step (its log append, with the interpreter
// let go), and happens once the step ended: a step never spans a takeover.
TEST(PathHold, ATakeoverWaitsForTheWritersStep) {
  LockDir d;
  const std::string path = d.path("sub/g");
  auto first = writer(path);
  ASSERT_TRUE(first);
  std::optional<WriterHold::Step> step;
  {
    auto begun = first->begin_step(path);
    ASSERT_TRUE(begun);
    step.emplace(std::move(*begun));
  }
  std::atomic<bool> taken = false;
  std::optional<WriterHold> second;
  std::thread taker([&] {
    auto hold = writer(path);
    EXPECT_TRUE(hold);
    if (hold) second.emplace(std::move(*hold));
    taken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(taken.load()) << "the takeover did not wait for the step";
  EXPECT_TRUE(first->is_writer());
  // The writer's next step, begun at once, comes after the waiting takeover: refused.
  step.reset();
  EXPECT_EQ(first->begin_step(path).error().text, in_use(path, "session"));
  taker.join();
  ASSERT_TRUE(taken.load() && second);
  EXPECT_TRUE(second->is_writer());
}

// A takeover from inside a step of the same thread (a signal handler that its wait ran)
// could never see that step end: it is refused at once.
TEST(PathHold, ATakeoverFromInsideTheWritersOwnStepIsRefused) {
  LockDir d;
  const std::string path = d.path("sub/g");
  auto first = writer(path);
  ASSERT_TRUE(first);
  auto step = first->begin_step(path);
  ASSERT_TRUE(step);
  auto inner = writer(path);
  ASSERT_FALSE(inner);
  EXPECT_EQ(inner.error().text, in_use(path, "session"));
  EXPECT_TRUE(first->is_writer());
}

// A thread that the interpreter stopped while it held a path for an operation never lets
// go: another operation is refused at once instead of waiting ten seconds. In a child, so
// that the stopped thread's mark ends with it.
TEST(PathHold, AnOperationHeldByAStoppedThreadIsRefusedAtOnce) {
  LockDir d;
  const std::string path = d.path("sub/g");
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(20);
    std::atomic<bool> stopped = false;
    std::thread([&] {
      auto hold = operation(path, PathAccess::Read);
      mark_this_thread_stopped();
      stopped = true;
      for (;;) ::pause();
    }).detach();
    while (!stopped) std::this_thread::yield();
    // A wait would ask the interrupt check every 100 ms; this one says it was asked.
    static std::atomic<bool> waited = false;
    set_interrupt_check([] {
      waited = true;
      return false;
    });
    auto refused = operation(path, PathAccess::Write);
    ::_exit(!refused && refused.error().text == in_use(path, "session") && !waited ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
