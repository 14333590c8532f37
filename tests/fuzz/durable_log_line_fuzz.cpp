// The durable log's line reader on any bytes: a record that reads is written, reads back
// equal and is written to the same line again.
#include "fuzz_target.hpp"
#include "runtime/durability/durable_operation_json.hpp"

KIV_FUZZ_TARGET(durable_log_line) {
  using namespace kiv;
  auto op = parse_durable_operation_line(input);
  if (!op) {
    (void)op.error().display();
    return;
  }
  std::string line;
  write_durable_operation_json(*op, line);
  auto again = parse_durable_operation_line(line);
  fuzz::check(again.has_value(), "a written record reads back");
  fuzz::check(*again == *op, "a written record reads back equal");
  std::string line_again;
  write_durable_operation_json(*again, line_again);
  fuzz::check(line_again == line, "a record read back writes the same line");
}
