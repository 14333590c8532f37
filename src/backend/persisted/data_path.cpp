#include "backend/persisted/data_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "backend/persisted/blocking_calls.hpp"
#include "backend/persisted/durable_file.hpp"

namespace kiv {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

int open_folder_at(int at, const char* name) {
  const int fd = blocking::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  // Search permission alone still lets names inside the folder be opened.
  return blocking::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Opens a directory whose path is too long for one system call: from the root (or the
// base folder) down, one component at a time.
OpenFile open_folder_by_components(int base, std::string_view dir) {
  OpenFile folder(open_folder_at(base, dir.starts_with('/') ? "/" : "."));
  while (folder.get() >= 0 && !dir.empty()) {
    const std::size_t start = dir.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    dir.remove_prefix(start);
    const std::size_t end = dir.find('/');
    const std::string component(dir.substr(0, end));
    dir.remove_prefix(end == std::string_view::npos ? dir.size() : end);
    OpenFile next(open_folder_at(folder.get(), component.c_str()));
    const int error = errno;
    folder = std::move(next);
    errno = error;
  }
  return folder;
}

}  // namespace

std::expected<Folder, std::error_code> Folder::open_from(int base, std::string_view dir) {
  if (path_holds_nul(dir)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const std::string text(dir);
  OpenFile fd(open_folder_at(base, text.c_str()));
  if (fd.get() < 0 && errno == ENAMETOOLONG) fd = open_folder_by_components(base, dir);
  if (fd.get() < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  auto handle = std::make_shared<Handle>(std::move(fd));
  handle->device = info.st_dev;
  handle->inode = info.st_ino;
  return Folder(std::move(handle));
}

std::expected<Folder, std::error_code> Folder::open(std::string_view dir) { return open_from(AT_FDCWD, dir); }

std::expected<Folder, std::error_code> Folder::open_at(const Folder& base, std::string_view dir) {
  return open_from(base.fd(), dir);
}

std::expected<DataPath, std::error_code> resolve_data_path(std::string_view path) {
  if (path_holds_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto folder = Folder::open(parent_dir_of(path));
  if (!folder) return std::unexpected(folder.error());
  return DataPath{std::move(*folder), data_file_name(path), data_file_stem(path)};
}

// The text of the symbolic link `name` of a folder, or nothing when that is no link.
std::optional<std::string> link_text(const Folder& folder, const std::string& name) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(folder.fd(), name.c_str(), text.data(), text.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

std::expected<DataPath, std::error_code> follow_data_file_links(DataPath path) {
  // As many links as the system itself follows in one path before it gives up.
  constexpr int kMaxLinks = 40;
  for (int followed = 0;; ++followed) {
    auto target = link_text(path.folder, path.file);
    // A target without a name of its own (not valid UTF-8, or a folder's ".." or "/")
    // would share the default backup and log with its folder's other such files and with
    // a data file of that name: the link itself stays the data file.
    if (!target || !has_own_stem(*target)) return path;
    if (followed == kMaxLinks) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    auto folder = Folder::open_at(path.folder, parent_dir_of(*target));
    if (!folder) return std::unexpected(folder.error());
    path = DataPath{std::move(*folder), data_file_name(*target), data_file_stem(*target)};
  }
}

std::expected<DataPath, std::error_code> resolve_data_file(std::string_view path) {
  auto resolved = resolve_data_path(path);
  if (!resolved) return resolved;
  return follow_data_file_links(std::move(*resolved));
}

}  // namespace kiv
