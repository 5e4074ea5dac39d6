// Terminal modes, the alternate screen and signals for the runner.
#include "run/terminal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace run {

namespace {
// What a signal handler needs to put the terminal back: plain data, set
// before any handler is installed.
int g_signal_write_fd = -1;
int g_restore_in_fd = -1;
int g_restore_out_fd = -1;
termios g_saved_mode;
volatile sig_atomic_t g_terminal_started = 0;
char g_restore_bytes[128];
std::size_t g_restore_size = 0;

void OnSignal(int sig) {
  int saved_errno = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  if (g_signal_write_fd >= 0) (void)!write(g_signal_write_fd, &b, 1);
  errno = saved_errno;
}

void OnCrash(int sig) {
  if (g_terminal_started) {
    (void)!write(g_restore_out_fd, g_restore_bytes, g_restore_size);
    tcsetattr(g_restore_in_fd, TCSAFLUSH, &g_saved_mode);
    g_terminal_started = 0;
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCONT};
constexpr int kCrashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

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
  std::string restore = RestoreSequence();
  std::memcpy(g_restore_bytes, restore.data(), restore.size());
  g_restore_size = restore.size();
  g_saved_mode = saved_;
  g_restore_in_fd = in_;
  g_restore_out_fd = out_;
  SetRaw(in_, saved_);
  started_ = true;
  g_terminal_started = 1;
  Write(StartSequence(mouse));
}

void Terminal::Resume() {
  if (!started_) return;
  SetRaw(in_, saved_);
  Write(StartSequence(mouse_));
}

void Terminal::Restore() {
  if (!started_) return;
  Write(RestoreSequence());
  tcsetattr(in_, TCSAFLUSH, &saved_);
  started_ = false;
  g_terminal_started = 0;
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

SignalPipe::SignalPipe() {
  int fds[2];
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  read_fd_ = fds[0];
  g_signal_write_fd = fds[1];
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sa.sa_handler = OnSignal;
  for (int sig : kForwarded) sigaction(sig, &sa, nullptr);
  sa.sa_handler = OnCrash;
  sa.sa_flags = 0;
  for (int sig : kCrashes) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

SignalPipe::~SignalPipe() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_DFL;
  for (int sig : kForwarded) sigaction(sig, &sa, nullptr);
  for (int sig : kCrashes) sigaction(sig, &sa, nullptr);
  close(g_signal_write_fd);
  g_signal_write_fd = -1;
  close(read_fd_);
}

int SignalPipe::Take() {
  unsigned char b;
  ssize_t n = read(read_fd_, &b, 1);
  return n == 1 ? b : 0;
}

}  // namespace run
