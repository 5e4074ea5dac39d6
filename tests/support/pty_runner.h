// dayleaf-run on a pseudo-terminal of its own, driven from the master
// side: for what a tmux pane cannot give a test (a terminal that stops
// reading, one that hangs up, a job-control shell above the runner).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

class PtyRunner {
 public:
  struct Options {
    std::vector<std::string> args;  // the runner's arguments
    // Under a stand-in for a job-control shell, which gives the runner a
    // process group of its own: SIGTSTP stops it there as it does under
    // an interactive shell. Without it the runner leads the terminal's
    // session, in a process group that no shell started (an orphaned one,
    // where only SIGSTOP stops).
    bool job_control = false;
    // Standard error to a pipe, read apart (Errors): the runner's last
    // line stays readable when the terminal hangs up.
    bool errors_apart = false;
    // Standard output to this terminal (a slave side) instead: the screen
    // on a terminal apart from the keyboard's.
    int screen = -1;
    // The terminal's device file opens for nobody but root, and the runner
    // runs as nobody when this side is root: a terminal it may not open by
    // its name, as another user's after su.
    bool closed_terminal = false;
    std::string term = "xterm-256color";
    // Resource limits the runner starts under (setrlimit), soft and hard.
    std::vector<std::pair<int, rlim_t>> limits;
  };

  PtyRunner(const std::string& runner, const Options& o) {
    // The terminal as a new one is set, but with NOFLSH and without IXON: a
    // Ctrl-C, a quit key or Ctrl-Z typed after the runner has given the
    // terminal back would otherwise throw away what it wrote last before
    // this side reads it, and a Ctrl-S would hold its last words for ever.
    winsize ws{25, 80, 0, 0};
    if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) return;
    tcgetattr(slave_, &initial_);
    initial_.c_lflag |= NOFLSH;
    initial_.c_iflag &= ~IXON;
    tcsetattr(slave_, TCSANOW, &initial_);
    if (o.closed_terminal && fchmod(slave_, 0) != 0) return;
    int errors[2] = {-1, -1}, pid_pipe[2] = {-1, -1};
    if (o.errors_apart && pipe2(errors, O_CLOEXEC) != 0) return;
    if (pipe2(pid_pipe, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {"dayleaf-run"};
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    const pid_t child = fork();
    if (child < 0) return;
    if (child == 0) {
      close(master_);
      close(pid_pipe[0]);
      if (login_tty(slave_) != 0) _exit(126);
      if (o.closed_terminal && getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(126);
      if (o.screen >= 0) dup2(o.screen, STDOUT_FILENO);
      if (errors[1] >= 0) dup2(errors[1], STDERR_FILENO);
      setenv("TERM", o.term.c_str(), 1);
      if (!o.job_control) {
        const pid_t self = getpid();
        (void)!write(pid_pipe[1], &self, sizeof self);
        Exec(runner, argv, o.limits);
      }
      StandInShell(runner, argv, o.limits, pid_pipe[1]);
    }
    child_ = child;
    close(pid_pipe[1]);
    if (errors[1] >= 0) close(errors[1]);
    errors_ = errors[0];
    if (read(pid_pipe[0], &pid_, sizeof pid_) != sizeof pid_) pid_ = -1;
    close(pid_pipe[0]);
    fcntl(master_, F_SETFL, O_NONBLOCK);
    if (errors_ >= 0) fcntl(errors_, F_SETFL, O_NONBLOCK);
  }

  ~PtyRunner() {
    if (child_ > 0 && !status_) {
      if (pid_ > 0) kill(pid_, SIGKILL);
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    for (int fd : {master_, slave_, errors_})
      if (fd >= 0) close(fd);
  }
  PtyRunner(const PtyRunner&) = delete;
  PtyRunner& operator=(const PtyRunner&) = delete;

  bool ok() const { return child_ > 0 && pid_ > 0; }
  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const termios& initial() const { return initial_; }

  // What the runner wrote that this side has not read yet.
  std::string Read() {
    std::string out;
    char buf[65536];
    for (ssize_t n; master_ >= 0 && (n = read(master_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    output_ += out;
    return out;
  }
  // Everything read so far.
  const std::string& Output() const { return output_; }
  void Write(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

  // Reads until pred holds on all read so far, or the time is up.
  bool ReadUntil(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      Read();
      if (pred(output_)) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      pollfd p{master_, POLLIN, 0};
      poll(&p, 1, 5);
    }
  }
  // Until the runner has the terminal in raw mode (reading all the while).
  bool WaitRaw(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      Read();
      termios mode{};
      if (tcgetattr(master_, &mode) == 0 && !(mode.c_lflag & ICANON)) return true;
      if (std::chrono::steady_clock::now() >= until || Exited(std::chrono::milliseconds(0))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Whether the terminal's mode is what it was before the runner started.
  bool ModeRestored() {
    termios mode{};
    return tcgetattr(master_, &mode) == 0 && mode.c_lflag == initial_.c_lflag && mode.c_iflag == initial_.c_iflag &&
           mode.c_oflag == initial_.c_oflag;
  }

  // Closes the terminal's master side: the terminal hangs up.
  void HangUp() {
    close(master_);
    master_ = -1;
    close(slave_);
    slave_ = -1;
  }

  // Fills what the terminal holds of the runner's output, as a terminal
  // that stopped reading has it: the runner's next write finds no room.
  // NUL bytes, which a terminal shows as nothing; through a description of
  // this side's own, so that the runner's stay as they are.
  bool FillOutput() {
    const int fd = open(ptsname(master_), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string zeros(4096, '\0');
    while (write(fd, zeros.data(), zeros.size()) > 0) {
    }
    const bool full = errno == EAGAIN;
    close(fd);
    return full;
  }

  // Reads until no byte came for `quiet`, or `limit` passed; returns when
  // the last byte came (or the start, when none did).
  std::chrono::steady_clock::time_point ReadUntilQuiet(std::chrono::milliseconds quiet,
                                                       std::chrono::milliseconds limit) {
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    while (std::chrono::steady_clock::now() - last < quiet && std::chrono::steady_clock::now() - start < limit) {
      if (!Read().empty()) last = std::chrono::steady_clock::now();
      pollfd p{master_, POLLIN, 0};
      poll(&p, 1, 5);
    }
    return last;
  }

  // Whether the runner ended within the time; this side reads nothing
  // meanwhile.
  bool Exited(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (!status_) {
        int st = 0;
        if (waitpid(child_, &st, WNOHANG) == child_) status_ = st;
      }
      if (status_) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // The exit status, 128+N for a death by signal N; -1 while it runs.
  int Status() const {
    if (!status_) return -1;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }
  bool Signalled() const { return status_ && WIFSIGNALED(*status_); }

  // What the runner wrote to its standard error (errors_apart).
  std::string Errors() {
    char buf[4096];
    for (ssize_t n; errors_ >= 0 && (n = read(errors_, buf, sizeof buf)) > 0;) errors_text_.append(buf, static_cast<std::size_t>(n));
    return errors_text_;
  }

 private:
  using Limits = std::vector<std::pair<int, rlim_t>>;

  [[noreturn]] static void Exec(const std::string& runner, const std::vector<std::string>& args,
                                const Limits& limits) {
    close_range(3, ~0U, 0);  // the runner starts with the terminal's three only
    for (const auto& [resource, value] : limits) {
      const rlimit limit{value, value};
      if (setrlimit(resource, &limit) != 0) _exit(126);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(runner.c_str(), argv.data());
    _exit(127);
  }

  // What a job-control shell does for a foreground job: a process group of
  // its own that owns the terminal. It waits for the job's end and ends the
  // same way; a stop of the job it leaves alone (the test continues it).
  [[noreturn]] static void StandInShell(const std::string& runner, const std::vector<std::string>& args,
                                        const Limits& limits, int pid_write) {
    signal(SIGHUP, SIG_IGN);  // outlive a hang-up, to report the job's end
    signal(SIGTTOU, SIG_IGN);
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) _exit(126);
    const pid_t job = fork();
    if (job == 0) {
      close(go[1]);
      setpgid(0, 0);
      char b;
      (void)!read(go[0], &b, 1);  // until the terminal is the job's
      signal(SIGHUP, SIG_DFL);
      signal(SIGTTOU, SIG_DFL);
      Exec(runner, args, limits);
    }
    close(go[0]);
    setpgid(job, job);
    tcsetpgrp(STDIN_FILENO, job);
    (void)!write(go[1], "g", 1);
    close(go[1]);
    (void)!write(pid_write, &job, sizeof job);
    close(pid_write);
    for (;;) {
      int st = 0;
      if (waitpid(job, &st, WUNTRACED) != job) _exit(125);
      if (WIFSTOPPED(st)) continue;
      if (WIFEXITED(st)) _exit(WEXITSTATUS(st));
      signal(WTERMSIG(st), SIG_DFL);
      kill(getpid(), WTERMSIG(st));
      _exit(125);
    }
  }

  int master_ = -1, slave_ = -1, errors_ = -1;
  pid_t child_ = -1, pid_ = -1;
  termios initial_{};
  std::optional<int> status_;
  std::string output_, errors_text_;
};

}  // namespace test_support
