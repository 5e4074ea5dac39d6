// Non-blocking descriptors of the runner's own, and writes that give up.
#include "run/nonblocking.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace run {

int ReopenNonBlocking(int fd, int access) {
  const int flags = access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int reopened = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), flags);
  if (reopened >= 0) return reopened;
  // A terminal whose device file this user may not open (another user's,
  // after su) opens all the same as /dev/tty when it is the controlling one.
  const int error = errno;
  if (::tcgetsid(fd) == ::getsid(0)) {
    const int tty = ::open("/dev/tty", flags);
    if (tty >= 0) return tty;
  }
  errno = error;
  return -1;
}

WriteResult WriteNow(int fd, std::string_view bytes, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return WriteResult::Waiting;
    } else {
      return WriteResult::Gone;
    }
  }
  return WriteResult::Done;
}

bool WriteUntil(int fd, std::string_view bytes, std::chrono::steady_clock::time_point until) {
  using namespace std::chrono;
  for (;;) {
    std::size_t written = 0;
    const WriteResult r = WriteNow(fd, bytes, written);
    bytes.remove_prefix(written);
    if (r != WriteResult::Waiting) return r == WriteResult::Done;
    const auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) return false;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  }
}

}  // namespace run
