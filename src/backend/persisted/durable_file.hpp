#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "backend/persisted/data_path.hpp"

namespace kiv {

// Success or the operating system's error of a file operation. Callers replace the
// error by a fixed message of their own; its text is never shown.
using IoStatus = std::expected<void, std::error_code>;

// Whether a path holds a NUL byte. Such a path names no file: the system calls would see
// it cut short at the NUL, so every operation of this file layer refuses it (invalid
// argument) before touching anything, and the callers refuse it with their own texts.
bool path_holds_nul(std::string_view path);

// The directory of a path: its parent, or "." when it has none (a root) or an empty one
// (a bare file name).
std::string parent_dir_of(std::string_view path);

// The data file's name inside parent_dir_of(path): the path's text after its folder part,
// with a trailing "/" or "/." kept.
std::string data_file_name(std::string_view path);

// The name a data file's backup, log and temporary files are named after: the path's
// final component, or "kiv-data" when it is missing or not valid UTF-8.
std::string data_file_stem(std::string_view path);

// Whether the path's final component names its backup, log and temporary files itself,
// rather than the default names that every such path of its folder shares.
bool has_own_stem(std::string_view path);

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

// Flushes a folder to disk.
IoStatus sync_folder(const Folder& folder);

// Flushes an open file's data and metadata to disk; `path` names it for the step seam.
IoStatus sync_file(int fd, std::string_view path);

// Removes a file (not a directory) of a folder and reports the system's error,
// not-found included.
IoStatus remove_file(const Folder& folder, std::string_view name);

// What lies at a name of a folder, a symbolic link followed: nothing, a regular file, or
// anything else (a folder, a device, a FIFO, a socket). Errors: the system's error of
// looking, when it is not that the name (or a link's target) does not exist.
enum class FileKind { Absent, Regular, Other };
std::expected<FileKind, std::error_code> file_kind(const Folder& folder, std::string_view name);

// The files of a data path, as a check names the one in the way.
enum class SessionFile { Data, Backup, Log };

// The first of a data path's data file, backup and log (each with a symbolic link
// followed) that exists and is no regular file (a folder, a device, a FIFO, a socket), or
// that cannot be looked at for any reason but its absence; none when each is a regular
// file or absent. Looks only: nothing is opened.
std::optional<SessionFile> non_file_among(const DataPath& path);

// Whether every name that the writes of a data path make fits its folder (the longest
// name the folder's file system takes, 255 bytes where it does not say): the backup, the
// log, and the temporary files of the data file and of the backup, counted with the
// widest process id and time stamp such a name can hold, so that the bound does not move
// with the process. The data file's own name is looked at by every write first, and a
// name too long fails there.
bool data_path_names_fit(const DataPath& path);

// Whether what lies at a name of a folder can be a log: a regular file or a symbolic link
// (dangling too), not a folder, a device, a FIFO or a socket. Errors: the system's error of
// looking, when it is not that the name does not exist.
std::expected<bool, std::error_code> log_file_at(const Folder& folder, std::string_view name);

// Replaces the content of the file `name` of the folder by the bytes: writes and flushes
// a temporary file beside it (created exclusively, no other name tried), renames it over
// the target and flushes the folder. A target that exists and is no regular file (a
// device, a FIFO, a socket, a folder) is never replaced: the write fails (file exists)
// before any file is made, as it does when the target cannot be looked at. A failed
// write, flush or rename deletes the temporary file; after a successful rename the stale
// temporary files of the same target are deleted too (remove_stale_temps). `replaced`,
// when given, tells whether the rename took place, also when a later step failed.
IoStatus write_file_atomic(const Folder& folder, std::string_view name, std::string_view bytes,
                           bool* replaced = nullptr);

// Deletes the temporary files that earlier writes of the file `name` of a folder left
// behind (a crash between creating and renaming one): those of this process, all
// finished since its writes of a file run under the file's hold, and those of a process
// that no longer runs. Those of another process that still runs are kept, and so is a
// file that the held-name check (below) says is held as a data path of its own.
IoStatus remove_stale_temps(const Folder& folder, std::string_view name);

// Whether a file of a folder is held as a data path of its own (a data file may have any
// name, a temporary file's included) by a session or an operation other than the calling
// thread's own operation on that path. Set by the layer that holds data paths before it
// writes any; unset, no file is.
using HeldNameCheck = bool (*)(const Folder& folder, std::string_view name);
void set_held_name_check(HeldNameCheck check);

// A failed write of a data file and its backup: the system's error, and whether the data
// file already held the new bytes (only its backup, or a step after the data file's
// rename, failed).
struct PairWriteFailure {
  std::error_code error;
  bool data_file_replaced = false;
};

// write_file_atomic of the data file, then of its backup copy with the same bytes. The
// backup is not written when the data file's write fails. The backup is a data path of
// its own to whoever opens it by that name: a log of that path (<stem>.bak.log), which a
// session of it left behind, is removed and the folder flushed before the backup is
// written, so that the backup's path opens at every step to its old file with its log,
// to its old file alone, or to the new file alone, and never to the new file with a log
// of an older state replayed over it. Only when such a log exists (a regular file or a
// link; anything else there is no log and is left alone), which is looked for before
// anything is written: a failure to look (other than its absence) fails the pair with that
// error and writes nothing, and so does such a file that the held-name check says is held
// as a data path of its own (resource busy); one held by the time of its removal fails
// the pair after the data file was written, and is kept.
std::expected<void, PairWriteFailure> write_file_atomic_with_backup(const DataPath& path, std::string_view bytes);

// Reads a whole file into memory.
std::expected<std::string, std::error_code> read_whole_file(const Folder& folder, std::string_view name);
std::expected<std::string, std::error_code> read_whole_file(std::string_view path);

// Reads a whole regular file (a symbolic link followed) into memory, and nothing else:
// what is no regular file is never opened (a FIFO would block the read, a device may do
// anything on its open) and fails as invalid argument; an absent file fails as not found.
std::expected<std::string, std::error_code> read_regular_file(const Folder& folder, std::string_view name);

// The steps of the file sequences above, each reported to the step seam right after it
// took effect: a write of bytes to a file, a flush of a file or directory to disk, a
// rename, a removal and a cut of a file back to a shorter length.
enum class FileStep { Write, Sync, Rename, Remove, Truncate };

// Reports a step that just took effect. Without a seam set this is success; with one, its
// outcome counts as the step's own, so that a failure there stops the sequence as the
// step's failure would.
IoStatus after_file_step(FileStep step, std::string_view path);

namespace test_only {

// A seam for tests only: a function called after every file step of this layer and of
// the durable log, which may fail the step (the sequence then handles that failure) or
// end the process there (a crash at that point). Null, the default, reports nothing.
// Production code never sets it.
using FileStepHook = IoStatus (*)(FileStep step, std::string_view path);
void set_file_step_hook(FileStepHook hook);

}  // namespace test_only

}  // namespace kiv
