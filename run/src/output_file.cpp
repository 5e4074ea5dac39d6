// Output files of the runner: the printer capture and redirected stdout.
#include "run/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace run {

OutputFile::~OutputFile() {
  if (fd_ >= 0) close(fd_);
}

bool OutputFile::Open() {
  if (fd_ >= 0) return true;
  if (failed_) return false;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode_ == Mode::Append ? O_APPEND : O_TRUNC);
  fd_ = open(path_.c_str(), flags, 0666);
  if (fd_ < 0) {
    failed_ = true;
    error_ = std::strerror(errno);
    return false;
  }
  return true;
}

void OutputFile::Write(const char* bytes, std::size_t n) {
  if (n == 0) return;
  if (!Open()) {
    lost_ += n;
    return;
  }
  while (n > 0) {
    ssize_t w = write(fd_, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (error_.empty()) error_ = w < 0 ? std::strerror(errno) : "nothing written";
      lost_ += n;
      return;
    }
    bytes += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace run
