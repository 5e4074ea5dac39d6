// Output files of the runner: the printer capture and redirected stdout.
#include "run/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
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
  // O_NONBLOCK: neither the open of a FIFO nor a write to it or to a
  // device may wait; a regular file is not affected.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (mode_ == Mode::Append ? O_APPEND : 0);
  fd_ = open(path_.c_str(), flags, 0666);
  if (fd_ < 0) {
    failed_ = true;
    error_ = errno == ENXIO ? "a FIFO that nobody reads" : std::strerror(errno);
    return false;
  }
  // As the shell does for '>': emptied, but only a regular file.
  struct stat st;
  if (mode_ == Mode::Truncate && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) (void)!ftruncate(fd_, 0);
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
