#include "backend/persisted/blocking_calls.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/value/interrupt_check.hpp"
#include "base/value/unlocked_wait.hpp"

namespace kiv::blocking {
namespace {

// Makes the call with the interpreter let go, again after each interruption by a signal
// unless `stop` says to ask the interrupt check and it asks to stop. The call's errno is
// what the caller sees, whatever taking the interpreter back did to it.
template <class Call>
auto call_unlocked(Stop stop, Call&& call) {
  for (;;) {
    decltype(call()) result;
    int error = 0;
    {
      UnlockedWait unlocked;
      result = call();
      error = errno;
    }
    // The check runs Python signal handlers: never inside a longer wait of this thread.
    if (result >= 0 || error != EINTR ||
        (stop == Stop::OnInterrupt && !UnlockedWait::active() && interrupt_requested())) {
      errno = error;
      return result;
    }
  }
}

}  // namespace

int openat(int folder, const char* name, int flags, mode_t mode, Stop stop) {
  return call_unlocked(stop, [&] { return ::openat(folder, name, flags, mode); });
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  return call_unlocked(Stop::Never, [&] { return ::pread(fd, buffer, size, offset); });
}

ssize_t write(int fd, const void* bytes, size_t size) {
  return call_unlocked(Stop::Never, [&] { return ::write(fd, bytes, size); });
}

int fsync(int fd) {
  return call_unlocked(Stop::Never, [&] { return ::fsync(fd); });
}

int ftruncate(int fd, off_t length) {
  return call_unlocked(Stop::Never, [&] { return ::ftruncate(fd, length); });
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  return call_unlocked(Stop::Never, [&] { return ::renameat(from_folder, from, to_folder, to); });
}

int unlinkat(int folder, const char* name, int flags) {
  return call_unlocked(Stop::Never, [&] { return ::unlinkat(folder, name, flags); });
}

}  // namespace kiv::blocking
