// The controlling terminal while a program runs: raw mode without signal
// keys, the alternate screen, mouse reporting, and the way back to how it
// was on every way out, including signals (see signals.h).
#pragma once

#include <termios.h>

#include <string>

namespace run {

struct TerminalSize {
  int rows = 0, cols = 0;
};

class Terminal {
 public:
  // in: the terminal to read keys from; out: where the screen is drawn.
  Terminal(int in_fd, int out_fd) : in_(in_fd), out_(out_fd) {}
  ~Terminal() { Restore(); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Raw mode (no echo, no line editing, no signals from Ctrl-C, Ctrl-Z or
  // Ctrl-\), the alternate screen and, with mouse, SGR mouse reporting of
  // presses, releases and all motion. Throws std::runtime_error.
  void Start(bool mouse);
  // Back to the saved mode for a while (before the process stops), and raw
  // mode with the alternate screen again, as after Start (once it goes on:
  // a shell may have reset the terminal meanwhile).
  void Suspend();
  void Resume();
  // Back to the saved mode: mouse reporting off, cursor shown in its
  // default style, colours reset, alternate screen left. Does nothing when
  // not started; safe to call twice.
  void Restore();

  TerminalSize Size() const;
  // Writes all of s (retrying on interruptions). False on a write error.
  bool Write(const std::string& s) const;
  int in_fd() const { return in_; }

 private:
  void QuietStderr();
  void LoudStderr();

  int in_, out_;
  int saved_stderr_ = -1;
  bool started_ = false;
  bool mouse_ = false;
  termios saved_{};
};

// Sequences written at start and at the end.
std::string StartSequence(bool mouse);
std::string RestoreSequence();

}  // namespace run
