#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend/persisted/durable_file.hpp"
#include "base/value/backend_error.hpp"
#include "runtime/catalog/durable_operation.hpp"

namespace kiv {

// The durable append log beside a data file (its name with ".log" appended): one record
// per line, each the compact JSON of the record followed by a line feed; a record counts
// only once its line feed is in the file.

// Appends one record line to the log of the data path and flushes it to disk; the first
// append to a missing log also flushes the directory. The record and its line feed are
// one write. A last line left without its line feed by an earlier torn append is cut off
// first, so that it never glues onto the new record; a failed write or flush cuts the
// file back to its length before this append.
IoStatus append_durable_log_record(const DataPath& data_path, const DurableOperation& op);

// append_durable_log_record, with a failure as the Backend error
// "failed to append durable operation for '<shown>': <I/O error text>".
Status append_durable_operation(const DataPath& data_path, std::string_view shown, const DurableOperation& op);

// Every complete record of the log in file order. A missing log has none; what is no
// regular file (a folder, a FIFO, a socket, a device, or a link to one) is never opened and
// fails as a log that cannot be read. Blank lines
// (only space, tab, line feed, form feed, carriage return) are skipped and an
// unterminated last line is ignored. Errors are CannotLoad: "failed to read durable
// append log file", or "malformed durable append log record" for any line that is not
// exactly one record (nothing of the file is returned then).
Result<std::vector<DurableOperation>> read_durable_log(const DataPath& data_path);

// The text of an I/O error as a message shows it: the system's text and its number.
std::string io_error_text(const std::error_code& error);

}  // namespace kiv
