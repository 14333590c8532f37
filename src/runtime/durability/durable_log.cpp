#include "runtime/durability/durable_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "backend/persisted/blocking_calls.hpp"
#include "backend/persisted/open_file.hpp"
#include "base/value/unlocked_wait.hpp"
#include "runtime/durability/durable_operation_json.hpp"

namespace kiv {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The length of the file up to and including its last line feed: what is left of the
// file after cutting a torn last line. Reads backwards only over that last line.
std::expected<off_t, std::error_code> complete_length(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(last_error());
  off_t end = info.st_size;
  char buffer[4096];
  while (end > 0) {
    const off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof buffer));
    const auto want = static_cast<std::size_t>(end - start);
    const ssize_t n = blocking::pread(fd, buffer, want, start);
    if (n < 0) return std::unexpected(last_error());
    if (static_cast<std::size_t>(n) != want) return std::unexpected(std::make_error_code(std::errc::io_error));
    for (std::size_t i = want; i > 0; --i)
      if (buffer[i - 1] == '\n') return start + static_cast<off_t>(i);
    end = start;
  }
  return 0;
}

bool is_blank_line(std::string_view line) {
  return line.find_first_not_of(" \t\n\f\r") == std::string_view::npos;
}

}  // namespace

std::string io_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

IoStatus append_durable_log_record(const DataPath& data_path, const DurableOperation& op) {
  // The record and its line feed go out in one write, so that a line never holds a part
  // of another writer's record.
  std::string buffer;
  buffer.reserve(128);
  write_durable_operation_json(op, buffer);
  buffer.push_back('\n');

  // The steps on the log touch nothing but the log and the buffer: the interpreter's other
  // threads run meanwhile, let go once for the whole append rather than for each step.
  UnlockedWait unlocked;
  const std::string log = data_path.log();
  struct stat info {};
  const bool existed = ::fstatat(data_path.folder.fd(), log.c_str(), &info, 0) == 0;

  const int raw = blocking::openat(data_path.folder.fd(), log.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (raw < 0) return std::unexpected(last_error());
  OpenFile fd(raw);
  // Only a regular file is a log: a FIFO or a device put in its place is never written
  // (a full pipe would hold the append for good).
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));

  auto keep = complete_length(fd.get());
  if (!keep) return std::unexpected(keep.error());
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(last_error());
  if (*keep != info.st_size) {
    if (blocking::ftruncate(fd.get(), *keep) != 0) return std::unexpected(last_error());
    if (auto reported = after_file_step(FileStep::Truncate, log); !reported) return reported;
  }

  // From here on a failure leaves no part of this record behind.
  auto undo = [&](std::error_code error) -> IoStatus {
    if (blocking::ftruncate(fd.get(), *keep) == 0) (void)after_file_step(FileStep::Truncate, log);
    return std::unexpected(error);
  };
  if (auto written = write_all(fd.get(), buffer); !written) return undo(written.error());
  if (auto reported = after_file_step(FileStep::Write, log); !reported) return undo(reported.error());
  if (auto synced = sync_file(fd.get(), log); !synced) return undo(synced.error());
  if (!existed)
    if (auto synced = sync_folder(data_path.folder); !synced) return undo(synced.error());
  return {};
}

Status append_durable_operation(const DataPath& data_path, std::string_view shown, const DurableOperation& op) {
  if (auto appended = append_durable_log_record(data_path, op); !appended)
    return fail(BackendError::backend("failed to append durable operation for '" + std::string(shown) +
                                      "': " + io_error_text(appended.error())));
  return {};
}

Result<std::vector<DurableOperation>> read_durable_log(const DataPath& data_path) {
  // Only a regular file is a log: a FIFO there is never opened (its read would wait for
  // good), nor a device.
  auto bytes = read_regular_file(data_path.folder, data_path.log());
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::vector<DurableOperation>{};
    return fail(BackendError::cannot_load("failed to read durable append log file"));
  }
  const std::string_view text = *bytes;
  std::vector<DurableOperation> records;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t feed = text.find('\n', pos);
    if (feed == std::string_view::npos) break;  // unterminated last line: never replayed
    const std::string_view line = text.substr(pos, feed - pos);
    pos = feed + 1;
    if (is_blank_line(line)) continue;
    auto record = parse_durable_operation_line(line);
    if (!record) return fail(BackendError::cannot_load("malformed durable append log record"));
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace kiv
