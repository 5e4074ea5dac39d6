// Signals while a program runs on the terminal.
//
// - Every signal whose default would end the runner (SIGHUP, SIGINT,
//   SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ,
//   SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR, SIGSTKFLT and the real-time ones)
//   becomes a byte on a pipe that the session loop polls, and asks the
//   machine to stop its current slice at once. Should the loop still not
//   have ended 400 ms later, a watchdog thread puts the terminal back,
//   says so in one line and ends the process: whatever the program does,
//   a signal ends the runner within half a second. Neither the watchdog
//   nor a handler waits on the terminal: they write without blocking, and
//   a restore sequence the terminal cannot take replaces what waits in its
//   output queue.
// - A SIGXFSZ that the runner's own write raised (a file over the
//   file-size limit, RLIMIT_FSIZE) is no ending: the write fails instead,
//   and the program is told, as on a full disk. Sent by another process,
//   it ends the runner like the others.
// - SIGWINCH and SIGCONT become bytes on the pipe too. SIGTSTP waits
//   pending, held back, and wakes the loop through a signalfd: the loop
//   gives the terminal back before it stops, and takes it again after. A
//   stop request counts only while no SIGCONT has come after it, however
//   many of both arrived before the loop looked (see StopUntilContinued).
// - A crash of the runner itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
//   SIGABRT, SIGTRAP, SIGSYS, outside the machine's own net for emulator
//   faults) puts the terminal back from the handler, names the signal in
//   one line and exits with status 1.
// - SIGPIPE is ignored: a terminal that went away shows as a failed read
//   or write.
#pragma once

#include <termios.h>

#include <functional>
#include <string>

namespace pc {
class Machine;
}

namespace run {

class SignalWatch {
 public:
  // Throws std::runtime_error when the pipe or the watchdog cannot be had.
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  int fd() const { return read_fd_; }
  // Readable while a stop request (SIGTSTP) waits.
  int stop_fd() const { return stop_fd_; }
  // The next signal that arrived, or 0.
  int Take();

  // The machine whose run a terminating signal stops (nullptr: none).
  static void SetMachine(pc::Machine* machine);
  // How to put the terminal back from a handler: the bytes to write to
  // out_fd (non-blocking) and the mode to set on in_fd. Cleared with
  // ForgetRestore.
  static void SetRestore(int in_fd, int out_fd, const termios& mode, const std::string& bytes);
  static void ForgetRestore();
  // Where the runner's own lines go: its standard error, through a
  // description of its own that never blocks (when standard error is a
  // terminal, a pipe or a FIFO).
  static int MessageFd();
  // The session is over and the runner is on its way out: the watchdog
  // lets it finish.
  static void Finished();

  // Whether the signal ends the runner (the set above).
  static bool Terminates(int sig);

  // Whether a stop request (SIGTSTP) waits that no SIGCONT followed.
  static bool StopWanted();
  // Acts on that request: calls give_back, then stops the process until a
  // SIGCONT. A SIGCONT that comes at any moment after the request, also
  // while this prepares the stop, cancels it: the process does not stay
  // stopped after the last SIGCONT (in an orphaned process group, but for
  // one that comes in the instant before its own SIGSTOP). False, without
  // calling give_back, when the request is already answered.
  static bool StopUntilContinued(const std::function<void()>& give_back);

 private:
  int read_fd_ = -1;
  int stop_fd_ = -1;
};

// "SIGTERM", "SIGRTMIN+2" and the like.
std::string SignalName(int sig);

}  // namespace run
