// dayleaf-run: runs a DOS program in the PC model, on this terminal.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "run/exit_status.h"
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
    "2 on a usage error, a program that cannot be loaded or no usable terminal;\n"
    "3 when printer or standard output bytes could not be written (and the\n"
    "program's code was 0); 128+N when ended by signal N.\n";

[[noreturn]] void UsageError(const std::string& what) {
  std::fprintf(stderr, "dayleaf-run: %s\n%s", what.c_str(), kUsage);
  std::exit(run::kExitUsage);
}

[[noreturn]] void Refuse(const std::string& what) {
  std::fprintf(stderr, "dayleaf-run: %s\n", what.c_str());
  std::exit(run::kExitUsage);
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
  // From here to the end a signal that would end the runner is taken by
  // the session (or, before it and after it, waits harmlessly on the pipe):
  // nothing kills the runner half way.
  run::SignalWatch signals;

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
  if (pc::TailFromArgs(opt.args).size() > 126) Refuse("the command line is longer than DOS's 126 characters");
  pc::Machine machine(cfg);
  try {
    machine.Load(std::filesystem::path(opt.exe));
  } catch (const std::exception& e) {
    Refuse(opt.exe + ": " + e.what());
  }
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

  run::Session session(opt, machine, term, signals);
  const run::SessionEnd end = session.Run();

  // What the program left on the screen stays readable on the normal screen.
  const std::string text = run::ScreenAsText(machine.ScreenCells());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);

  const run::Verdict verdict =
      run::Judge(end, opt.exe,
                 {{"printer output", printer.path(), printer.lost(), printer.error()},
                  {"standard output", stdout_file.path(), stdout_file.lost(), stdout_file.error()}});
  for (const std::string& line : verdict.lines) std::fprintf(stderr, "%s\n", line.c_str());
  return verdict.status;
}
