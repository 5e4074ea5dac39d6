#include "run/session.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "run/signals.h"

namespace run {

namespace {

long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string TermType() {
  const char* t = std::getenv("TERM");
  return t && *t ? t : "xterm";
}

}  // namespace

Session::Session(const Options& options, pc::Machine& machine, Terminal& terminal, SignalWatch& signals)
    : options_(options),
      machine_(machine),
      terminal_(terminal),
      signals_(signals),
      decoder_(TermType()),
      painter_(ColourModeFrom(std::getenv("COLORTERM")), options.mono) {}

void Session::Redraw() {
  if (too_small_) return;
  terminal_.Write(painter_.Paint(machine_.ScreenCells(),
                                 CursorFor(machine_.CursorRow(), machine_.CursorCol(), machine_.CursorShape(),
                                           machine_.CursorHidden(), options_.mono)));
}

void Session::CheckSize() {
  TerminalSize s = terminal_.Size();
  too_small_ = s.rows < kRows || s.cols < kCols;
  painter_.Invalidate();
  if (too_small_) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "\x1b[0m\x1b[?25l\x1b[H\x1b[2Jdayleaf-run needs 80x25; the terminal is %dx%d.",
                  s.cols, s.rows);
    terminal_.Write(msg);
  }
  Redraw();
}

// SIGTSTP (Ctrl-Z is the program's key in raw mode): the terminal goes back
// to the shell before the runner stops. The SIGCONT that continues it is
// already on the pipe when raise returns, and takes the terminal again.
void Session::Suspend() {
  terminal_.Suspend();
  ::raise(SIGSTOP);
}

bool Session::TakeSignals(SessionEnd& end) {
  while (int sig = signals_.Take()) {
    if (sig == SIGWINCH) {
      CheckSize();
    } else if (sig == SIGCONT) {
      terminal_.Resume();
      CheckSize();
    } else if (sig == SIGTSTP) {
      Suspend();
    } else if (SignalWatch::Terminates(sig)) {
      end.how = SessionEnd::How::Signal;
      end.signal = sig;
      return true;
    }
  }
  return false;
}

void Session::Feed(const std::vector<InputEvent>& events) {
  for (const InputEvent& e : events) {
    switch (e.type) {
      case InputEvent::Type::Key:
        machine_.PushKey(e.key);
        fed_ = true;
        break;
      case InputEvent::Type::Press:
        if (options_.mouse) machine_.MousePress(e.button), fed_ = true;
        break;
      case InputEvent::Type::Release:
        if (options_.mouse) machine_.MouseRelease(e.button), fed_ = true;
        break;
      case InputEvent::Type::Move:
        if (options_.mouse) machine_.MouseMove(e.dx, e.dy), fed_ = true;
        break;
    }
  }
}

bool Session::TakeInput(SessionEnd& end) {
  char buf[4096];
  ssize_t got = ::read(terminal_.in_fd(), buf, sizeof buf);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (got <= 0) {  // the terminal went away
    end.how = SessionEnd::How::Signal;
    end.signal = SIGHUP;
    return true;
  }
  // The way out is looked for in the bytes as they come, before any
  // decoding: inside an escape sequence or a control string that never
  // ends it would be taken as part of them. No sequence a terminal sends
  // holds the byte.
  if (std::memchr(buf, kWayOutKey, static_cast<std::size_t>(got))) {
    end.how = SessionEnd::How::WayOut;
    return true;
  }
  // The decoder takes what its buffer has room for; decoding makes room
  // for the rest. One that takes nothing even so drops what is left.
  std::vector<InputEvent> events;
  bool incomplete = false;
  for (std::size_t done = 0, n = static_cast<std::size_t>(got); done < n;) {
    const std::size_t taken = decoder_.Feed(buf + done, n - done);
    incomplete = decoder_.Decode(events);
    if (taken == 0) break;
    done += taken;
  }
  flush_at_ms_ = incomplete ? NowMs() + decoder_.WaitMs() : -1;
  Feed(events);
  return false;
}

bool Session::Between(bool waiting, SessionEnd& end) {
  do {
    int timeout = 0;
    if (waiting) timeout = flush_at_ms_ < 0 ? -1 : static_cast<int>(std::max(0LL, flush_at_ms_ - NowMs()));
    pollfd fds[2] = {{terminal_.in_fd(), POLLIN, 0}, {signals_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    if ((fds[1].revents & POLLIN) && TakeSignals(end)) return true;
    if (fds[0].revents & POLLIN) {
      if (TakeInput(end)) return true;
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      end.how = SessionEnd::How::Signal;  // the terminal went away
      end.signal = SIGHUP;
      return true;
    }
    if (flush_at_ms_ >= 0 && NowMs() >= flush_at_ms_) {
      std::vector<InputEvent> events;
      decoder_.Flush(events);
      flush_at_ms_ = -1;
      Feed(events);
    }
  } while (waiting && !fed_);
  return false;
}

SessionEnd Session::Run() {
  SessionEnd end;
  SignalWatch::SetMachine(&machine_);
  try {
    terminal_.Start(options_.mouse);
    CheckSize();
    for (;;) {
      end.result = machine_.Run(kSliceInstructions, std::chrono::milliseconds(kSliceMs));
      fed_ = false;
      Redraw();
      if (end.result.finished() || Between(end.result.end == pc::End::WaitingForInput, end)) break;
    }
  } catch (const std::exception& e) {
    end.how = SessionEnd::How::Failure;
    end.failure = e.what();
  }
  SignalWatch::SetMachine(nullptr);
  SignalWatch::Finished();
  terminal_.Restore();
  return end;
}

}  // namespace run
