#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "backend/persisted/data_path.hpp"
#include "base/value/backend_error.hpp"

namespace kiv {

// The holds on a data path. A path is known by its file, not by the text that names it:
// by its folder's device and inode number and the data file's stem, with a data file
// that is a symbolic link followed to the file it names, so that every spelling of a
// path (a bind mount of a folder, a symbolic link, "." and "..") is one path and two
// different folders never meet, however deep. A hold covers the data file, its backup
// and its log: a path is held also where it is another held path's backup or log, or its
// own backup or log is held as a data path.
//
// Each hold is an abstract Unix socket name derived from a hash of the covered names: the
// data file's folder gets no file, and the kernel frees the names when the process dies.
// The names are one network namespace's: processes of other namespaces (containers
// sharing a volume) do not see them, and any local user can take a name and so block a
// path. A forked child closes its copies of its parent's holds as it starts, so the
// parent's holds end when the parent lets go of them, whatever its children do.
//
// Two kinds of hold:
// - The writer's, which an autocommit session keeps for its life. One session of one
//   process writes a path: another process's attempt is refused, and inside the process
//   the newest session takes the path over, after which the earlier one is displaced
//   for good.
// - The one that each save, load, export or import keeps while it reads or writes a
//   path's files, and under which it decides what to do with them. These wait for each
//   other, between processes and between threads of one process alike, never look like
//   a writer, and refuse a path whose writer is another process (or, for a write,
//   another session).
//
// Errors (Backend), the path shown as given: "data path '<path>' is in use by another
// process", "data path '<path>' is in use by another session", "failed to lock data path
// '<path>': <I/O error text>" when a socket cannot be made, and kInterruptedText when a
// wait was interrupted by a signal.

// What a short operation does with a path's files: reads them (a load or an import),
// writes them as session files (a save), writes at the data file's place a file that
// is no session file (an export), which no session's own steps ever do, or removes the
// data file as a log that a session of another path left behind (a save of "f" removes
// "f.bak.log", the log of the path "f.bak"): refused only where a writer, of any process,
// holds that data file among its files.
enum class PathAccess { Read, Write, Export, Remove };

// The writer's hold of an autocommit session. A default-made hold holds nothing.
// Move-only; the path is let go when the hold that is its writer goes.
class WriterHold {
 public:
  WriterHold() = default;
  WriterHold(WriterHold&& other) noexcept;
  WriterHold& operator=(WriterHold&& other) noexcept;
  WriterHold(const WriterHold&) = delete;
  WriterHold& operator=(const WriterHold&) = delete;
  ~WriterHold();

  // Whether this hold is its path's writer: taken in this process (not copied into a
  // forked child) and not taken over by a newer session since.
  bool is_writer() const;

  // Success when is_writer(); otherwise the in-use error for `shown`: "another process"
  // in a forked child, "another session" once a newer session took the path over.
  Status check_writer(std::string_view shown) const;

  // Whether the data path (its links followed) is this hold's path.
  bool holds(const DataPath& path) const;

  // Whether the path was handed back to this hold, since it was last asked, by a newer
  // session's open that failed after it may have changed the files: this session's memory
  // and its files may then be apart. Asking clears it.
  bool take_files_changed();

  // Tells that the session's files opened: the sessions it took the path over from are
  // displaced for good.
  void settle();

  // A step of the writer on its own files (a log append, or the snapshot that replaces
  // one when the files are out of step), from its check that this hold is the writer until
  // the step ends: meanwhile no newer session of this process takes the path over, so that
  // a takeover never reads or writes the files between the writer's check and its step. A
  // takeover that waits for a step goes before the writer's next one. Move-only; the step
  // ends when it goes, and the hold stays where it is until then.
  class Step {
   public:
    Step(Step&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    Step& operator=(Step&&) = delete;
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;
    ~Step();

   private:
    friend class WriterHold;
    explicit Step(const std::string* key) : key_(key) {}
    const std::string* key_;  // the hold's key; null once moved from
  };

  // Begins a step, once no takeover of another thread waits: check_writer's error when
  // this hold is not, or after that takeover no longer is, its path's writer, and
  // kInterruptedText when a signal asked to stop while it waited.
  Result<Step> begin_step(std::string_view shown) const;

  // Lets go of a hold whose session never came to be (its files did not open): a path it
  // took over is the newest earlier session's again whose takeover had not settled, and
  // free when there is none left. `files_changed`: the open may have written the files.
  void hand_back(bool files_changed);

 private:
  friend class PathHolds;
  void release();
  void let_go(bool to_earlier, bool files_changed);

  std::string key_;
  std::uint64_t token_ = 0;
  pid_t pid_ = 0;
};

// Takes the writer's hold on a path whose data file links were followed
// (resolve_data_file), taking it over from an earlier session of this process on the
// same path. Refused while another process holds the path, or another session of this
// process holds a path that overlaps it (its backup or log). A takeover waits for the
// earlier session's step under way (WriterHold::Step) with the interpreter let go, and a
// check every 100 ms whether a signal asks to stop (kInterruptedText); one from inside a
// step of the same thread (a signal handler) is refused as "another session".
Result<WriterHold> take_writer_hold(const DataPath& path, std::string_view shown);

// The hold of one save, load, export or import, let go when it goes. Move-only.
class OperationHold {
 public:
  OperationHold() = default;
  OperationHold(OperationHold&& other) noexcept;
  OperationHold& operator=(OperationHold&& other) noexcept;
  OperationHold(const OperationHold&) = delete;
  OperationHold& operator=(const OperationHold&) = delete;
  ~OperationHold();

 private:
  friend class PathHolds;
  void release();

  std::string key_;
  pid_t pid_ = 0;
};

// Takes the hold of a short operation on a path whose data file links were followed.
// Another process's or another thread's operation on it is waited for, up to ten
// seconds (one of a thread that the interpreter stopped as it finalized is refused at
// once as "another session"), with the interpreter's other threads running meanwhile and a check every
// 100 ms whether a signal asks to stop. Then, with the hold taken and every check made
// anew after the wait:
// - a path written by another process is refused;
// - a write is refused where a session of this process writes any of the path's files,
//   unless it is a save, the path is `own`'s (the calling session's writer hold) and
//   `own` is its current writer: a write of another path that shares a file with a held
//   path (a save onto its backup or log, or one whose backup is its data file) is
//   refused from every session, the writer included, since only the hold's own steps
//   write those files, and so is an export onto the writer's own data file; and a write
//   is refused wherever the path's files and those of a path `own` was displaced from
//   share a name, in either direction (a save of "x" from "x.bak" or "x.log" too), even
//   once no session writes that path any more;
// - a removal looks at the data file alone: it is refused where a writer of this process
//   or another holds that file, and only there.
Result<OperationHold> hold_for_operation(const DataPath& path, std::string_view shown, PathAccess access,
                                         const WriterHold* own = nullptr);

// A path given by a caller, resolved at the call and held for one operation: `files` is
// its data file, links followed, where the operation reads and writes and on which the
// hold is keyed, so that the files it touches are the files it holds.
struct HeldPath {
  DataPath files;
  OperationHold hold;
};

// Resolves a path and takes the operation's hold on it: the one entry for a save, load,
// export or import of a caller's path. A path that cannot be resolved fails with
// `unresolved`; otherwise the hold's errors.
Result<HeldPath> hold_path(std::string_view path, PathAccess access, const WriterHold* own,
                           const BackendError& unresolved);

}  // namespace kiv
