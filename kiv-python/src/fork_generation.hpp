#pragma once

namespace kivpy {

// How many forks away this process is from the one that loaded the module: a forked
// child counts one more than its parent. A session's call lock notes the count of the
// process its holder runs in, so that a child knows a hold of its parent's threads:
// those threads are not in the child, and what they hold there is never let go.
unsigned fork_generation();

// Starts the count: a forked child adds one as it starts. Called once, when the module
// is made.
void count_forks();

}  // namespace kivpy
