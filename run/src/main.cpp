// dayleaf-run: runs a DOS program in the PC model, on this terminal.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "run/exit_status.h"
#include "run/nonblocking.h"
#include "run/output_file.h"
#include "run/screen.h"
#include "run/session.h"
#include "run/signals.h"
#include "run/terminal.h"

namespace {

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
    "Keys, Ctrl-C and Ctrl-Z included, go to the program as a PC gives them;\n"
    "Ctrl-] ends the program at once, whatever it is doing (the program never\n"
    "sees that key). SIGTSTP suspends the runner, SIGCONT resumes it.\n"
    "\n"
    "Exit status: the program's exit code; 130 when Ctrl-C ended it through DOS\n"
    "or Ctrl-] ended it; 1 on a fault or a service the model does not provide;\n"
    "2 on a usage error, a program or output that is refused, no usable terminal\n"
    "or anything else missing to start; 3 when printer or standard output bytes\n"
    "could not be written (and the program's code was 0); 128+N when ended by\n"
    "signal N (129 also when the terminal hangs up).\n";

[[noreturn]] void UsageError(const std::string& what) {
  std::fprintf(stderr, "dayleaf-run: %s\n%s", what.c_str(), kUsage);
  std::exit(run::kExitUsage);
}

// How long the runner's last words, all of them together (the screen's
// text and its lines), may wait for the terminal and standard error to
// take them: it ends within half a second of a signal, whatever the
// terminal and however many lines it has to say.
constexpr std::chrono::milliseconds kLastWordsWait{150};

std::chrono::steady_clock::time_point LastWordsUntil() { return std::chrono::steady_clock::now() + kLastWordsWait; }

// One line of the runner's own on standard error, given up on when that
// does not take it by `until`.
void Say(const std::string& line, std::chrono::steady_clock::time_point until) {
  run::WriteUntil(run::SignalWatch::MessageFd(), line + "\n", until);
}

[[noreturn]] void Refuse(const std::string& what) {
  Say("dayleaf-run: " + what, LastWordsUntil());
  std::exit(run::kExitUsage);
}

// The descriptors the runner may hold at once: the signal pipe (2), its
// own descriptions of the terminal (2) and of standard error (1), the
// saved standard error and /dev/null while the screen is the program's
// (2), the CPU's reading of its memory (1), the program file while it is
// read (1), the printer and --stdout files (2), a terminfo file (1), and a
// few for the files the program creates. Without them the runner would
// fail half way, or go on without its memory bound.
constexpr std::size_t kDescriptorsNeeded = 16;

void CheckDescriptors() {
  std::vector<int> fds;
  int error = 0;
  while (fds.size() < kDescriptorsNeeded) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      break;
    }
    fds.push_back(fd);
  }
  for (int fd : fds) ::close(fd);
  if (error != EMFILE && error != ENFILE) return;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  Refuse("too few file descriptors: it needs " + std::to_string(kDescriptorsNeeded) + " free and can open " +
         std::to_string(fds.size()) +
         (error == ENFILE ? " (the system's table is full)"
                          : " (ulimit -n is " + std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) + ")"));
}

// What stopped the runner from starting, in its own words.
std::string StartFailure(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "not enough memory to start (ulimit -v?)";
  return e.what();
}

run::Options ParseOptions(int argc, char** argv) {
  run::Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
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

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  const run::Options opt = ParseOptions(argc, argv);
  CheckDescriptors();
  // From here to the end a signal that would end the runner is taken by
  // the session (or, before it and after it, waits harmlessly on the pipe):
  // nothing kills the runner half way.
  std::unique_ptr<run::SignalWatch> watch;
  try {
    watch = std::make_unique<run::SignalWatch>();
  } catch (const std::exception& e) {
    Refuse(StartFailure(e));
  }
  run::SignalWatch& signals = *watch;

  // What the command line names is checked first: the program, then the
  // files and the directory; the terminal last.
  pc::NullSink nowhere;
  run::OutputFile stdout_file(opt.stdout_file, run::OutputFile::Mode::Truncate);
  run::OutputFile printer(opt.printer, run::OutputFile::Mode::Append);
  pc::MachineConfig cfg;
  cfg.adapter = opt.mono ? pc::Adapter::Monochrome : pc::Adapter::Colour;
  cfg.mouse = opt.mouse ? pc::Mouse::Present : pc::Mouse::Absent;
  cfg.args = opt.args;
  cfg.file_dir = opt.dir;
  cfg.stdout_redirected = !opt.stdout_file.empty();
  // Output goes to its files as it comes; the machine keeps none of it.
  cfg.stdout_sink = cfg.stdout_redirected ? static_cast<pc::ByteSink*>(&stdout_file) : &nowhere;
  cfg.stderr_sink = &nowhere;
  cfg.printer_sink = &printer;
  cfg.keep_file_bytes = false;
  // Keys come as a PC's keyboard gives them: what the BIOS buffer cannot
  // hold is dropped, so a flood of keys is over once it ends.
  cfg.key_buffer = pc::kBiosKeyBuffer;
  if (pc::TailFromArgs(opt.args).size() > 126) Refuse("the command line is longer than DOS's 126 characters");
  std::unique_ptr<pc::Machine> made;
  try {
    made = std::make_unique<pc::Machine>(cfg);
    made->Load(std::filesystem::path(opt.exe));
  } catch (const pc::LoadError& e) {
    Refuse(opt.exe + ": " + e.what());
  } catch (const std::exception& e) {
    Refuse(StartFailure(e));
  }
  pc::Machine& machine = *made;
  for (const auto& [name, path] : {std::pair<const char*, const std::string&>{"--printer", opt.printer},
                                   std::pair<const char*, const std::string&>{"--stdout", opt.stdout_file}})
    if (!path.empty() && SameFile(path, opt.exe)) Refuse(std::string(name) + " " + path + ": that is the program");
  std::error_code ec;
  if (!std::filesystem::is_directory(opt.dir, ec)) Refuse("--dir " + opt.dir + ": not a directory");
  // As the shell does for '>': the file exists, empty, before the program runs.
  if (!opt.stdout_file.empty() && !stdout_file.Open())
    Refuse("--stdout " + opt.stdout_file + ": " + stdout_file.error());

  if (!isatty(STDIN_FILENO)) Refuse("standard input is not a terminal; run it in a terminal");
  if (!isatty(STDOUT_FILENO)) Refuse("standard output is not a terminal; the screen is drawn there");
  run::Terminal term(STDIN_FILENO, STDOUT_FILENO);
  const run::TerminalSize size = term.Size();
  if (size.rows < run::kRows || size.cols < run::kCols)
    Refuse("the terminal is " + std::to_string(size.cols) + "x" + std::to_string(size.rows) +
           "; it needs at least 80x25");

  std::unique_ptr<run::Session> session;
  try {
    session = std::make_unique<run::Session>(opt, machine, term, signals);
  } catch (const std::exception& e) {
    Refuse(StartFailure(e));
  }
  const run::SessionEnd end = session->Run();

  // What the program left on the screen stays readable on the normal
  // screen, as far as the terminal takes it in time.
  const auto until = LastWordsUntil();
  if (end.how != run::SessionEnd::How::NoStart) term.WriteLast(run::ScreenAsText(machine.ScreenCells()), until);

  const run::Verdict verdict =
      run::Judge(end, opt.exe,
                 {{"printer output", printer.path(), printer.lost(), printer.error()},
                  {"standard output", stdout_file.path(), stdout_file.lost(), stdout_file.error()}});
  for (const std::string& line : verdict.lines) Say(line, until);
  return verdict.status;
}
