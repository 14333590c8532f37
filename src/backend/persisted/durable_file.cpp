#include "backend/persisted/durable_file.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

#include "backend/persisted/blocking_calls.hpp"
#include "backend/persisted/open_file.hpp"
#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"
#include "base/value/utf8.hpp"

namespace kiv {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string_view trim_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The path without its trailing separators and "/." components, which name no component
// of their own.
std::string_view trim_trailing_dots(std::string_view path) {
  path = trim_trailing_separators(path);
  while (path.size() >= 2 && path.ends_with("/.")) path = trim_trailing_separators(path.substr(0, path.size() - 2));
  return path;
}

// The final component of a path, or empty when it has none usable as a name: a root, a
// path ending in "..", or "." alone. A trailing "/." is skipped as path components do.
std::string_view final_component(std::string_view path) {
  path = trim_trailing_dots(path);
  if (path.empty() || path == "/") return {};
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

// The final component when it can name the path's files itself (it is valid UTF-8), or
// empty.
std::string_view own_name(std::string_view path) {
  const std::string_view name = final_component(path);
  return is_valid_utf8(name) ? name : std::string_view();
}

std::string name_or(std::string_view path, std::string_view fallback) {
  const std::string_view name = own_name(path);
  return std::string(name.empty() ? fallback : name);
}

std::string join(std::string dir, std::string_view name) {
  if (!dir.ends_with('/')) dir.push_back('/');
  dir.append(name);
  return dir;
}

std::atomic<test_only::FileStepHook> step_hook{nullptr};
std::atomic<HeldNameCheck> held_name_check{nullptr};

bool held_as_data_path(const Folder& folder, std::string_view name) {
  const HeldNameCheck check = held_name_check.load(std::memory_order_acquire);
  return check != nullptr && check(folder, name);
}

IoStatus refused_path() { return std::unexpected(std::make_error_code(std::errc::invalid_argument)); }

// The process id in a temporary file name "<prefix><pid>-<nanoseconds>", when the name
// has exactly that shape.
std::optional<pid_t> temp_name_pid(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return std::nullopt;
  if (name.find_first_not_of("0123456789-") != std::string_view::npos ||
      name.find('-', dash + 1) != std::string_view::npos)
    return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc() || end != name.data() + dash) return std::nullopt;
  return pid;
}

// Whether a process other than this one may still be writing a temporary file it named.
bool other_process_alive(pid_t pid) {
  if (pid == ::getpid()) return false;
  if (pid <= 0) return true;
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// A temporary file's name for the target `name` of a folder, from its process id and
// time stamp: .<name>.tmp-<pid>-<stamp>.
std::string temp_name_of(std::string_view name, std::string_view pid, std::string_view stamp) {
  return "." + name_or(name, "kiv-temp") + ".tmp-" + std::string(pid) + "-" + std::string(stamp);
}

// The name of a fresh temporary file for the target `name` of a folder:
// .<name>.tmp-<pid>-<nanoseconds since 1970>.
std::string temp_name(std::string_view name) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::uint64_t stamp = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
  return temp_name_of(name, std::to_string(::getpid()), std::to_string(stamp));
}

// The longest temporary file name for the target `name`: the widest process id and
// nanosecond count that the name can hold (both are non-negative values of signed types).
std::string widest_temp_name(std::string_view name) {
  using Nanos = std::chrono::nanoseconds::rep;
  return temp_name_of(name, std::to_string(std::numeric_limits<pid_t>::max()),
                      std::to_string(std::numeric_limits<Nanos>::max()));
}

// The longest name a folder's file system takes.
std::size_t longest_name(const Folder& folder) {
  constexpr long kCommon = 255;
  const long longest = ::fpathconf(folder.fd(), _PC_NAME_MAX);
  return static_cast<std::size_t>(longest > 0 ? longest : kCommon);
}

}  // namespace

bool path_holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

IoStatus after_file_step(FileStep step, std::string_view path) {
  const test_only::FileStepHook hook = step_hook.load(std::memory_order_relaxed);
  if (hook == nullptr) return {};
  return hook(step, path);
}

void set_held_name_check(HeldNameCheck check) { held_name_check.store(check, std::memory_order_release); }

void test_only::set_file_step_hook(FileStepHook hook) { step_hook.store(hook, std::memory_order_relaxed); }

IoStatus write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = blocking::write(fd, bytes.data(), bytes.size());
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string parent_dir_of(std::string_view path) {
  const std::string_view p = trim_trailing_dots(path);
  if (p.empty() || p == "/") return ".";
  const auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = p.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty()) return "/";
  return std::string(dir);
}

std::string data_file_name(std::string_view path) {
  const std::string_view p = trim_trailing_dots(path);
  if (p.empty() || p == "/") return std::string(path);
  const auto slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string data_file_stem(std::string_view path) { return name_or(path, "kiv-data"); }

bool has_own_stem(std::string_view path) { return !own_name(path).empty(); }

std::string sibling_backup_path(std::string_view path) { return join(parent_dir_of(path), data_file_stem(path) + ".bak"); }

std::string sibling_log_path(std::string_view path) { return join(parent_dir_of(path), data_file_stem(path) + ".log"); }

std::string sibling_temp_path(std::string_view path) { return join(parent_dir_of(path), temp_name(path)); }

IoStatus sync_folder(const Folder& folder) {
  if (blocking::fsync(folder.fd()) != 0) return std::unexpected(last_error());
  return after_file_step(FileStep::Sync, ".");
}

IoStatus sync_file(int fd, std::string_view path) {
  if (blocking::fsync(fd) != 0) return std::unexpected(last_error());
  return after_file_step(FileStep::Sync, path);
}

IoStatus remove_file(const Folder& folder, std::string_view name) {
  if (path_holds_nul(name)) return refused_path();
  const std::string file(name);
  if (blocking::unlinkat(folder.fd(), file.c_str(), 0) != 0) return std::unexpected(last_error());
  return after_file_step(FileStep::Remove, name);
}

IoStatus remove_stale_temps(const Folder& folder, std::string_view name) {
  UnlockedWait unlocked;  // the listing and the removals, with the interpreter let go once
  const std::string prefix = "." + name_or(name, "kiv-temp") + ".tmp-";
  OpenFile listing(blocking::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (listing.get() < 0) return {};  // nothing to tidy that can be seen
  DIR* stream = ::fdopendir(listing.get());
  if (stream == nullptr) return {};
  listing.release();
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view entry_name = entry->d_name;
    if (auto pid = temp_name_pid(entry_name, prefix); pid && !other_process_alive(*pid)) stale.emplace_back(entry_name);
  }
  ::closedir(stream);
  for (const std::string& temp : stale) {
    if (held_as_data_path(folder, temp)) continue;
    if (blocking::unlinkat(folder.fd(), temp.c_str(), 0) != 0) continue;  // gone already, or not ours to remove
    if (auto reported = after_file_step(FileStep::Remove, temp); !reported) return reported;
  }
  return {};
}

std::expected<FileKind, std::error_code> file_kind(const Folder& folder, std::string_view name) {
  if (path_holds_nul(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const std::string file(name);
  struct stat info {};
  if (::fstatat(folder.fd(), file.c_str(), &info, 0) != 0) {
    if (errno == ENOENT) return FileKind::Absent;
    return std::unexpected(last_error());
  }
  return S_ISREG(info.st_mode) ? FileKind::Regular : FileKind::Other;
}

std::optional<SessionFile> non_file_among(const DataPath& path) {
  const std::pair<SessionFile, std::string> files[] = {
      {SessionFile::Data, path.file}, {SessionFile::Backup, path.backup()}, {SessionFile::Log, path.log()}};
  for (const auto& [which, name] : files) {
    const auto kind = file_kind(path.folder, name);
    if (!kind || *kind == FileKind::Other) return which;
  }
  return std::nullopt;
}

bool data_path_names_fit(const DataPath& path) {
  const std::size_t longest = longest_name(path.folder);
  const std::string backup = path.backup();
  for (const std::string& name : {backup, path.log(), widest_temp_name(path.file), widest_temp_name(backup)})
    if (name.size() > longest) return false;
  return true;
}

std::expected<bool, std::error_code> log_file_at(const Folder& folder, std::string_view name) {
  if (path_holds_nul(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const std::string file(name);
  struct stat info {};
  if (::fstatat(folder.fd(), file.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
    return S_ISREG(info.st_mode) || S_ISLNK(info.st_mode);
  if (errno == ENOENT) return false;
  return std::unexpected(last_error());
}

IoStatus write_file_atomic(const Folder& folder, std::string_view name, std::string_view bytes, bool* replaced) {
  if (path_holds_nul(name)) return refused_path();
  // Every step touches only the folder's files and the bytes: the interpreter's other
  // threads run meanwhile, let go once for the whole sequence rather than for each step.
  UnlockedWait unlocked;
  // The rename would put a regular file in place of a device node, a FIFO or a socket,
  // and every program that uses that node would then use the file.
  const auto kind = file_kind(folder, name);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == FileKind::Other) return std::unexpected(std::make_error_code(std::errc::file_exists));
  const std::string temp = temp_name(name);
  OpenFile file(blocking::openat(folder.fd(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (file.get() < 0) return std::unexpected(last_error());
  IoStatus written = write_all(file.get(), bytes);
  if (written) written = after_file_step(FileStep::Write, temp);
  if (written) written = sync_file(file.get(), temp);
  file.close();
  if (!written) {
    // A temporary file never outlives its write.
    blocking::unlinkat(folder.fd(), temp.c_str(), 0);
    return written;
  }
  const std::string target(name);
  if (blocking::renameat(folder.fd(), temp.c_str(), folder.fd(), target.c_str()) != 0) {
    const std::error_code error = last_error();
    blocking::unlinkat(folder.fd(), temp.c_str(), 0);
    return std::unexpected(error);
  }
  if (replaced != nullptr) *replaced = true;
  if (auto reported = after_file_step(FileStep::Rename, target); !reported) return reported;
  if (auto tidied = remove_stale_temps(folder, target); !tidied) return tidied;
  return sync_folder(folder);
}

std::expected<void, PairWriteFailure> write_file_atomic_with_backup(const DataPath& path, std::string_view bytes) {
  UnlockedWait unlocked;  // for both files' sequences at once
  // Looked for first, so that a log that cannot be looked at stops the pair before the
  // data file is written; a save finds none nearly always, and this lookup is its cost.
  const std::string backup_log = path.backup_log();
  const auto stale_log = log_file_at(path.folder, backup_log);
  if (!stale_log) return std::unexpected(PairWriteFailure{stale_log.error(), false});
  // A file of that name that a session holds as its own data path is that session's, not
  // a log left behind: the pair is refused before anything is written, and asked again
  // right before the removal, since a session may have opened it during the data file's
  // write (the pair then fails with the data file replaced, and that session keeps its
  // file).
  const auto busy = std::make_error_code(std::errc::device_or_resource_busy);
  if (*stale_log && held_as_data_path(path.folder, backup_log)) return std::unexpected(PairWriteFailure{busy, false});
  bool replaced = false;
  if (auto written = write_file_atomic(path.folder, path.file, bytes, &replaced); !written)
    return std::unexpected(PairWriteFailure{written.error(), replaced});
  if (*stale_log) {
    // Gone (and flushed) before the new backup is renamed into place: the log's records
    // were made against the old backup, and replayed over the new one would give a state
    // that never was.
    if (held_as_data_path(path.folder, backup_log)) return std::unexpected(PairWriteFailure{busy, true});
    if (auto removed = remove_file(path.folder, backup_log);
        !removed && removed.error() != std::errc::no_such_file_or_directory)
      return std::unexpected(PairWriteFailure{removed.error(), true});
    if (auto synced = sync_folder(path.folder); !synced) return std::unexpected(PairWriteFailure{synced.error(), true});
  }
  if (auto backup = write_file_atomic(path.folder, path.backup(), bytes); !backup)
    return std::unexpected(PairWriteFailure{backup.error(), true});
  return {};
}

namespace {

std::expected<std::string, std::error_code> read_all(int raw) {
  if (raw < 0) return std::unexpected(last_error());
  OpenFile fd(raw);
  std::string out;
  struct stat info {};
  if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode))
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = 0;
    int error = 0;
    {
      // Reads on to the end with the interpreter let go once, and takes it back only for
      // the end, an error or a signal.
      UnlockedWait unlocked;
      while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
      error = errno;
    }
    if (n == 0) return out;
    // Ctrl-C ends a read that waits for good (a FIFO whose writer never writes).
    if (error == EINTR && (UnlockedWait::active() || !interrupt_requested())) continue;
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
}

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const Folder& folder, std::string_view name) {
  if (path_holds_nul(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const std::string file(name);
  return read_all(blocking::openat(folder.fd(), file.c_str(), O_RDONLY | O_CLOEXEC, 0, blocking::Stop::OnInterrupt));
}

std::expected<std::string, std::error_code> read_regular_file(const Folder& folder, std::string_view name) {
  const auto kind = file_kind(folder, name);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == FileKind::Absent) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  if (*kind == FileKind::Other) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const std::string file(name);
  // Opened without waiting, and read only when it is still a regular file: something
  // else may have taken the name since it was looked at.
  OpenFile fd(blocking::openat(folder.fd(), file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return read_all(fd.release());
}

std::expected<std::string, std::error_code> read_whole_file(std::string_view path) {
  if (path_holds_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const std::string file(path);
  return read_all(blocking::openat(AT_FDCWD, file.c_str(), O_RDONLY | O_CLOEXEC, 0, blocking::Stop::OnInterrupt));
}

}  // namespace kiv
