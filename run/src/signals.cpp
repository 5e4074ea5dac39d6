#include "run/signals.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "pc/machine.h"

namespace run {

namespace {

// What the handlers and the watchdog use: plain data, set before the
// handlers can run, read with async-signal-safe calls only.
int g_pipe_write = -1;
std::atomic<pc::Machine*> g_machine{nullptr};
int g_restore_in = -1, g_restore_out = -1;
termios g_restore_mode;
char g_restore_bytes[256];
std::size_t g_restore_size = 0;
volatile sig_atomic_t g_restore_armed = 0;
int g_message_fd = STDERR_FILENO;
std::atomic<int> g_ending_signal{0};
std::atomic<bool> g_finished{false};
sem_t g_watchdog;

constexpr int kCrashes[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kLoopSignals[] = {SIGTSTP, SIGWINCH, SIGCONT};
constexpr int kTerminating[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT};
constexpr long kWatchdogNs = 400'000'000;

void PutBack() {
  if (!g_restore_armed) return;
  g_restore_armed = 0;
  (void)!::write(g_restore_out, g_restore_bytes, g_restore_size);
  ::tcsetattr(g_restore_in, TCSAFLUSH, &g_restore_mode);
}

// One line, with async-signal-safe calls only.
void SayEnded(const char* how, int sig) {
  char line[96];
  std::size_t n = 0;
  auto put = [&](const char* s) {
    while (*s && n < sizeof line - 1) line[n++] = *s++;
  };
  put("dayleaf-run: ");
  put(how);
  put(" ");
  const char* abbrev = sigabbrev_np(sig);
  int number = sig;
  if (abbrev) {
    put("SIG");
    put(abbrev);
  } else {
    put(sig >= SIGRTMIN && sig <= SIGRTMAX ? "SIGRTMIN+" : "signal ");
    if (sig >= SIGRTMIN && sig <= SIGRTMAX) number = sig - SIGRTMIN;
    char digits[16];
    int k = 0;
    do digits[k++] = static_cast<char>('0' + number % 10);
    while ((number /= 10) > 0 && k < 15);
    while (k && n < sizeof line - 1) line[n++] = digits[--k];
  }
  line[n++] = '\n';
  (void)!::write(g_message_fd, line, n);
}

void OnSignal(int sig) {
  const int saved_errno = errno;
  const unsigned char b = static_cast<unsigned char>(sig);
  if (g_pipe_write >= 0) (void)!::write(g_pipe_write, &b, 1);
  if (SignalWatch::Terminates(sig)) {
    if (pc::Machine* m = g_machine.load()) m->RequestStop();
    int none = 0;
    if (g_ending_signal.compare_exchange_strong(none, sig)) ::sem_post(&g_watchdog);
  } else if (sig == SIGTSTP) {
    if (pc::Machine* m = g_machine.load()) m->RequestStop();
  }
  errno = saved_errno;
}

void OnCrash(int sig) {
  PutBack();
  SayEnded("crashed:", sig);
  ::_exit(1);
}

void Watchdog() {
  while (::sem_wait(&g_watchdog) != 0) {
  }
  timespec wait{0, kWatchdogNs};
  while (::nanosleep(&wait, &wait) != 0) {
  }
  if (g_finished.load()) return;
  PutBack();
  const int sig = g_ending_signal.load();
  SayEnded("ended by", sig);
  ::_exit(128 + sig);
}

void Install(int sig, void (*handler)(int), int flags) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sa.sa_handler = handler;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

bool SignalWatch::Terminates(int sig) {
  for (int s : kTerminating)
    if (s == sig) return true;
  return sig >= SIGRTMIN && sig <= SIGRTMAX;
}

std::string SignalName(int sig) {
  if (const char* abbrev = sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
  return "signal " + std::to_string(sig);
}

SignalWatch::SignalWatch() {
  static bool made = false;
  if (made) throw std::logic_error("one SignalWatch per process");
  made = true;
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  read_fd_ = fds[0];
  g_pipe_write = fds[1];
  ::sem_init(&g_watchdog, 0, 0);
  std::thread(Watchdog).detach();
  for (int sig : kTerminating) Install(sig, OnSignal, SA_RESTART);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Install(sig, OnSignal, SA_RESTART);
  for (int sig : kLoopSignals) Install(sig, OnSignal, SA_RESTART);
  for (int sig : kCrashes) Install(sig, OnCrash, SA_RESETHAND);
  ::signal(SIGPIPE, SIG_IGN);
}

// The handlers stay: the runner is on its way out, and a Ctrl-C or a quit
// key typed on the terminal it gave back must not end it with a signal's
// status instead of its own.
SignalWatch::~SignalWatch() {
  Finished();
  const int write_fd = g_pipe_write;
  g_pipe_write = -1;
  ::close(write_fd);
  ::close(read_fd_);
}

int SignalWatch::Take() {
  unsigned char b;
  return ::read(read_fd_, &b, 1) == 1 ? b : 0;
}

void SignalWatch::SetMachine(pc::Machine* machine) { g_machine.store(machine); }

void SignalWatch::SetRestore(int in_fd, int out_fd, const termios& mode, const std::string& bytes) {
  g_restore_armed = 0;
  g_restore_in = in_fd;
  g_restore_out = out_fd;
  g_restore_mode = mode;
  g_restore_size = std::min(bytes.size(), sizeof g_restore_bytes);
  std::memcpy(g_restore_bytes, bytes.data(), g_restore_size);
  g_restore_armed = 1;
}

void SignalWatch::ForgetRestore() { g_restore_armed = 0; }

void SignalWatch::SetMessageFd(int fd) { g_message_fd = fd; }

void SignalWatch::Finished() { g_finished.store(true); }

}  // namespace run
