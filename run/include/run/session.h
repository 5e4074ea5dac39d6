// One run of a DOS program on this terminal: the PC model in slices of a
// few milliseconds, its screen drawn after each, and between them the
// terminal's keys and mouse, signals and resizes.
//
// The screen is a state, not a stream: the terminal is sent one drawing at
// a time, and while it has not taken the last one no further drawing is
// made. Once it takes bytes again it gets the difference from what it was
// sent to the screen as it is then. A terminal that stops reading holds
// at most one screen's bytes, and never the session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "run/input.h"
#include "run/screen.h"
#include "run/signals.h"
#include "run/terminal.h"

namespace run {

struct Options {
  bool mono = false;
  bool mouse = true;
  std::string printer = "PRN.OUT";
  std::string dir = ".";
  std::string stdout_file;
  std::string exe;
  std::string args;
};

// The key that ends the run at once, whatever the program does: Ctrl-]
// (the program never sees it).
constexpr std::uint8_t kWayOutKey = 0x1D;

// How a session ended.
struct SessionEnd {
  enum class How {
    Program,  // the program ended, or the model stopped it: see result
    Signal,   // a signal that ends the runner: see signal
    WayOut,   // the user pressed the way-out key
    Failure,  // the runner itself could not go on: see failure
    NoStart,  // the terminal could not be started: see failure
  };
  How how = How::Program;
  pc::RunResult result;
  int signal = 0;  // SIGHUP also when the terminal went away
  std::string failure;
};

// A slice of the program's run: up to this many instructions or this
// long, so that keys, signals and the screen are looked at often whatever
// the program does.
constexpr std::uint64_t kSliceInstructions = 2'000'000;
constexpr int kSliceMs = 20;

class Session {
 public:
  Session(const Options& options, pc::Machine& machine, Terminal& terminal, SignalWatch& signals);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Starts the terminal and runs until the program or the runner ends.
  SessionEnd Run();

 private:
  // Draws the screen as it is now, or once the terminal has taken the
  // last drawing.
  void Redraw();
  void CheckSize();
  // Between two slices the terminal and the signals are only looked at;
  // while the program waits for input, the runner sleeps in poll() until
  // some comes. True when the session ends.
  bool Between(bool waiting, SessionEnd& end);
  // Signals that arrived, all of them before any is acted on: an ending
  // one ends the session, a stop request counts only when no SIGCONT came
  // after it, and the terminal is taken again once after any SIGCONT. True
  // when the session ends.
  bool TakeSignals(SessionEnd& end);
  // The terminal went away: the session ends as on SIGHUP.
  static bool HungUp(SessionEnd& end);
  // Keys and mouse from the terminal into the machine; true when the
  // session ends (way out, terminal gone).
  bool TakeInput(SessionEnd& end);
  void Feed(const std::vector<InputEvent>& events);

  const Options& options_;
  pc::Machine& machine_;
  Terminal& terminal_;
  SignalWatch& signals_;
  InputDecoder decoder_;
  ScreenPainter painter_;
  bool too_small_ = false;
  bool told_too_small_ = false;     // the message for a small terminal was sent
  bool dirty_ = false;              // the screen may differ from the last drawing sent
  bool fed_ = false;                // input went to the machine since its last slice
  long long flush_at_ms_ = -1;      // when an incomplete sequence is taken as it is
};

}  // namespace run
