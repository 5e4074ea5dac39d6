#include "run/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "pc/machine.h"
#include "run/nonblocking.h"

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
constexpr int kLoopSignals[] = {SIGWINCH, SIGCONT};
constexpr int kTerminating[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT};
constexpr long kWatchdogNs = 400'000'000;

// The restore sequence goes out without waiting: should the terminal not
// take it, what waits in its output queue is dropped for it.
void PutBack() {
  if (!g_restore_armed) return;
  g_restore_armed = 0;
  if (::write(g_restore_out, g_restore_bytes, g_restore_size) != static_cast<ssize_t>(g_restore_size)) {
    ::tcflush(g_restore_out, TCOFLUSH);
    (void)!::write(g_restore_out, g_restore_bytes, g_restore_size);
  }
  ::tcsetattr(g_restore_in, TCSANOW, &g_restore_mode);
  ::tcflush(g_restore_in, TCIFLUSH);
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

// A write of the runner's own past the file-size limit: the kernel sends
// SIGXFSZ to the writer as from the process itself, and the write fails
// with EFBIG once the signal does not end it.
bool OwnFileSizeSignal(int sig, const siginfo_t* info) {
  return sig == SIGXFSZ && info && info->si_code == SI_USER && info->si_pid == ::getpid();
}

void OnSignal(int sig, siginfo_t* info, void*) {
  const int saved_errno = errno;
  if (OwnFileSizeSignal(sig, info)) return;
  const unsigned char b = static_cast<unsigned char>(sig);
  if (g_pipe_write >= 0) (void)!::write(g_pipe_write, &b, 1);
  if (SignalWatch::Terminates(sig)) {
    if (pc::Machine* m = g_machine.load()) m->RequestStop();
    int none = 0;
    if (g_ending_signal.compare_exchange_strong(none, sig)) ::sem_post(&g_watchdog);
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

void Install(int sig, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_SIGINFO;
  sa.sa_sigaction = handler;
  ::sigaction(sig, &sa, nullptr);
}

void InstallDefault(int sig) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_DFL;
  ::sigaction(sig, &sa, nullptr);
}

// The runner's standard error as a description that never blocks: a
// regular file never makes a write wait, anything else is opened anew.
int MessageCopy() {
  struct stat st;
  if (::fstat(STDERR_FILENO, &st) != 0 || S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) return STDERR_FILENO;
  const int fd = ReopenNonBlocking(STDERR_FILENO, O_WRONLY);
  return fd >= 0 ? fd : STDERR_FILENO;
}

sigset_t SetOf(std::initializer_list<int> sigs) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : sigs) sigaddset(&set, s);
  return set;
}

bool Pending(int sig) {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, sig) == 1;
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
  g_message_fd = MessageCopy();
  // SIGTSTP is held back by every thread and waits pending for the
  // session, which the signalfd wakes (see StopUntilContinued). SIGCONT
  // and SIGWINCH are the session thread's alone: the watchdog never runs
  // their handlers.
  const sigset_t stop = SetOf({SIGTSTP});
  stop_fd_ = ::signalfd(-1, &stop, SFD_NONBLOCK | SFD_CLOEXEC);
  if (stop_fd_ < 0) throw std::runtime_error(std::string("cannot watch for SIGTSTP: ") + std::strerror(errno));
  InstallDefault(SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  ::sem_init(&g_watchdog, 0, 0);
  sigset_t job = SetOf({SIGCONT, SIGWINCH}), before;
  pthread_sigmask(SIG_BLOCK, &job, &before);
  try {
    std::thread(Watchdog).detach();
  } catch (const std::system_error& e) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw std::runtime_error(std::string("cannot start a thread: ") + std::strerror(e.code().value()));
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  for (int sig : kTerminating) Install(sig, OnSignal);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Install(sig, OnSignal);
  for (int sig : kLoopSignals) Install(sig, OnSignal);
  for (int sig : kCrashes) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sa.sa_handler = OnCrash;
    ::sigaction(sig, &sa, nullptr);
  }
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
  ::close(stop_fd_);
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

int SignalWatch::MessageFd() { return g_message_fd; }

void SignalWatch::Finished() { g_finished.store(true); }

bool SignalWatch::StopWanted() { return Pending(SIGTSTP); }

// A SIGTSTP waits pending until the session lets it through with its
// default action, and the kernel drops a pending stop signal whenever a
// SIGCONT comes, as it drops a pending SIGCONT for a later stop signal:
// the kernel keeps the order, and a request it has dropped never stops
// the runner. With SIGCONT held back meanwhile, a SIGCONT that came shows
// as pending.
bool SignalWatch::StopUntilContinued(const std::function<void()>& give_back) {
  const sigset_t cont = SetOf({SIGCONT}), stop = SetOf({SIGTSTP});
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &cont, &before);
  if (!Pending(SIGTSTP)) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return false;
  }
  give_back();
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // stops here
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // In an orphaned process group (with no job-control shell above it: the
  // first process of a terminal, or a child of a script that such a
  // process runs) the kernel drops the stop of a SIGTSTP, and only SIGSTOP
  // stops. That one cannot wait
  // pending: it goes out only while no SIGCONT has come, and the instant
  // between that look and the stop is all a SIGCONT can be lost in.
  if (!Pending(SIGCONT)) ::kill(::getpid(), SIGSTOP);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);  // a SIGCONT's handler runs here
  return true;
}

}  // namespace run
