#pragma once

#include <sys/types.h>

namespace kiv::blocking {

// The file system calls of the file layer that may block: on a slow or full disk, a
// network file system, or a FIFO with no peer. Each lets the caller's interpreter run its
// other threads for the call itself (UnlockedWait), touching nothing but its own
// arguments meanwhile, and gives what the system call gives, errno included. A file
// sequence of several steps lets the interpreter go once around all of them instead (each
// switch of the interpreter lock may wait for a busy thread's turn to end): inside it
// these calls change nothing about the lock.
//
// A call that a signal interrupted is made again. Only a stoppable call, one that can wait
// for good on what lies at a path (opening a file that is read whole), then asks the
// interrupt check first, where it may (not inside a longer wait): when it asks to stop
// (Ctrl-C on the main thread, whose exception stays pending), it fails with EINTR. A
// write step is never stopped half-way: its file sequence decides what a failure leaves
// behind, and a signal is no failure of the disk.
enum class Stop { Never, OnInterrupt };

int openat(int folder, const char* name, int flags, mode_t mode = 0, Stop stop = Stop::Never);
ssize_t pread(int fd, void* buffer, size_t size, off_t offset);
ssize_t write(int fd, const void* bytes, size_t size);
int fsync(int fd);
int ftruncate(int fd, off_t length);
int renameat(int from_folder, const char* from, int to_folder, const char* to);
int unlinkat(int folder, const char* name, int flags);

}  // namespace kiv::blocking
