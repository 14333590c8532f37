/*
 * Converts the options first and the operations last, packs the four into one JSON object and lets
 * read_session_batch_params judge its contents; the reader's message then becomes a TypeError.
 */
#include "batch_arguments.hpp"

#include <string>
#include <utility>

#include "batch_params_reader.hpp"
#include "errors.hpp"
#include "value_conversion.hpp"

namespace kivpy {

std::optional<kiv::SessionBatchParams> convert_batch_args(const BoundArgs& args) {
  // These defaults serve omitted arguments only: an explicit None fills its slot, so it goes to
  // the converter instead of taking the default.
  bool atomic = true;
  std::string response = "summary";
  bool allow_deletes = false;
  if (args[1] && !convert_bool_arg(args[1], "atomic", atomic)) return std::nullopt;
  if (args[2] && !convert_text_arg(args[2], "response", response)) return std::nullopt;
  if (args[3] && !convert_bool_arg(args[3], "allow_deletes", allow_deletes)) return std::nullopt;
  auto ops = py_to_json(args[0]);
  if (!ops) return std::nullopt;

  kiv::GraphObject request;
  request.emplace("ops", std::move(*ops));
  request.emplace("atomic", kiv::GraphValue::boolean(atomic));
  request.emplace("response", kiv::GraphValue::string(std::move(response)));
  request.emplace("allow_deletes", kiv::GraphValue::boolean(allow_deletes));
  auto params = read_session_batch_params(kiv::GraphValue::object(std::move(request)));
  if (!params) {
    raise_type_error("invalid batch parameters: " + params.error());
    return std::nullopt;
  }
  return std::move(*params);
}

}  // namespace kivpy
