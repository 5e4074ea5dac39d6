// Signals while a program runs on the terminal.
//
// - Every signal whose default would end the runner (SIGHUP, SIGINT,
//   SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ,
//   SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT and the real-time ones)
//   becomes a byte on a pipe that the session loop polls, and asks the
//   machine to stop its current slice at once. Should the loop still not
//   have ended 400 ms later, a watchdog thread puts the terminal back,
//   says so in one line and ends the process: whatever the program does,
//   a signal ends the runner within half a second.
// - SIGTSTP, SIGWINCH and SIGCONT become bytes on the pipe too: the loop
//   gives the terminal back before it stops, and takes it again after.
// - A crash of the runner itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
//   SIGABRT, SIGTRAP, SIGSYS, outside the machine's own net for emulator
//   faults) puts the terminal back from the handler, names the signal in
//   one line and exits with status 1.
// - SIGPIPE is ignored: a terminal that went away shows as a failed read
//   or write.
#pragma once

#include <termios.h>

#include <string>

namespace pc {
class Machine;
}

namespace run {

class SignalWatch {
 public:
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  int fd() const { return read_fd_; }
  // The next signal that arrived, or 0.
  int Take();

  // The machine whose run a terminating signal stops (nullptr: none).
  static void SetMachine(pc::Machine* machine);
  // How to put the terminal back from a handler: the bytes to write to
  // out_fd and the mode to set on in_fd. Cleared with Forget.
  static void SetRestore(int in_fd, int out_fd, const termios& mode, const std::string& bytes);
  static void ForgetRestore();
  // Where the handlers write their one line (the runner's own stderr).
  static void SetMessageFd(int fd);
  // The session is over and the runner is on its way out: the watchdog
  // lets it finish.
  static void Finished();

  // Whether the signal ends the runner (the set above).
  static bool Terminates(int sig);

 private:
  int read_fd_ = -1;
};

// "SIGTERM", "SIGRTMIN+2" and the like.
std::string SignalName(int sig);

}  // namespace run
