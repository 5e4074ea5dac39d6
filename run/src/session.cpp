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
  dirty_ = true;
  if (terminal_.Flush() == WriteResult::Waiting) return;
  dirty_ = false;
  if (too_small_) {
    if (told_too_small_) return;
    const TerminalSize s = terminal_.Size();
    char msg[160];
    std::snprintf(msg, sizeof msg, "\x1b[0m\x1b[?25l\x1b[H\x1b[2Jdayleaf-run needs 80x25; the terminal is %dx%d.",
                  s.cols, s.rows);
    terminal_.Send(msg);
    told_too_small_ = true;
    return;
  }
  terminal_.Send(painter_.Paint(machine_.ScreenCells(),
                                CursorFor(machine_.CursorRow(), machine_.CursorCol(), machine_.CursorShape(),
                                          machine_.CursorHidden(), options_.mono)));
}

void Session::CheckSize() {
  TerminalSize s = terminal_.Size();
  too_small_ = s.rows < kRows || s.cols < kCols;
  told_too_small_ = false;
  painter_.Invalidate();
  Redraw();
}

bool Session::HungUp(SessionEnd& end) {
  end.how = SessionEnd::How::Signal;
  end.signal = SIGHUP;
  return true;
}

bool Session::TakeSignals(SessionEnd& end) {
  bool resize = false, resume = false;
  for (;;) {
    while (int sig = signals_.Take()) {
      if (SignalWatch::Terminates(sig)) {
        end.how = SessionEnd::How::Signal;
        end.signal = sig;
        return true;
      }
      if (sig == SIGWINCH) resize = true;
      if (sig == SIGCONT) resume = true;  // also after a SIGSTOP from outside
    }
    if (!SignalWatch::StopWanted()) break;
    // SIGTSTP (Ctrl-Z is the program's key in raw mode): the terminal goes
    // back to the shell before the runner stops. The SIGCONT that continues
    // it is on the pipe when this returns.
    if (SignalWatch::StopUntilContinued([&] { terminal_.Suspend(); })) resume = true;
  }
  if (resume && !terminal_.Resume()) return HungUp(end);
  if (resize || resume) CheckSize();
  return terminal_.Gone() && HungUp(end);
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
      case InputEvent::Type::Move:  // each one read by itself (see MouseTracker)
        if (options_.mouse) machine_.MouseStep(e.dx, e.dy), fed_ = true;
        break;
    }
  }
}

bool Session::TakeInput(SessionEnd& end) {
  char buf[4096];
  ssize_t got = ::read(terminal_.in_fd(), buf, sizeof buf);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (got <= 0) return HungUp(end);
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
    // The terminal's output is watched only while a drawing waits for it;
    // a hang-up shows there all the same, also of a screen on a terminal
    // apart from the keyboard's.
    pollfd fds[4] = {{terminal_.in_fd(), POLLIN, 0},
                     {signals_.fd(), POLLIN, 0},
                     {terminal_.out_fd(), static_cast<short>(terminal_.Waiting() ? POLLOUT : 0), 0},
                     {signals_.stop_fd(), POLLIN, 0}};
    if (::poll(fds, 4, timeout) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    if (((fds[1].revents | fds[3].revents) & POLLIN) && TakeSignals(end)) return true;
    if (fds[0].revents & POLLIN) {
      if (TakeInput(end)) return true;
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      return HungUp(end);
    }
    if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) return HungUp(end);
    if (fds[2].revents & POLLOUT) {
      terminal_.Flush();
      if (dirty_) Redraw();
    }
    if (terminal_.Gone()) return HungUp(end);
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
  } catch (const std::exception& e) {
    end.how = SessionEnd::How::NoStart;
    end.failure = e.what();
  }
  if (end.how != SessionEnd::How::NoStart) {
    try {
      CheckSize();
      for (;;) {
        end.result = machine_.Run(kSliceInstructions, std::chrono::milliseconds(kSliceMs));
        fed_ = false;
        Redraw();
        if (terminal_.Gone()) {
          HungUp(end);
          break;
        }
        if (end.result.finished() || Between(end.result.end == pc::End::WaitingForInput, end)) break;
      }
    } catch (const std::exception& e) {
      end.how = SessionEnd::How::Failure;
      end.failure = e.what();
    }
  }
  SignalWatch::SetMachine(nullptr);
  SignalWatch::Finished();
  terminal_.Restore();
  return end;
}

}  // namespace run
