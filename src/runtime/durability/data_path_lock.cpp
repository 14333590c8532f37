#include "runtime/durability/data_path_lock.hpp"

#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "backend/persisted/durable_file.hpp"
#include "runtime/durability/durable_log.hpp"

namespace kiv {

struct DataPathLock::Held {
  std::string key;
  int fd = -1;
  pid_t owner = 0;  // a hold copied into a forked child is not the child's
  ~Held() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

std::mutex registry_mutex;
std::map<std::string, std::weak_ptr<DataPathLock::Held>, std::less<>>& registry() {
  static auto* held = new std::map<std::string, std::weak_ptr<DataPathLock::Held>, std::less<>>();
  return *held;
}

// A forked child gets copies of this process's lock sockets. Kept open there, they would
// hold the paths for as long as the child lives, also after this process let go of them
// or ended. The child closes its copies at once; the parent's stay open, so the paths
// stay the parent's. The registry's mutex is held across the fork, so that the child
// finds the registry whole.
void lock_registry_for_fork() { registry_mutex.lock(); }
void unlock_registry_in_parent() { registry_mutex.unlock(); }
void close_copies_in_child() {
  for (auto& [key, weak] : registry()) {
    if (auto held = weak.lock(); held && held->fd >= 0) {
      ::close(held->fd);
      held->fd = -1;
    }
  }
  registry_mutex.unlock();
}

// FNV-1a over 128 bits: the abstract socket name must be short, and distinct keys must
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

std::string absolute(std::string dir) {
  if (dir.starts_with('/')) return dir;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return dir;
  std::string out = cwd;
  if (!out.ends_with('/')) out.push_back('/');
  return out + dir;
}

BackendError in_use(std::string_view path) {
  return BackendError::backend("data path '" + std::string(path) + "' is in use by another process");
}

}  // namespace

std::string data_path_key(std::string_view path) {
  const std::string log = sibling_log_path(path);
  const std::string dir = parent_dir_of(log);
  const std::string name = log.substr(log.rfind('/') + 1);
  std::string real;
  if (char* resolved = path_holds_nul(dir) ? nullptr : ::realpath(dir.c_str(), nullptr)) {
    real = resolved;
    std::free(resolved);
  } else {
    real = absolute(dir);
  }
  if (!real.ends_with('/')) real.push_back('/');
  return real + name;
}

Status DataPathLock::check_held_here(std::string_view path) const {
  if (held_ && held_->owner == ::getpid()) return {};
  return fail(in_use(path));
}

const std::string& DataPathLock::key() const {
  static const std::string none;
  return held_ ? held_->key : none;
}

namespace {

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

// Takes the hold of `name` for `key`, shared with this process's other holds of it.
Result<DataPathLock> take_hold(std::string_view name, const std::string& key, std::string_view path) {
  static const bool fork_handlers =
      ::pthread_atfork(&lock_registry_for_fork, &unlock_registry_in_parent, &close_copies_in_child) == 0;
  (void)fork_handlers;
  std::string entry = std::string(name) + key;
  std::lock_guard guard(registry_mutex);
  auto& held = registry();
  std::erase_if(held, [](const auto& item) { return item.second.expired(); });
  if (auto it = held.find(entry); it != held.end())
    if (auto shared = it->second.lock(); shared && shared->owner == ::getpid())
      return DataPathLock::adopt(std::move(shared));

  auto fresh = std::make_shared<DataPathLock::Held>();
  fresh->key = key;
  fresh->owner = ::getpid();
  fresh->fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const auto failure = [&](int error) {
    return fail(BackendError::backend("failed to lock data path '" + std::string(path) +
                                      "': " + io_error_text({error, std::generic_category()})));
  };
  if (fresh->fd < 0) return failure(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_name = std::string(name) + name_hash(key);
  // An abstract name: a NUL first, then the name's bytes, with no file behind it.
  address.sun_path[0] = '\0';
  socket_name.copy(address.sun_path + 1, socket_name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + socket_name.size());
  if (::bind(fresh->fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (errno == EADDRINUSE) return fail(in_use(path));
    return failure(errno);
  }
  held[std::move(entry)] = fresh;
  return DataPathLock::adopt(std::move(fresh));
}

}  // namespace

Result<DataPathLock> lock_data_path(std::string_view path) {
  return take_hold(kWriterName, data_path_key(path), path);
}

Result<DataPathLock> lock_data_path_for_operation(std::string_view path) {
  const std::string key = data_path_key(path);
  const auto deadline = std::chrono::steady_clock::now() + kOperationWait;
  auto operation = take_hold(kOperationName, key, path);
  while (!operation && operation.error() == in_use(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kOperationRetry);
    operation = take_hold(kOperationName, key, path);
  }
  if (!operation) return operation;
  // No other process may be the path's writer. Taking the writer's hold answers that: it
  // is shared when this process is the writer, and otherwise let go of again at once.
  if (auto writer = take_hold(kWriterName, key, path); !writer) return fail(std::move(writer.error()));
  return operation;
}

}  // namespace kiv
