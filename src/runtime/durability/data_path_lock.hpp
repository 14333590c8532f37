#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/value/backend_error.hpp"

namespace kiv {

// The real location of the files of a data path: the resolved directory of the path
// (symbolic links and "." / ".." components resolved, so that dir/./g and dir/g are one)
// joined with the name of the path's durable log. Every data path that shares a log
// shares this key. A directory that cannot be resolved (it does not exist) is taken as
// written, made absolute.
std::string data_path_key(std::string_view path);

// An exclusive hold on a data path for this process: while one exists, no other process
// can take it. It is a Unix socket bound to an abstract name derived from a hash of the
// path's key, so the data file's directory gets no file, and the kernel frees the name
// when the process dies. Holds on one key inside a process share one socket; the last to
// go releases it. A forked child closes its copies of its parent's sockets as it starts,
// so the parent's holds end when the parent lets go of them, whatever its children do. A
// default-made hold holds nothing. Move-only.
class DataPathLock {
 public:
  DataPathLock() = default;
  DataPathLock(DataPathLock&&) noexcept = default;
  DataPathLock& operator=(DataPathLock&&) noexcept = default;
  DataPathLock(const DataPathLock&) = delete;
  DataPathLock& operator=(const DataPathLock&) = delete;

  const std::string& key() const;
  bool holds() const { return held_ != nullptr; }

  // Success when this process holds the path; a hold copied into a forked child is its
  // parent's, and fails there with the lock's "in use by another process" error for
  // `path`.
  Status check_held_here(std::string_view path) const;

  struct Held;
  static DataPathLock adopt(std::shared_ptr<Held> held) { return DataPathLock(std::move(held)); }

 private:
  explicit DataPathLock(std::shared_ptr<Held> held) : held_(std::move(held)) {}
  std::shared_ptr<Held> held_;
};

// Takes the writer's hold on a data path, which an autocommit session keeps for its
// life. Errors (Backend): "data path '<path>' is in use by another process" while another
// process holds it; "failed to lock data path '<path>': <I/O error text>" when the socket
// cannot be made. The path is shown as given.
Result<DataPathLock> lock_data_path(std::string_view path);

// Takes the hold that one save, load, export or import keeps while it reads or writes a
// path's files: one process at a time, so that none reads a data file and its log while
// another replaces them. Another process's operation on the path is waited for (up to
// ten seconds); a path whose writer is another process fails at once. The errors are
// lock_data_path's.
Result<DataPathLock> lock_data_path_for_operation(std::string_view path);

}  // namespace kiv
