#pragma once

namespace kiv {

// How long a blocking wait (on the network, for a held path or a session's turn) sleeps
// at most before it asks whether the caller wants to stop. A wait without a signal still
// waits as long as it always did.
inline constexpr int kInterruptPollMillis = 100;

// The check a wait makes each time it wakes: true when the caller has asked to
// stop. The binding installs one that runs the interpreter's signal handlers (so Ctrl-C
// raises KeyboardInterrupt there and the check answers true); the engine itself knows
// nothing of Python. With no check installed a wait is never interrupted.
using InterruptCheck = bool (*)();

void set_interrupt_check(InterruptCheck check);

// Asks the installed check, if any. Called only from the thread that made the call,
// between waits, with the interpreter held (never inside an UnlockedWait).
bool interrupt_requested();

// The text of the error that an interrupted wait returns. The binding raises the
// exception the check left pending instead of showing it.
inline constexpr const char* kInterruptedText = "interrupted by a signal";

}  // namespace kiv
