#pragma once

#include <optional>

#include "call_frame.hpp"
#include "runtime/session/session_batch_params.hpp"

namespace kivpy {

// The arguments of a `batch` method, bound as (ops, atomic, response, allow_deletes),
// read into batch parameters: atomic and allow_deletes must be bools and response a
// str when given; ops becomes a JSON value; the four make one request that the batch
// reader reads. Nothing is returned with a Python exception set: the argument errors of
// the frame, the TypeError of the JSON conversion unchanged, or TypeError
// "invalid batch parameters: <message>" for a request the reader refuses.
std::optional<kiv::SessionBatchParams> convert_batch_args(const BoundArgs& args);

}  // namespace kivpy
