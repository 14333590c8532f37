#include "backend/persisted/data_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backend/persisted/durable_file.hpp"

namespace kiv {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

int open_folder_at(int at, const char* name) {
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0 || errno != EACCES) return fd;
  // Search permission alone still lets names inside the folder be opened.
  return ::openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Opens a directory whose path is too long for one system call: from the root (or the
// working directory) down, one component at a time.
int open_folder_by_components(std::string_view dir) {
  int fd = open_folder_at(AT_FDCWD, dir.starts_with('/') ? "/" : ".");
  while (fd >= 0 && !dir.empty()) {
    const std::size_t start = dir.find_first_not_of('/');
    if (start == std::string_view::npos) break;
    dir.remove_prefix(start);
    const std::size_t end = dir.find('/');
    const std::string component(dir.substr(0, end));
    dir.remove_prefix(end == std::string_view::npos ? dir.size() : end);
    const int next = open_folder_at(fd, component.c_str());
    const int error = errno;
    ::close(fd);
    fd = next;
    errno = error;
  }
  return fd;
}

}  // namespace

Folder::Handle::~Handle() {
  if (fd >= 0) ::close(fd);
}

std::expected<Folder, std::error_code> Folder::open(std::string_view dir) {
  if (path_holds_nul(dir)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  const std::string text(dir);
  auto handle = std::make_shared<Handle>();
  handle->fd = open_folder_at(AT_FDCWD, text.c_str());
  if (handle->fd < 0 && errno == ENAMETOOLONG) handle->fd = open_folder_by_components(dir);
  if (handle->fd < 0) return std::unexpected(last_error());
  struct stat info {};
  if (::fstat(handle->fd, &info) != 0) return std::unexpected(last_error());
  handle->device = info.st_dev;
  handle->inode = info.st_ino;
  return Folder(std::move(handle));
}

std::expected<DataPath, std::error_code> resolve_data_path(std::string_view path) {
  if (path_holds_nul(path)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto folder = Folder::open(parent_dir_of(path));
  if (!folder) return std::unexpected(folder.error());
  return DataPath{std::move(*folder), data_file_name(path), data_file_stem(path)};
}

}  // namespace kiv
