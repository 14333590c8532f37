#include "runtime/durability/path_hold.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "backend/persisted/open_file.hpp"
#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"
#include "runtime/durability/durable_log.hpp"

namespace kiv {
namespace {

// The three names a hold covers: the data file's stem, its backup and its log, each
// keyed on the folder's identity. The first is the path's key.
using CoveredNames = std::array<std::string, 3>;

// A file's name keyed on its folder's identity.
std::string folder_key(const Folder& folder, std::string_view name) {
  return std::to_string(folder.device()) + ":" + std::to_string(folder.inode()) + "/" + std::string(name);
}

CoveredNames covered_names(const DataPath& path) {
  return {folder_key(path.folder, path.stem), folder_key(path.folder, path.backup()),
          folder_key(path.folder, path.log())};
}

// Whether `name` is one of the names that the hold keyed `key` covers.
bool key_covers(const std::string& key, std::string_view name) {
  return name.starts_with(key) && (name.size() == key.size() || name.substr(key.size()) == ".bak" ||
                                   name.substr(key.size()) == ".log");
}

// The abstract socket names of a path's two holds: the writer's, which an autocommit
// session keeps for its life, and the one that each save, load, export and import keeps
// while it reads or writes the files.
constexpr std::string_view kWriterName = "kiv/data-path/";
constexpr std::string_view kOperationName = "kiv/data-path-op/";

// How long a file operation waits for another operation on the same path to end, and how
// often it looks again. Operations hold the path only while they read or write its files,
// so a longer wait means the other one is stuck.
constexpr auto kOperationWait = std::chrono::seconds(10);
constexpr auto kOperationRetry = std::chrono::milliseconds(2);

// FNV-1a over 128 bits: the abstract socket name must be short, and distinct names must
// not meet by chance.
std::string name_hash(std::string_view key) {
  using u128 = unsigned __int128;
  u128 hash = (static_cast<u128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  const u128 prime = (static_cast<u128>(1) << 88) | 0x13bU;
  for (const unsigned char byte : key) {
    hash ^= byte;
    hash *= prime;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (int i = 31; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[static_cast<unsigned>(hash & 0xF)];
    hash >>= 4;
  }
  return out;
}

// The address of the abstract name of one covered name: a NUL first, then the name's
// bytes, with no file behind it.
struct AbstractAddress {
  sockaddr_un address{};
  socklen_t length = 0;
  AbstractAddress(std::string_view kind, std::string_view key) {
    const std::string name = std::string(kind) + name_hash(key);
    address.sun_family = AF_UNIX;
    address.sun_path[0] = '\0';
    name.copy(address.sun_path + 1, name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

// The sockets bound to the names of one hold. Datagram sockets: a bound name can be
// looked for by connecting to it, which binds nothing.
using BoundNames = std::array<OpenFile, 3>;

void close_all(BoundNames& sockets) {
  for (OpenFile& socket : sockets) socket.close();
}

// Binds all three names, or none: the errno of the first that fails.
std::expected<BoundNames, int> bind_all(std::string_view kind, const CoveredNames& names) {
  BoundNames bound;
  for (std::size_t i = 0; i < names.size(); ++i) {
    bound[i] = OpenFile(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const AbstractAddress address(kind, names[i]);
    if (bound[i].get() < 0 || ::bind(bound[i].get(), address.get(), address.length) != 0) return std::unexpected(errno);
  }
  return bound;
}

// Whether some socket is bound to the name, by connecting to it: refused when nothing
// is. Errors: the errno of a socket that cannot be made.
std::expected<bool, int> name_is_bound(std::string_view kind, std::string_view key) {
  const OpenFile probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return std::unexpected(errno);
  const AbstractAddress address(kind, key);
  int error = 0;
  while (::connect(probe.get(), address.get(), address.length) != 0 && (error = errno) == EINTR) error = 0;
  if (error == 0) return true;
  if (error == ECONNREFUSED) return false;
  return std::unexpected(error);
}

struct WriterEntry {
  CoveredNames names;
  BoundNames sockets;
  std::uint64_t token = 0;  // the writer session's: a newer session takes the path over
  // The sessions taken over since the last whose files opened, oldest first: a session
  // whose files do not open hands the path back to the newest of them.
  std::vector<std::uint64_t> earlier;
  // An open that failed after it may have changed the files handed the path back, and
  // the writer has not yet been told (take_files_changed). Kept through takeovers and
  // hand-backs until told: telling a session that is in step costs a whole write, while
  // a session left unaware writes its log beside files that moved on.
  bool files_changed = false;
  // The thread of the writer's step under way (WriterHold::Step), if any: a takeover waits
  // for it to end. A thread that can never run on again ends none.
  std::optional<std::thread::id> step_thread;
  // The threads of newer sessions that wait for that step to end: the writer begins no
  // further step before they took the path over, or they would wait behind step after step.
  std::vector<std::thread::id> takeovers_waiting;
  bool in_step() const { return step_thread && !thread_stopped(*step_thread); }
  // Whether a takeover waits that may still go on: not one of a stopped thread, nor one of
  // the asking thread (a signal handler of its wait that changes the earlier session).
  bool takeover_waiting() const {
    const std::thread::id self = std::this_thread::get_id();
    return std::ranges::any_of(takeovers_waiting,
                               [&](std::thread::id thread) { return thread != self && !thread_stopped(thread); });
  }
  bool covers(std::string_view name) const { return std::ranges::find(names, name) != names.end(); }
};

struct OperationEntry {
  BoundNames sockets;
  std::thread::id thread;  // the thread whose operation it is; another thread waits for it
  int count = 0;           // that thread's operations on the path, one inside another
};

// This process's holds, under the key of their data file's stem.
struct Registry {
  std::mutex mutex;
  std::condition_variable steps;  // told when a writer's step ends or a takeover waits no more
  std::map<std::string, WriterEntry, std::less<>> writers;
  std::map<std::string, OperationEntry, std::less<>> operations;
  std::uint64_t last_token = 0;
};

Registry& registry() {
  static auto* held = new Registry();
  return *held;
}

// A forked child gets copies of this process's sockets. Kept open there, they would hold
// the paths for as long as the child lives, also after this process let go of them or
// ended. The child closes its copies at once and forgets the holds; the parent's stay
// open, so the paths stay the parent's. The registry's mutex is held across the fork, so
// that the child finds the registry whole.
void lock_registry_for_fork() { registry().mutex.lock(); }
void unlock_registry_in_parent() { registry().mutex.unlock(); }
void close_copies_in_child() {
  Registry& r = registry();
  for (auto& [key, entry] : r.writers) close_all(entry.sockets);
  for (auto& [key, entry] : r.operations) close_all(entry.sockets);
  r.writers.clear();
  r.operations.clear();
  // Threads of the parent that waited on it are not in the child, and its copy still
  // counts them: a fresh one is made in its place. The old one is not destroyed, which
  // would wait for those waiters.
  std::construct_at(&r.steps);
  r.mutex.unlock();
}

// Whether the calling thread holds the path keyed `key` for an operation of its own.
bool operation_of_this_thread(const std::string& key) {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  const auto it = r.operations.find(key);
  return it != r.operations.end() && it->second.thread == std::this_thread::get_id();
}

// Whether a file is a data file that some session, of this process or another, holds as
// its own path or is reading or writing: tidying the temporary files of one path never
// removes another path's data file, nor does a save remove such a file as its backup's
// log. The calling thread's own operation on that very path (the save that holds its
// backup's log while it removes it) is no other session's. A name that cannot be looked
// up is kept.
bool held_as_data_file(const Folder& folder, std::string_view name) {
  const std::string key = folder_key(folder, name);
  const auto written = name_is_bound(kWriterName, key);
  if (!written || *written) return true;
  if (operation_of_this_thread(key)) return false;
  const auto operated = name_is_bound(kOperationName, key);
  return !operated || *operated;
}

// What every hold is taken with: forked children let go of their copies, and tidying
// skips held data files.
void install_process_hooks() {
  static const bool installed = [] {
    // The stopped-thread marks are made first: fork handlers prepare in the reverse order
    // of their making, and the registry's mutex is taken before the marks' (a takeover
    // asks them with it held).
    (void)thread_stopped(std::thread::id());
    set_held_name_check(&held_as_data_file);
    return ::pthread_atfork(&lock_registry_for_fork, &unlock_registry_in_parent, &close_copies_in_child) == 0;
  }();
  (void)installed;
}

BackendError in_use(std::string_view path, std::string_view by) {
  return BackendError::backend("data path '" + std::string(path) + "' is in use by another " + std::string(by));
}

BackendError lock_failure(std::string_view path, int error) {
  return BackendError::backend("failed to lock data path '" + std::string(path) +
                               "': " + io_error_text({error, std::generic_category()}));
}

constexpr std::string_view kBySession = "session";
constexpr std::string_view kByProcess = "process";

// The writer of this process whose hold covers the name, if any. The registry's mutex
// is held.
const std::pair<const std::string, WriterEntry>* writer_covering(const Registry& r, std::string_view name) {
  for (const auto& item : r.writers)
    if (item.second.covers(name)) return &item;
  return nullptr;
}

// Ends one operation of this process on a path; the last lets go of its names. The
// registry's mutex is held.
void drop_operation(Registry& r, const std::string& key) {
  if (auto it = r.operations.find(key); it != r.operations.end() && --it->second.count == 0) r.operations.erase(it);
}

// Waits, with the registry's mutex and the interpreter let go, until `ready` holds of the
// registry (told through its `steps` condition), then runs `act` under the same hold of
// the mutex, so that nothing comes between what was waited for and what is done, and
// gives its outcome; none when a signal asked to stop, checked every 100 ms. `act` may not
// touch Python: the interpreter is taken back only after the mutex is let go.
template <class Ready, class Act>
auto wait_on_registry(Registry& r, Ready ready, Act act) -> std::optional<decltype(act())> {
  for (;;) {
    std::optional<decltype(act())> outcome;
    {
      UnlockedWait unlocked;
      std::unique_lock guard(r.mutex);
      if (r.steps.wait_for(guard, std::chrono::milliseconds(kInterruptPollMillis), ready)) outcome.emplace(act());
    }
    if (outcome) return outcome;
    if (interrupt_requested()) return std::nullopt;
  }
}

}  // namespace

// The steps of taking a hold, each one decision, with access to the holds' insides.
class PathHolds {
 public:
  static Result<WriterHold> take_writer(const DataPath& path, std::string_view shown);
  static Result<OperationHold> take_operation(const DataPath& path, std::string_view shown, PathAccess access,
                                              const WriterHold* own);

  static bool is_current(const Registry& r, const WriterHold& hold) {
    if (hold.pid_ != ::getpid()) return false;
    const auto it = r.writers.find(hold.key_);
    return it != r.writers.end() && it->second.token == hold.token_;
  }

 private:
  // What the writers of this process say to an operation: the refusal, if any ("another
  // session"), and which of its names they cover. The registry's mutex is held.
  struct InProcess {
    bool refused = false;
    std::array<bool, 3> written_here{};
  };
  static InProcess ask_writers_here(const Registry& r, const CoveredNames& names, PathAccess access,
                                    const WriterHold* own);

  // Takes this thread's place among the operations on the path: free, taken already by
  // this thread (one operation inside another), or busy with another thread's or
  // process's, or held for good by a thread that the interpreter stopped as it finalized.
  // Errors: the errno of a socket that cannot be made. The mutex is held.
  enum class Slot { Taken, BusyHere, BusyElsewhere, HeldByStopped };
  static std::expected<Slot, int> take_slot(Registry& r, const CoveredNames& names);

  // Whether a writer of another process holds one of the names not written here (for a
  // removal, the data file's name alone). Errors: the errno of a socket that cannot be
  // made.
  static std::expected<bool, int> written_elsewhere(const CoveredNames& names, const std::array<bool, 3>& here,
                                                    PathAccess access);

  // The takeover of a path or the hold of a free path, once no step of its writer is under
  // way. The registry's mutex is held.
  static Result<WriterHold> take_writer_now(Registry& r, CoveredNames names, std::string_view shown);
};

PathHolds::InProcess PathHolds::ask_writers_here(const Registry& r, const CoveredNames& names, PathAccess access,
                                                 const WriterHold* own) {
  InProcess answer;
  const bool own_current = own != nullptr && is_current(r, *own);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto* writer = writer_covering(r, names[i]);
    if (writer == nullptr) continue;
    answer.written_here[i] = true;
    if (access == PathAccess::Read) continue;
    // A removal touches the data file alone: only a writer that holds it refuses it.
    if (access == PathAccess::Remove) {
      if (i == 0) answer.refused = true;
      continue;
    }
    // Only the writer's own steps on its own path write its files: a write of any other
    // path that covers one of them (a save onto its backup or log, or of the path whose
    // backup is its data file) is refused, the writer's included, and so is a file that
    // is no session file (an export) written in place of the writer's own data file.
    const bool own_path = access == PathAccess::Write && own_current && writer->first == own->key_ &&
                          writer->first == names[0];
    if (!own_path) answer.refused = true;
  }
  // A session displaced from a path may be behind its files: it writes none of them, also
  // once the session that took the path over is gone, whichever of the written path's
  // files is one of them (a save of "x" from "x.log" would remove that log, one from
  // "x.bak" would write its backup under a newer session's log).
  const bool displaced = own != nullptr && own->pid_ == ::getpid() && !own_current;
  if (access != PathAccess::Read && displaced &&
      std::ranges::any_of(names, [&](const std::string& name) { return key_covers(own->key_, name); }))
    answer.refused = true;
  return answer;
}

std::expected<PathHolds::Slot, int> PathHolds::take_slot(Registry& r, const CoveredNames& names) {
  if (auto it = r.operations.find(names[0]); it != r.operations.end()) {
    if (it->second.thread != std::this_thread::get_id())
      return thread_stopped(it->second.thread) ? Slot::HeldByStopped : Slot::BusyHere;
    ++it->second.count;
    return Slot::Taken;
  }
  auto sockets = bind_all(kOperationName, names);
  if (!sockets) {
    if (sockets.error() == EADDRINUSE) return Slot::BusyElsewhere;
    return std::unexpected(sockets.error());
  }
  r.operations.emplace(names[0], OperationEntry{std::move(*sockets), std::this_thread::get_id(), 1});
  return Slot::Taken;
}

std::expected<bool, int> PathHolds::written_elsewhere(const CoveredNames& names, const std::array<bool, 3>& here,
                                                      PathAccess access) {
  const std::size_t asked = access == PathAccess::Remove ? 1 : names.size();
  for (std::size_t i = 0; i < asked; ++i) {
    if (here[i]) continue;
    auto bound = name_is_bound(kWriterName, names[i]);
    if (!bound) return std::unexpected(bound.error());
    if (*bound) return true;
  }
  return false;
}

Result<WriterHold> PathHolds::take_writer(const DataPath& path, std::string_view shown) {
  install_process_hooks();
  CoveredNames names = covered_names(path);
  Registry& r = registry();
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard guard(r.mutex);
    const auto it = r.writers.find(names[0]);
    if (it == r.writers.end() || !it->second.in_step()) return take_writer_now(r, std::move(names), shown);
    // A step of this very thread (a signal handler run by a wait inside it) cannot end
    // while the handler waits for it.
    if (*it->second.step_thread == self) return fail(in_use(shown, kBySession));
    it->second.takeovers_waiting.push_back(self);
  }
  // The writer is inside a step (its log append, with the interpreter let go): the path is
  // taken over the moment the step ends, under the same hold of the registry's mutex, so
  // that the writer never begins another step in between. The interpreter is let go
  // meanwhile, and taken back every 100 ms to check whether a signal asks to stop.
  const auto stop_waiting = [&] {
    if (const auto it = r.writers.find(names[0]); it != r.writers.end())
      if (const auto own = std::ranges::find(it->second.takeovers_waiting, self); own != it->second.takeovers_waiting.end())
        it->second.takeovers_waiting.erase(own);
    r.steps.notify_all();
  };
  const auto step_ended = [&] {
    const auto it = r.writers.find(names[0]);
    return it == r.writers.end() || !it->second.in_step();
  };
  auto taken = wait_on_registry(r, step_ended, [&] {
    stop_waiting();
    return take_writer_now(r, std::move(names), shown);
  });
  if (taken) return std::move(*taken);
  std::lock_guard guard(r.mutex);
  stop_waiting();
  return fail(BackendError::backend(kInterruptedText));
}

Result<WriterHold> PathHolds::take_writer_now(Registry& r, CoveredNames names, std::string_view shown) {
  const std::uint64_t token = r.last_token + 1;
  if (auto it = r.writers.find(names[0]); it != r.writers.end()) {
    // A newer session of this process takes the path over.
    it->second.earlier.push_back(std::exchange(it->second.token, token));
  } else {
    for (const std::string& name : names)
      if (writer_covering(r, name) != nullptr) return fail(in_use(shown, kBySession));
    auto sockets = bind_all(kWriterName, names);
    if (!sockets)
      return fail(sockets.error() == EADDRINUSE ? in_use(shown, kByProcess) : lock_failure(shown, sockets.error()));
    r.writers.emplace(names[0], WriterEntry{names, std::move(*sockets), token, {}, false, {}, {}});
  }
  // Every check passed: the hold is made.
  r.last_token = token;
  WriterHold hold;
  hold.key_ = std::move(names[0]);
  hold.token_ = token;
  hold.pid_ = ::getpid();
  return hold;
}

Result<OperationHold> PathHolds::take_operation(const DataPath& path, std::string_view shown, PathAccess access,
                                                const WriterHold* own) {
  install_process_hooks();
  const CoveredNames names = covered_names(path);
  Registry& r = registry();
  const auto start = std::chrono::steady_clock::now();
  auto next_interrupt_check = start + std::chrono::milliseconds(kInterruptPollMillis);
  for (;;) {
    Slot slot;
    {
      std::lock_guard guard(r.mutex);
      // Every check is made anew on each try: a wait may have let another thread, or a
      // signal handler of this one, take the path over.
      const InProcess here = ask_writers_here(r, names, access, own);
      if (here.refused) return fail(in_use(shown, kBySession));
      auto taken = take_slot(r, names);
      if (!taken) return fail(lock_failure(shown, taken.error()));
      slot = *taken;
      // A stopped thread never lets go: waiting for it would only hold up the exit.
      if (slot == Slot::HeldByStopped) return fail(in_use(shown, kBySession));
      if (slot == Slot::Taken) {
        auto elsewhere = written_elsewhere(names, here.written_here, access);
        if (!elsewhere || *elsewhere) {
          drop_operation(r, names[0]);
          return fail(elsewhere ? in_use(shown, kByProcess) : lock_failure(shown, elsewhere.error()));
        }
        OperationHold hold;
        hold.key_ = names[0];
        hold.pid_ = ::getpid();
        return hold;
      }
    }
    // Busy: wait a moment with the registry let go and the interpreter's other threads
    // running, then look again.
    const auto now = std::chrono::steady_clock::now();
    if (now - start >= kOperationWait) return fail(in_use(shown, slot == Slot::BusyHere ? kBySession : kByProcess));
    {
      UnlockedWait unlocked;
      std::this_thread::sleep_for(kOperationRetry);
    }
    if (now >= next_interrupt_check) {
      next_interrupt_check = now + std::chrono::milliseconds(kInterruptPollMillis);
      if (interrupt_requested()) return fail(BackendError::backend(kInterruptedText));
    }
  }
}

// ----- the writer's hold -----

WriterHold::WriterHold(WriterHold&& other) noexcept
    : key_(std::move(other.key_)), token_(other.token_), pid_(std::exchange(other.pid_, 0)) {}

WriterHold& WriterHold::operator=(WriterHold&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::move(other.key_);
    token_ = other.token_;
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

WriterHold::~WriterHold() { release(); }

void WriterHold::release() { let_go(false, false); }

void WriterHold::hand_back(bool files_changed) { let_go(true, files_changed); }

void WriterHold::let_go(bool to_earlier, bool files_changed) {
  if (pid_ != ::getpid()) return;  // nothing held, or a forked child's copy of its parent's
  pid_ = 0;
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  const auto it = r.writers.find(key_);
  if (it == r.writers.end()) return;
  WriterEntry& entry = it->second;
  if (entry.token != token_) {
    // Displaced: the path is no longer this session's to be handed back.
    std::erase(entry.earlier, token_);
  } else if (to_earlier && !entry.earlier.empty()) {
    entry.token = entry.earlier.back();
    entry.earlier.pop_back();
    entry.files_changed = entry.files_changed || files_changed;
  } else {
    r.writers.erase(it);
  }
}

void WriterHold::settle() {
  if (pid_ != ::getpid()) return;
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  const auto it = r.writers.find(key_);
  if (it == r.writers.end()) return;
  // The sessions this one took the path over from stay displaced for good; where a newer
  // session took it over meanwhile, this one is still in line to be handed it back.
  std::vector<std::uint64_t>& earlier = it->second.earlier;
  if (it->second.token == token_) {
    earlier.clear();
  } else if (const auto own = std::ranges::find(earlier, token_); own != earlier.end()) {
    earlier.erase(earlier.begin(), own);
  }
}

bool WriterHold::take_files_changed() {
  if (pid_ != ::getpid()) return false;
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  if (!PathHolds::is_current(r, *this)) return false;
  return std::exchange(r.writers.find(key_)->second.files_changed, false);
}

bool WriterHold::is_writer() const {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  return PathHolds::is_current(r, *this);
}

Status WriterHold::check_writer(std::string_view shown) const {
  if (is_writer()) return {};
  return fail(in_use(shown, pid_ == ::getpid() ? kBySession : kByProcess));
}

Result<WriterHold::Step> WriterHold::begin_step(std::string_view shown) const {
  Registry& r = registry();
  const auto refused = [&] { return fail(in_use(shown, pid_ == ::getpid() ? kBySession : kByProcess)); };
  // Begins the step where this hold is the writer and no newer session waits to take the
  // path over; false while one waits.
  const auto begin = [&] {
    WriterEntry& entry = r.writers.find(key_)->second;
    if (entry.takeover_waiting()) return false;
    entry.step_thread = std::this_thread::get_id();
    return true;
  };
  {
    std::lock_guard guard(r.mutex);
    if (!PathHolds::is_current(r, *this)) return refused();
    if (begin()) return Step(&key_);
  }
  // A newer session waits to take the path over: it goes first, and this session is then
  // displaced. The takeover needs nothing but the registry, so the wait is short; it is
  // checked every 100 ms whether a signal asks to stop.
  const auto begun = wait_on_registry(
      r,
      [&] { return !PathHolds::is_current(r, *this) || !r.writers.find(key_)->second.takeover_waiting(); },
      [&] { return PathHolds::is_current(r, *this) && begin(); });
  if (!begun) return fail(BackendError::backend(kInterruptedText));
  return *begun ? Result<Step>(Step(&key_)) : refused();
}

WriterHold::Step::~Step() {
  if (key_ == nullptr) return;
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  if (const auto it = r.writers.find(*key_); it != r.writers.end()) it->second.step_thread.reset();
  r.steps.notify_all();
}

bool WriterHold::holds(const DataPath& path) const { return !key_.empty() && key_ == covered_names(path)[0]; }

Result<WriterHold> take_writer_hold(const DataPath& path, std::string_view shown) {
  return PathHolds::take_writer(path, shown);
}

// ----- the hold of one operation -----

OperationHold::OperationHold(OperationHold&& other) noexcept
    : key_(std::move(other.key_)), pid_(std::exchange(other.pid_, 0)) {}

OperationHold& OperationHold::operator=(OperationHold&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::move(other.key_);
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

OperationHold::~OperationHold() { release(); }

void OperationHold::release() {
  if (pid_ != ::getpid()) return;
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  drop_operation(r, key_);
  pid_ = 0;
}

Result<OperationHold> hold_for_operation(const DataPath& path, std::string_view shown, PathAccess access,
                                         const WriterHold* own) {
  return PathHolds::take_operation(path, shown, access, own);
}

Result<HeldPath> hold_path(std::string_view path, PathAccess access, const WriterHold* own,
                           const BackendError& unresolved) {
  auto files = resolve_data_file(path);
  if (!files) return fail(unresolved);
  auto hold = hold_for_operation(*files, path, access, own);
  if (!hold) return fail(std::move(hold.error()));
  return HeldPath{std::move(*files), std::move(*hold)};
}

}  // namespace kiv
