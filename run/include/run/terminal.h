// The controlling terminal while a program runs: raw mode without signal
// keys, the alternate screen, mouse reporting, and the way back to how it
// was on every way out, including signals (see signals.h).
//
// Nothing here waits on the terminal. It is read and written through file
// descriptions of the runner's own, opened non-blocking; what the terminal
// does not take at once waits in a queue that the session fills with at
// most one screen at a time (see Session), and the terminal modes are set
// without waiting for the output to drain. A terminal that stops reading
// (a stalled connection, a suspended terminal emulator) holds no call.
#pragma once

#include <termios.h>

#include <chrono>
#include <string>
#include <string_view>

#include "run/nonblocking.h"

namespace run {

struct TerminalSize {
  int rows = 0, cols = 0;
};

class Terminal {
 public:
  // in: the terminal to read keys from; out: where the screen is drawn.
  Terminal(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Raw mode (no echo, no line editing, no signals from Ctrl-C, Ctrl-Z or
  // Ctrl-\), the alternate screen and, with mouse, SGR mouse reporting of
  // presses, releases and all motion. Throws std::runtime_error, with the
  // terminal as it was.
  void Start(bool mouse);
  // Back to the saved mode for a while (before the process stops), and raw
  // mode with the alternate screen again, as after Start (once it goes on:
  // a shell may have reset the terminal meanwhile). Resume drops what
  // waits of an earlier drawing, so the screen is to be drawn whole after
  // it; it is false when the terminal is gone.
  void Suspend();
  bool Resume();
  // Back to the saved mode: mouse reporting off, cursor shown in its
  // default style, colours reset, alternate screen left. Does nothing when
  // not started; safe to call twice.
  void Restore();

  TerminalSize Size() const;

  // Queues the bytes and writes what the terminal takes now.
  WriteResult Send(std::string_view bytes);
  // Writes more of what waits in the queue.
  WriteResult Flush();
  // Whether bytes wait for the terminal to take them.
  bool Waiting() const { return sent_ < queue_.size(); }
  // Whether a write or a mode change found the terminal gone (hung up).
  bool Gone() const { return gone_; }
  int in_fd() const { return read_fd_ >= 0 ? read_fd_ : in_; }
  int out_fd() const { return write_fd_ >= 0 ? write_fd_ : out_; }

  // After Restore: the bytes, written until `until`; a terminal that has
  // not taken them by then loses what waits in its output queue for them
  // (and the restore sequence again in front of them).
  void WriteLast(std::string_view bytes, std::chrono::steady_clock::time_point until);

 private:
  void QuietStderr();
  void LoudStderr();
  // Gives the saved mode back with the restore sequence in front of it.
  void GiveBack();
  bool SetMode(const termios& mode);

  int in_, out_;
  int read_fd_ = -1, write_fd_ = -1;
  int saved_stderr_ = -1;
  bool started_ = false;
  bool mouse_ = false;
  bool gone_ = false;
  termios saved_{};
  std::string queue_;  // bytes for the terminal; sent_ of them are written
  std::size_t sent_ = 0;
};

// Sequences written at start and at the end.
std::string StartSequence(bool mouse);
std::string RestoreSequence();

// How long the restore waits for a terminal that has not taken the last
// screen yet, before it drops the screen from the terminal's output queue.
constexpr std::chrono::milliseconds kRestoreWait{100};

}  // namespace run
