#include "backend/persisted/durable_file.hpp"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/ops/utf8.hpp"

namespace kiv {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string_view trim_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The final component of a path, or empty when it has none usable as a name: a root, a
// path ending in "..", or "." alone. A trailing "/." is skipped as path components do.
std::string_view final_component(std::string_view path) {
  path = trim_trailing_separators(path);
  while (path.size() >= 2 && path.ends_with("/.")) path = trim_trailing_separators(path.substr(0, path.size() - 2));
  if (path.empty() || path == "/") return {};
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

std::string name_or(std::string_view path, std::string_view fallback) {
  const std::string_view name = final_component(path);
  if (name.empty() || !is_valid_utf8(name)) return std::string(fallback);
  return std::string(name);
}

std::string join(std::string dir, std::string_view name) {
  if (!dir.ends_with('/')) dir.push_back('/');
  dir.append(name);
  return dir;
}

}  // namespace

IoStatus write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string parent_dir_of(std::string_view path) {
  std::string_view p = trim_trailing_separators(path);
  while (p.size() >= 2 && p.ends_with("/.")) p = trim_trailing_separators(p.substr(0, p.size() - 2));
  if (p.empty() || p == "/") return ".";
  const auto slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  std::string_view dir = p.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  if (dir.empty()) return "/";
  return std::string(dir);
}

std::string sibling_backup_path(std::string_view path) {
  return join(parent_dir_of(path), name_or(path, "kiv-data") + ".bak");
}

std::string sibling_log_path(std::string_view path) {
  return join(parent_dir_of(path), name_or(path, "kiv-data") + ".log");
}

std::string sibling_temp_path(std::string_view path) {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::uint64_t stamp = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
  std::string name =
      "." + name_or(path, "kiv-temp") + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(stamp);
  return join(parent_dir_of(path), name);
}

IoStatus sync_parent_dir(std::string_view path) {
  const std::string dir = parent_dir_of(path);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  IoStatus outcome;
  if (::fsync(fd) != 0) outcome = std::unexpected(last_error());
  ::close(fd);
  return outcome;
}

IoStatus write_file_atomic(std::string_view target, std::string_view bytes) {
  const std::string temp = sibling_temp_path(target);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  IoStatus written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = std::unexpected(last_error());
  ::close(fd);
  if (!written) return written;  // the partial temporary file stays
  const std::string target_path(target);
  if (::rename(temp.c_str(), target_path.c_str()) != 0) {
    const std::error_code error = last_error();
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  return sync_parent_dir(target);
}

IoStatus write_file_atomic_with_backup(std::string_view target, std::string_view bytes) {
  if (auto written = write_file_atomic(target, bytes); !written) return written;
  return write_file_atomic(sibling_backup_path(target), bytes);
}

std::expected<std::string, std::error_code> read_whole_file(std::string_view path) {
  const std::string file(path);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string out;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  if (info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace kiv
