// Terminal modes and the alternate screen for the runner.
#include "run/terminal.h"

#include "run/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace run {

namespace {

void SetRaw(int fd, const termios& from) {
  termios raw = from;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSAFLUSH, &raw) != 0)
    throw std::runtime_error(std::string("cannot set the terminal mode: ") + std::strerror(errno));
}
}  // namespace

std::string StartSequence(bool mouse) {
  std::string s = "\x1b[?1049h\x1b[H\x1b[2J";
  // 1000 presses and releases, 1002 motion with a button down, 1003 all
  // motion (a PC mouse counts motion whether a button is down or not),
  // 1006 SGR coordinates.
  if (mouse) s += "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
  return s;
}

std::string RestoreSequence() {
  return "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l"  // mouse reporting off
         "\x1b[0m\x1b[0 q\x1b[?25h"                         // colours, cursor style, cursor shown
         "\x1b[?1049l";                                      // normal screen
}

void Terminal::Start(bool mouse) {
  if (tcgetattr(in_, &saved_) != 0)
    throw std::runtime_error(std::string("cannot read the terminal mode: ") + std::strerror(errno));
  mouse_ = mouse;
  SetRaw(in_, saved_);
  started_ = true;
  // A handler's restore may cut into a sequence being written: CAN ends it.
  SignalWatch::SetRestore(in_, out_, saved_, "\x18" + RestoreSequence());
  QuietStderr();
  Write(StartSequence(mouse));
}

// While the screen is the program's, a library's stray diagnostic (the
// emulator prints one before it aborts) would land in the middle of it:
// standard error, when it is a terminal, points at /dev/null until
// Restore; the signal handlers write their line to the real one.
void Terminal::QuietStderr() {
  if (!isatty(STDERR_FILENO)) return;
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  saved_stderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_stderr_ >= 0) {
    dup2(null, STDERR_FILENO);
    SignalWatch::SetMessageFd(saved_stderr_);
  }
  close(null);
}

void Terminal::LoudStderr() {
  if (saved_stderr_ < 0) return;
  dup2(saved_stderr_, STDERR_FILENO);
  close(saved_stderr_);
  saved_stderr_ = -1;
  SignalWatch::SetMessageFd(STDERR_FILENO);
}

void Terminal::Restore() {
  if (!started_) return;
  SignalWatch::ForgetRestore();
  Write(RestoreSequence());
  tcsetattr(in_, TCSAFLUSH, &saved_);
  LoudStderr();
  started_ = false;
}

void Terminal::Suspend() {
  if (!started_) return;
  Write(RestoreSequence());
  tcsetattr(in_, TCSAFLUSH, &saved_);
}

void Terminal::Resume() {
  if (!started_) return;
  SetRaw(in_, saved_);
  Write(StartSequence(mouse_));
}

TerminalSize Terminal::Size() const {
  winsize ws{};
  if (ioctl(out_, TIOCGWINSZ, &ws) != 0 && ioctl(in_, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_row, ws.ws_col};
}

bool Terminal::Write(const std::string& s) const {
  const char* p = s.data();
  std::size_t left = s.size();
  while (left > 0) {
    ssize_t n = write(out_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace run
