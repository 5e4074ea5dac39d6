// dayleaf-run: runs a DOS program in the PC model, on this terminal.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "run/input.h"
#include "run/output_file.h"
#include "run/screen.h"
#include "run/terminal.h"

namespace {

constexpr int kExitFault = 1;       // fault or unsupported service of the model
constexpr int kExitUsage = 2;       // bad arguments, no usable terminal, unloadable program
constexpr int kExitLostOutput = 3;  // printer or standard output bytes not saved
constexpr std::uint64_t kSliceInstructions = 2'000'000;

const char kUsage[] =
    "usage: dayleaf-run [options] FILE.EXE [arguments...]\n"
    "Runs a DOS program in a PC model on this terminal (80x25 or larger).\n"
    "The arguments after FILE.EXE are its command line.\n"
    "\n"
    "  --mono           monochrome adapter instead of the colour one\n"
    "  --no-mouse       no mouse driver (and no mouse reporting)\n"
    "  --printer FILE   file the printer's bytes are appended to (default ./PRN.OUT)\n"
    "  --dir DIR        directory for the files the program creates (default .)\n"
    "  --stdout FILE    the program's standard output goes to FILE, as DOS '>' would\n"
    "  -h, --help       this text\n"
    "\n"
    "Exit status: the program's exit code; 130 when Ctrl-C ended it through DOS;\n"
    "1 on a fault or a service the model does not provide; 2 on a usage error, a\n"
    "program that cannot be loaded or no usable terminal; 3 when printer or\n"
    "standard output bytes could not be written (and the program's code was 0);\n"
    "128+N when ended by signal N.\n";

struct Options {
  bool mono = false;
  bool mouse = true;
  std::string printer = "PRN.OUT";
  std::string dir = ".";
  std::string stdout_file;
  std::string exe;
  std::string args;
};

[[noreturn]] void UsageError(const std::string& what) {
  std::fprintf(stderr, "dayleaf-run: %s\n%s", what.c_str(), kUsage);
  std::exit(kExitUsage);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> std::string {
      if (i + 1 >= argc) UsageError(std::string(name) + " needs a value");
      return argv[++i];
    };
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (a == "--mono") {
      o.mono = true;
    } else if (a == "--no-mouse") {
      o.mouse = false;
    } else if (a == "--printer") {
      o.printer = value("--printer");
    } else if (a == "--dir") {
      o.dir = value("--dir");
    } else if (a == "--stdout") {
      o.stdout_file = value("--stdout");
    } else if (a == "--") {
      ++i;
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      UsageError("unknown option " + a);
    } else {
      break;
    }
  }
  if (i >= argc) UsageError("no program given");
  o.exe = argv[i++];
  for (; i < argc; ++i) {
    if (!o.args.empty()) o.args += ' ';
    o.args += argv[i];
  }
  return o;
}

long long NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options opt = ParseOptions(argc, argv);

  if (!isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "dayleaf-run: standard input is not a terminal; run it in a terminal\n");
    return kExitUsage;
  }
  if (!isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "dayleaf-run: standard output is not a terminal; the screen is drawn there\n");
    return kExitUsage;
  }
  run::Terminal term(STDIN_FILENO, STDOUT_FILENO);
  run::TerminalSize size = term.Size();
  if (size.rows < run::kRows || size.cols < run::kCols) {
    std::fprintf(stderr, "dayleaf-run: the terminal is %dx%d; it needs at least 80x25\n", size.cols, size.rows);
    return kExitUsage;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(opt.dir, ec)) {
    std::fprintf(stderr, "dayleaf-run: --dir %s: not a directory\n", opt.dir.c_str());
    return kExitUsage;
  }

  pc::MachineConfig cfg;
  cfg.adapter = opt.mono ? pc::Adapter::Monochrome : pc::Adapter::Colour;
  cfg.mouse = opt.mouse ? pc::Mouse::Present : pc::Mouse::Absent;
  cfg.args = opt.args;
  cfg.file_dir = opt.dir;
  cfg.stdout_redirected = !opt.stdout_file.empty();
  if (pc::TailFromArgs(opt.args).size() > 126) {
    std::fprintf(stderr, "dayleaf-run: the command line is longer than DOS's 126 characters\n");
    return kExitUsage;
  }

  pc::Machine machine(cfg);
  try {
    machine.Load(std::filesystem::path(opt.exe));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dayleaf-run: %s: %s\n", opt.exe.c_str(), e.what());
    return kExitUsage;
  }

  // As the shell does for '>': the file exists, empty, before the program runs.
  run::OutputFile stdout_file(opt.stdout_file, run::OutputFile::Mode::Truncate);
  if (!opt.stdout_file.empty() && !stdout_file.Open()) {
    std::fprintf(stderr, "dayleaf-run: --stdout %s: %s\n", opt.stdout_file.c_str(), stdout_file.error().c_str());
    return kExitUsage;
  }
  run::OutputFile printer(opt.printer, run::OutputFile::Mode::Append);
  std::size_t printer_taken = 0, stdout_taken = 0;
  auto save_outputs = [&] {
    const std::string& p = machine.PrinterBytes();
    if (p.size() > printer_taken) {
      printer.Write(p.data() + printer_taken, p.size() - printer_taken);
      printer_taken = p.size();
    }
    const std::string& s = machine.StdoutBytes();
    if (cfg.stdout_redirected && s.size() > stdout_taken) {
      stdout_file.Write(s.data() + stdout_taken, s.size() - stdout_taken);
      stdout_taken = s.size();
    }
  };

  std::string term_type = std::getenv("TERM") ? std::getenv("TERM") : "xterm";
  run::SignalPipe signals;
  run::InputDecoder decoder(term_type);
  run::ScreenPainter painter(run::ColourModeFrom(std::getenv("COLORTERM")), opt.mono);

  pc::RunResult result;
  int end_signal = 0;
  std::string failure;
  try {
    term.Start(opt.mouse);
    bool too_small = false;
    auto redraw = [&] {
      if (too_small) return;
      term.Write(painter.Paint(machine.ScreenCells(),
                               run::CursorFor(machine.CursorRow(), machine.CursorCol(), machine.CursorShape(),
                                              machine.CursorHidden(), opt.mono)));
    };
    auto check_size = [&] {
      run::TerminalSize s = term.Size();
      too_small = s.rows < run::kRows || s.cols < run::kCols;
      painter.Invalidate();
      if (too_small) {
        char msg[160];
        std::snprintf(msg, sizeof msg,
                      "\x1b[0m\x1b[?25l\x1b[H\x1b[2Jdayleaf-run needs 80x25; the terminal is %dx%d.", s.cols,
                      s.rows);
        term.Write(msg);
      }
      redraw();
    };

    std::vector<run::InputEvent> events;
    long long pending_until = -1;  // when an incomplete sequence is taken as it is
    char buf[4096];
    for (;;) {
      result = machine.Run(kSliceInstructions);
      save_outputs();
      redraw();
      if (result.finished()) break;
      const bool waiting = result.end == pc::End::WaitingForInput;
      bool fed = false;
      do {
        int timeout = 0;
        if (waiting) timeout = pending_until < 0 ? -1 : static_cast<int>(std::max(0LL, pending_until - NowMs()));
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals.fd(), POLLIN, 0}};
        int n = poll(fds, 2, timeout);
        if (n < 0) {
          if (errno == EINTR) continue;
          throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        }
        if (fds[1].revents & POLLIN) {
          while (int sig = signals.Take()) {
            if (sig == SIGWINCH) {
              check_size();
            } else if (sig == SIGCONT) {
              term.Resume();
              check_size();
            } else {
              end_signal = sig;
            }
          }
          if (end_signal) break;
        }
        if (fds[0].revents & POLLIN) {
          ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
          if (got <= 0 && !(got < 0 && (errno == EINTR || errno == EAGAIN))) {
            end_signal = SIGHUP;  // the terminal went away
            break;
          }
          if (got > 0) {
            decoder.Feed(buf, static_cast<std::size_t>(got));
            pending_until = decoder.Decode(events) ? NowMs() + decoder.WaitMs() : -1;
          }
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
          end_signal = SIGHUP;
          break;
        }
        if (pending_until >= 0 && NowMs() >= pending_until) {
          decoder.Flush(events);
          pending_until = -1;
        }
        for (const run::InputEvent& e : events) {
          switch (e.type) {
            case run::InputEvent::Type::Key: machine.PushKey(e.key); fed = true; break;
            case run::InputEvent::Type::Press:
              if (opt.mouse) machine.MousePress(e.button), fed = true;
              break;
            case run::InputEvent::Type::Release:
              if (opt.mouse) machine.MouseRelease(e.button), fed = true;
              break;
            case run::InputEvent::Type::Move:
              if (opt.mouse) machine.MouseMove(e.dx, e.dy), fed = true;
              break;
          }
        }
        events.clear();
      } while (waiting && !fed);
      if (end_signal) break;
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  term.Restore();

  // What the program left on the screen stays readable on the normal screen.
  std::string text = run::ScreenAsText(machine.ScreenCells());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);

  int status = 0;
  if (!failure.empty()) {
    std::fprintf(stderr, "dayleaf-run: %s\n", failure.c_str());
    status = kExitFault;
  } else if (end_signal) {
    std::fprintf(stderr, "dayleaf-run: ended by %s\n", SignalName(end_signal));
    status = 128 + end_signal;
  } else {
    switch (result.end) {
      case pc::End::Exited: status = result.exit_code; break;
      case pc::End::CtrlBreak: status = 130; break;
      case pc::End::Fault:
        std::fprintf(stderr, "dayleaf-run: %s: the program faulted: %s\n", opt.exe.c_str(), result.message.c_str());
        status = kExitFault;
        break;
      case pc::End::Unsupported:
        std::fprintf(stderr, "dayleaf-run: %s: the PC model stopped: %s\n", opt.exe.c_str(),
                     result.message.c_str());
        status = kExitFault;
        break;
      default:
        std::fprintf(stderr, "dayleaf-run: %s: stopped: %s\n", opt.exe.c_str(), result.message.c_str());
        status = kExitFault;
        break;
    }
  }
  for (run::OutputFile* f : {&printer, &stdout_file}) {
    if (f->lost() == 0) continue;
    std::fprintf(stderr, "dayleaf-run: %zu bytes of %s were not written to %s: %s\n", f->lost(),
                 f == &printer ? "printer output" : "standard output", f->path().c_str(), f->error().c_str());
    if (status == 0) status = kExitLostOutput;
  }
  return status;
}
