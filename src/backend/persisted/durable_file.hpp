#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace kiv {

// Success or the operating system's error of a file operation. Callers replace the
// error by a fixed message of their own; its text is never shown.
using IoStatus = std::expected<void, std::error_code>;

// The directory of a path: its parent, or "." when it has none (a root) or an empty one
// (a bare file name).
std::string parent_dir_of(std::string_view path);

// The backup copy beside a path: <dir>/<name>.bak ("kiv-data" when the final component
// is missing or not valid UTF-8). Touches no file.
std::string sibling_backup_path(std::string_view path);

// The durable append log beside a path: <dir>/<name>.log (same default name).
std::string sibling_log_path(std::string_view path);

// A fresh temporary file name beside a path: <dir>/.<name>.tmp-<pid>-<nanoseconds since
// 1970> ("kiv-temp" as the default name). Reads the process id and the clock; touches no
// file.
std::string sibling_temp_path(std::string_view path);

// Writes all the bytes to an open file descriptor, resuming after interruptions and
// short writes.
IoStatus write_all(int fd, std::string_view bytes);

// Flushes the directory of a path to disk.
IoStatus sync_parent_dir(std::string_view path);

// Replaces the target's content by the bytes: writes and flushes a temporary file beside
// it (created exclusively, no other name tried), renames it over the target and flushes
// the directory. A failed rename deletes the temporary file; a failed write leaves it.
IoStatus write_file_atomic(std::string_view target, std::string_view bytes);

// write_file_atomic of the target, then of its backup copy with the same bytes. The
// backup is not written when the target's write fails.
IoStatus write_file_atomic_with_backup(std::string_view target, std::string_view bytes);

// Reads a whole file into memory.
std::expected<std::string, std::error_code> read_whole_file(std::string_view path);

}  // namespace kiv
