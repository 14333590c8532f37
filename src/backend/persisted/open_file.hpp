#pragma once

#include <unistd.h>

#include <utility>

namespace kiv {

// An open file descriptor, closed when it goes out of scope. Move-only through release.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it from then on.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace kiv
