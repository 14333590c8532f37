#pragma once

#include <cstddef>

namespace kiv {

// The deepest nesting of arrays and objects in a value taken from outside the system
// (Python values, and the values of network replies): the outermost array or object is
// depth 1, and a value whose containers reach deeper is refused. Every recursive
// writer, comparison and destructor of GraphValue therefore sees at most this depth (or
// the JSON reader's 127, which is larger). The limit leaves room for the levels a
// stored value sits under in a session file or a log line (record, body, node, props),
// so every value taken in can be saved and read back by the JSON reader.
inline constexpr std::size_t kMaxValueDepth = 100;

}  // namespace kiv
