#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "backend/persisted/open_file.hpp"

namespace kiv {

// A folder held open by its descriptor. The file steps of a data path are done relative
// to it (openat, renameat, unlinkat, the folder's fsync), so that once a path is
// resolved, a change of the working directory, a re-pointed symbolic link or a renamed
// folder never moves them. Copies share one descriptor, closed with the last copy.
class Folder {
 public:
  // Opens a directory. A path longer than the system's limit is opened one component at
  // a time, so that any folder that exists can be opened however deep it lies. A folder
  // that can be searched but not read is opened for lookups only (its flushes then fail).
  static std::expected<Folder, std::error_code> open(std::string_view dir);
  // The same for a folder named relative to `base` (an absolute name ignores it).
  static std::expected<Folder, std::error_code> open_at(const Folder& base, std::string_view dir);

  int fd() const { return handle_->file.get(); }
  // The folder's identity: its device and inode number, the same under every path that
  // names it (bind mounts and symbolic links included).
  dev_t device() const { return handle_->device; }
  ino_t inode() const { return handle_->inode; }

 private:
  struct Handle {
    OpenFile file;
    dev_t device = 0;
    ino_t inode = 0;
  };
  static std::expected<Folder, std::error_code> open_from(int base, std::string_view dir);
  explicit Folder(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}
  std::shared_ptr<const Handle> handle_;
};

// Where the files of a data path are: its open folder, the data file's name in it as the
// path wrote it (a trailing "/" or "/." kept, so that such a path still names no regular
// file), and the stem that the backup (<stem>.bak) and the log (<stem>.log) are named
// after: the path's final component, or "kiv-data" when it has none usable as a name.
struct DataPath {
  Folder folder;
  std::string file;
  std::string stem;

  std::string backup() const { return stem + ".bak"; }
  std::string log() const { return stem + ".log"; }
  // The log that the backup has as a data path of its own (a path named <stem>.bak).
  std::string backup_log() const { return backup() + ".log"; }
};

// Resolves a path once: opens its folder. Errors: the folder's open error, or invalid
// argument for a path holding a NUL byte.
std::expected<DataPath, std::error_code> resolve_data_path(std::string_view path);

// The data file a path's file is, when that file is a symbolic link: the link is followed
// (a chain of links too, each relative one against its own folder) to the file it names,
// which need not exist (a dangling link names the file it would make). A path whose file
// is no link is returned as it is, and so is a link whose target has no name of its own
// (has_own_stem). Every name of one file is then one data path, with its backup and log
// beside the file itself. Errors: the target folder's open error, or
// too many levels of links.
std::expected<DataPath, std::error_code> follow_data_file_links(DataPath path);

// A path resolved and its data file's links followed: where every step of a data path
// reads and writes, and what its holds are keyed on. Errors: either step's.
std::expected<DataPath, std::error_code> resolve_data_file(std::string_view path);

}  // namespace kiv
