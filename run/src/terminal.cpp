// Terminal modes, the alternate screen and output that never waits.
#include "run/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "run/signals.h"

namespace run {

namespace {

termios RawFrom(const termios& from) {
  termios raw = from;
  raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_oflag &= ~OPOST;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

std::runtime_error Failure(const char* what) { return std::runtime_error(std::string(what) + std::strerror(errno)); }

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

Terminal::~Terminal() {
  Restore();
  if (read_fd_ >= 0) ::close(read_fd_);
  if (write_fd_ >= 0) ::close(write_fd_);
}

// The mode changes take effect at once (TCSANOW): waiting for the output
// to drain, as TCSAFLUSH does, waits for as long as the terminal does not
// read. The keys typed before the change are dropped all the same.
bool Terminal::SetMode(const termios& mode) {
  if (::tcsetattr(in_, TCSANOW, &mode) != 0) return false;
  ::tcflush(in_, TCIFLUSH);
  return true;
}

void Terminal::Start(bool mouse) {
  if (::tcgetattr(in_, &saved_) != 0) throw Failure("cannot read the terminal mode: ");
  read_fd_ = ReopenNonBlocking(in_, O_RDONLY);
  if (read_fd_ < 0) throw Failure("cannot open the terminal for reading: ");
  write_fd_ = ReopenNonBlocking(out_, O_WRONLY);
  if (write_fd_ < 0) throw Failure("cannot open the terminal for writing: ");
  mouse_ = mouse;
  if (!SetMode(RawFrom(saved_))) throw Failure("cannot set the terminal mode: ");
  started_ = true;
  // A handler's restore may cut into a sequence being written: CAN ends it.
  SignalWatch::SetRestore(in_, write_fd_, saved_, "\x18" + RestoreSequence());
  QuietStderr();
  Send(StartSequence(mouse));
}

// While the screen is the program's, a library's stray diagnostic (the
// emulator prints one before it aborts) would land in the middle of it:
// standard error, when it is a terminal, points at /dev/null until
// Restore. The runner's own lines go to a description of their own (see
// SignalWatch::MessageFd).
void Terminal::QuietStderr() {
  if (!isatty(STDERR_FILENO)) return;
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  saved_stderr_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_stderr_ >= 0) dup2(null, STDERR_FILENO);
  close(null);
}

void Terminal::LoudStderr() {
  if (saved_stderr_ < 0) return;
  dup2(saved_stderr_, STDERR_FILENO);
  close(saved_stderr_);
  saved_stderr_ = -1;
}

// What waits of the screen gets a moment to go out. A terminal that does
// not take it in that time loses it: it is dropped from the terminal's
// output queue too, and the restore sequence takes its place there (after
// a CAN, which ends a sequence cut short). The restore sequence is far
// shorter than any output queue, so it always fits.
void Terminal::GiveBack() {
  std::string back = RestoreSequence();
  if (!gone_ && Waiting() &&
      !WriteUntil(out_fd(), std::string_view(queue_).substr(sent_), std::chrono::steady_clock::now() + kRestoreWait)) {
    ::tcflush(out_fd(), TCOFLUSH);
    back = "\x18" + back;
  }
  queue_.clear();
  sent_ = 0;
  if (!gone_) {
    std::size_t written = 0;
    WriteResult r = WriteNow(out_fd(), back, written);
    if (r == WriteResult::Waiting) {
      ::tcflush(out_fd(), TCOFLUSH);
      r = WriteNow(out_fd(), "\x18" + RestoreSequence(), written);
    }
    if (r == WriteResult::Gone) gone_ = true;
  }
  if (!SetMode(saved_)) gone_ = true;
}

void Terminal::Restore() {
  if (!started_) return;
  SignalWatch::ForgetRestore();
  GiveBack();
  LoudStderr();
  started_ = false;
}

void Terminal::Suspend() {
  if (started_) GiveBack();
}

// What still waits of an earlier drawing is dropped for the start
// sequence (after a CAN, which ends a sequence cut short), which clears
// the screen anyway: however often the runner is continued, the queue
// holds one start sequence and one screen.
bool Terminal::Resume() {
  if (!started_) return true;
  if (!SetMode(RawFrom(saved_))) gone_ = true;
  std::string start = StartSequence(mouse_);
  if (Waiting()) {
    start = "\x18" + start;
    queue_.clear();
    sent_ = 0;
  }
  return Send(start) != WriteResult::Gone;
}

TerminalSize Terminal::Size() const {
  winsize ws{};
  if (ioctl(out_, TIOCGWINSZ, &ws) != 0 && ioctl(in_, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_row, ws.ws_col};
}

WriteResult Terminal::Send(std::string_view bytes) {
  if (gone_) return WriteResult::Gone;
  queue_.append(bytes);
  return Flush();
}

WriteResult Terminal::Flush() {
  if (gone_) return WriteResult::Gone;
  if (!Waiting()) return WriteResult::Done;
  std::size_t written = 0;
  const WriteResult r = WriteNow(out_fd(), std::string_view(queue_).substr(sent_), written);
  sent_ += written;
  if (!Waiting()) {
    queue_.clear();
    sent_ = 0;
  }
  if (r == WriteResult::Gone) gone_ = true;
  return r;
}

// A terminal that has not taken the bytes by then is one that stopped
// reading with its output queue full: what waits there (the restore
// sequence, and in front of it at most the alternate screen's drawing) is
// dropped for the restore sequence and the bytes, so that the terminal,
// once it reads again, shows them and the lines after them.
void Terminal::WriteLast(std::string_view bytes, std::chrono::steady_clock::time_point until) {
  if (gone_ || WriteUntil(out_fd(), bytes, until)) return;
  ::tcflush(out_fd(), TCOFLUSH);
  std::size_t written = 0;
  if (WriteNow(out_fd(), "\x18" + RestoreSequence() + std::string(bytes), written) == WriteResult::Gone) gone_ = true;
}

}  // namespace run
