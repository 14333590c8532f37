#include "runtime/durability/data_path_lock.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/value/interrupt_check.hpp"
#include "runtime/durability/durable_log.hpp"

namespace kiv {
namespace {

// The three names a hold covers: the data file's stem, its backup and its log, each
// keyed on the folder's identity.
using CoveredNames = std::array<std::string, 3>;

CoveredNames covered_names(const DataPath& path) {
  const std::string folder = std::to_string(path.folder.device()) + ":" + std::to_string(path.folder.inode()) + "/";
  return {folder + path.stem, folder + path.backup(), folder + path.log()};
}

// The abstract socket names of a path's two holds: the writer's, which an autocommit
// session keeps for its life, and the one that each save, load, export and import keeps
// while it reads or writes the files.
constexpr std::string_view kWriterName = "kiv/data-path/";
constexpr std::string_view kOperationName = "kiv/data-path-op/";

// How long a file operation waits for another process's operation on the same path to
// end, and how often it looks again. Operations hold the path only while they read or
// write its files, so a longer wait means that process is stuck.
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
struct BoundNames {
  std::array<int, 3> fds{-1, -1, -1};
  void close_all() {
    for (int& fd : fds)
      if (fd >= 0) ::close(std::exchange(fd, -1));
  }
};

// Binds all three names, or none: the errno of the first that fails.
std::expected<BoundNames, int> bind_all(std::string_view kind, const CoveredNames& names) {
  BoundNames bound;
  for (std::size_t i = 0; i < names.size(); ++i) {
    bound.fds[i] = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const AbstractAddress address(kind, names[i]);
    if (bound.fds[i] < 0 || ::bind(bound.fds[i], address.get(), address.length) != 0) {
      const int error = errno;
      bound.close_all();
      return std::unexpected(error);
    }
  }
  return bound;
}

// Whether some socket is bound to the name, by connecting to it: refused when nothing
// is. Errors: the errno of a socket that cannot be made.
std::expected<bool, int> name_is_bound(std::string_view kind, std::string_view key) {
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  const AbstractAddress address(kind, key);
  int error = 0;
  while (::connect(fd, address.get(), address.length) != 0 && (error = errno) == EINTR) error = 0;
  ::close(fd);
  if (error == 0) return true;
  if (error == ECONNREFUSED) return false;
  return std::unexpected(error);
}

struct WriterEntry {
  CoveredNames names;
  BoundNames sockets;
  std::uint64_t token = 0;  // the writer session's: a newer session takes the path over
  bool covers(const std::string& name) const { return std::ranges::find(names, name) != names.end(); }
};

struct OperationEntry {
  BoundNames sockets;
  int count = 0;  // operations of this process on the path under way, one inside another
};

// This process's holds, under the key of their data file's stem.
struct Registry {
  std::mutex mutex;
  std::map<std::string, WriterEntry> writers;
  std::map<std::string, OperationEntry> operations;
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
  for (auto& [key, entry] : r.writers) entry.sockets.close_all();
  for (auto& [key, entry] : r.operations) entry.sockets.close_all();
  r.writers.clear();
  r.operations.clear();
  r.mutex.unlock();
}

void install_fork_handlers() {
  static const bool installed =
      ::pthread_atfork(&lock_registry_for_fork, &unlock_registry_in_parent, &close_copies_in_child) == 0;
  (void)installed;
}

BackendError in_use(std::string_view path, std::string_view by) {
  return BackendError::backend("data path '" + std::string(path) + "' is in use by another " + std::string(by));
}

BackendError lock_failure(std::string_view path, int error) {
  return BackendError::backend("failed to lock data path '" + std::string(path) +
                               "': " + io_error_text({error, std::generic_category()}));
}

// The writer of this process whose hold covers the name, if any. The registry's mutex
// is held.
const std::pair<const std::string, WriterEntry>* writer_covering(const Registry& r, const std::string& name) {
  for (const auto& item : r.writers)
    if (item.second.covers(name)) return &item;
  return nullptr;
}

// Ends one operation of this process on a path; the last lets go of its names. The
// registry's mutex is held.
void drop_operation(Registry& r, const std::string& key) {
  if (auto it = r.operations.find(key); it != r.operations.end() && --it->second.count == 0) {
    it->second.sockets.close_all();
    r.operations.erase(it);
  }
}

}  // namespace

// ----- the writer's hold -----

WriterHold::WriterHold(WriterHold&& other) noexcept
    : key_(std::move(other.key_)),
      token_(other.token_),
      taken_from_(other.taken_from_),
      pid_(std::exchange(other.pid_, 0)) {}

WriterHold& WriterHold::operator=(WriterHold&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::move(other.key_);
    token_ = other.token_;
    taken_from_ = other.taken_from_;
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

WriterHold::~WriterHold() { release(); }

void WriterHold::release() {
  if (pid_ != ::getpid()) return;  // nothing held, or a forked child's copy of its parent's
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  if (auto it = r.writers.find(key_); it != r.writers.end() && it->second.token == token_) {
    it->second.sockets.close_all();
    r.writers.erase(it);
  }
  pid_ = 0;
}

void WriterHold::hand_back() {
  if (pid_ == ::getpid() && taken_from_ != 0) {
    Registry& r = registry();
    std::lock_guard guard(r.mutex);
    if (auto it = r.writers.find(key_); it != r.writers.end() && it->second.token == token_)
      it->second.token = taken_from_;
    pid_ = 0;
    return;
  }
  release();
}

bool WriterHold::is_writer() const {
  if (pid_ != ::getpid()) return false;
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  const auto it = r.writers.find(key_);
  return it != r.writers.end() && it->second.token == token_;
}

Status WriterHold::check_writer(std::string_view shown) const {
  if (is_writer()) return {};
  return fail(in_use(shown, pid_ == ::getpid() ? "session" : "process"));
}

bool WriterHold::holds(const DataPath& path) const { return !key_.empty() && key_ == covered_names(path)[0]; }

Result<WriterHold> take_writer_hold(const DataPath& path, std::string_view shown) {
  install_fork_handlers();
  CoveredNames names = covered_names(path);
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  WriterHold hold;
  hold.key_ = names[0];
  hold.pid_ = ::getpid();
  hold.token_ = ++r.last_token;
  if (auto it = r.writers.find(names[0]); it != r.writers.end()) {
    // A newer session of this process takes the path over.
    hold.taken_from_ = std::exchange(it->second.token, hold.token_);
    return hold;
  }
  for (const std::string& name : names)
    if (writer_covering(r, name) != nullptr) {
      hold.pid_ = 0;
      return fail(in_use(shown, "session"));
    }
  auto sockets = bind_all(kWriterName, names);
  if (!sockets) {
    hold.pid_ = 0;
    return fail(sockets.error() == EADDRINUSE ? in_use(shown, "process") : lock_failure(shown, sockets.error()));
  }
  r.writers.emplace(hold.key_, WriterEntry{std::move(names), *sockets, hold.token_});
  return hold;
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
  install_fork_handlers();
  const CoveredNames names = covered_names(path);
  const bool own_is_writer = own != nullptr && own->is_writer();
  Registry& r = registry();
  const auto deadline = std::chrono::steady_clock::now() + kOperationWait;
  auto next_interrupt_check = std::chrono::steady_clock::now() + std::chrono::milliseconds(kInterruptPollMillis);
  for (;;) {
    {
      std::lock_guard guard(r.mutex);
      // The writers of this process: a read goes ahead, a write only for the writer.
      std::array<bool, 3> written_here{};
      for (std::size_t i = 0; i < names.size(); ++i) {
        const auto* writer = writer_covering(r, names[i]);
        if (writer == nullptr) continue;
        written_here[i] = true;
        const bool by_own = own_is_writer && writer->first == own->key_ && writer->second.token == own->token_;
        if (access == PathAccess::Write && !by_own) return fail(in_use(shown, "session"));
      }
      bool taken = false;
      if (auto it = r.operations.find(names[0]); it != r.operations.end()) {
        ++it->second.count;  // an operation inside another of this process
        taken = true;
      } else if (auto sockets = bind_all(kOperationName, names); sockets) {
        r.operations.emplace(names[0], OperationEntry{*sockets, 1});
        taken = true;
      } else if (sockets.error() != EADDRINUSE) {
        return fail(lock_failure(shown, sockets.error()));
      }
      if (taken) {
        // No other process may be the path's writer: its names are looked for, not taken.
        for (std::size_t i = 0; i < names.size(); ++i) {
          if (written_here[i]) continue;
          auto bound = name_is_bound(kWriterName, names[i]);
          if (!bound || *bound) {
            drop_operation(r, names[0]);
            return fail(bound ? in_use(shown, "process") : lock_failure(shown, bound.error()));
          }
        }
        OperationHold hold;
        hold.key_ = names[0];
        hold.pid_ = ::getpid();
        return hold;
      }
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return fail(in_use(shown, "process"));
    std::this_thread::sleep_for(kOperationRetry);
    if (now >= next_interrupt_check) {
      next_interrupt_check = now + std::chrono::milliseconds(kInterruptPollMillis);
      if (interrupt_requested()) return fail(BackendError::backend(kInterruptedText));
    }
  }
}

}  // namespace kiv
