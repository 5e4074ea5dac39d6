// dayleaf-fuzz: random small DOS programs, and random terminal bytes, against
// the PC model and the real dayleaf-run. Whatever a program or a terminal
// does, nothing may crash or hang, memory stays bounded and the terminal
// comes back.
//
//   dayleaf-fuzz [--programs N] [--long N] [--long-seconds S] [--runner N] [--terminal N]
//                [--seconds S] [--seed FIRST] [--verbose]
//   dayleaf-fuzz --show SEED
//
// --programs: N random programs in the PC model, each under an instruction
//   budget and a time limit, fed random keys and mouse actions while it
//   waits, then run again cut into slices another way: both runs must end
//   the same, and no slice of 5 ms may take over 250 ms. The cases run in
//   a child process, so that a crash is counted (with its seed) rather than
//   ending the run; a child that stops making progress is a hang.
// --long: N programs that loop for ever (rewriting their own code, or
//   random ones), each run for --long-seconds S (3 unless given) in slices
//   as dayleaf-run cuts them: no slice may take over 250 ms, the process
//   may not pass 150 MB resident (outside AddressSanitizer), the emulator
//   may not fail.
// --runner: N runs of the real dayleaf-run on a pseudo-terminal, each the
//   sample document, a key-reading program or a random program, fed random
//   terminal bytes (keys, escape sequences,
//   mouse reports, noise) and ended by the way-out key, a signal, a
//   suspend and continue, or a closed terminal. A run must end within a
//   second of that, by its own exit rather than a signal, with the terminal
//   back in its mode, its alternate screen left, and a peak resident size
//   under 100 MB.
// --terminal: N runs of the real dayleaf-run on a terminal that
//   misbehaves: an endless program, under a job-control shell or leading
//   the terminal's session, and a terminal that stops reading for a while,
//   storms of SIGTSTP, SIGCONT, SIGSTOP and SIGWINCH, random keys, then
//   Ctrl-], a signal or a hang-up. After a storm (its last signal a
//   SIGCONT) the runner must run with the terminal raw; it must end within
//   half a second of the ending with the ending's status, by its own exit,
//   with the terminal back in its mode.
// --seconds: keeps going for S seconds instead: programs, runner and
//   terminal cases in turn, and beside them long programs of S/5 seconds
//   each (5 s to 5 minutes).
// --verbose: a runner failure shows the end of what the runner wrote.
// --show SEED: the program of one seed, and what each slice of it did.
//
// Prints the outcome of every kind of case and exits 1 on any crash, hang
// or broken rule.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dayleaf/pack.h"
#include "pc/machine.h"
#include "process.h"
#include "pty_runner.h"
#include "sanitizer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Rng = std::mt19937_64;

namespace {

bool g_verbose = false;

// ---- Random programs -------------------------------------------------------------

std::uint8_t Byte(Rng& r) { return static_cast<std::uint8_t>(r()); }
unsigned Pick(Rng& r, unsigned n) { return static_cast<unsigned>(r() % n); }

void Word(std::vector<std::uint8_t>& c, std::uint16_t w) {
  c.push_back(static_cast<std::uint8_t>(w));
  c.push_back(static_cast<std::uint8_t>(w >> 8));
}

// A 16-bit value a service call might take: small, near a boundary, or any.
std::uint16_t Value(Rng& r) {
  static const std::uint16_t kEdges[] = {0x0000, 0x0001, 0x0002, 0x0004, 0x0010, 0x007F, 0x0080, 0x00FF,
                                         0x0100, 0x7FFF, 0x8000, 0xFFF0, 0xFFFE, 0xFFFF, 0xB800, 0xA000};
  switch (Pick(r, 3)) {
    case 0: return kEdges[Pick(r, sizeof kEdges / sizeof kEdges[0])];
    case 1: return static_cast<std::uint16_t>(Pick(r, 0x200));
    default: return static_cast<std::uint16_t>(r());
  }
}

// Loads of the registers a service reads, then the call.
void ServiceCall(Rng& r, std::vector<std::uint8_t>& c) {
  static const std::uint8_t kVectors[] = {0x21, 0x21, 0x21, 0x10, 0x10, 0x11, 0x33, 0x20, 0x16, 0x13, 0x03};
  static const std::uint8_t kDos[] = {0x02, 0x07, 0x08, 0x0B, 0x3C, 0x3E, 0x40, 0x40, 0x4C, 0x09, 0x3D};
  static const std::uint8_t kBios[] = {0x01, 0x02, 0x03, 0x06, 0x09, 0x0A, 0x0B, 0x12, 0x00, 0x0E};
  if (Pick(r, 3) == 0) {  // a segment register: DS or ES
    c.push_back(0xB8);
    Word(c, Value(r));
    c.push_back(0x8E);
    c.push_back(Pick(r, 2) ? 0xD8 : 0xC0);
  }
  for (std::uint8_t op : {0xBB, 0xB9, 0xBA}) {  // BX, CX, DX
    if (Pick(r, 4) == 0) continue;
    c.push_back(op);
    Word(c, Value(r));
  }
  const std::uint8_t vector = kVectors[Pick(r, sizeof kVectors)];
  std::uint8_t ah = vector == 0x21 ? kDos[Pick(r, sizeof kDos)] : vector == 0x10 ? kBios[Pick(r, sizeof kBios)] : Byte(r);
  if (vector == 0x21 && ah == 0x40 && Pick(r, 2)) {  // a write to one of the handles that exist
    c.push_back(0xBB);
    Word(c, static_cast<std::uint16_t>(1 + Pick(r, 6)));
  }
  c.push_back(0xB8);  // mov ax, ah:al
  c.push_back(Byte(r));
  c.push_back(ah);
  c.push_back(0xCD);
  c.push_back(vector);
}

// A store into the program's own code, soon to run (or just run): a byte
// or a word, set or changed in place, through DS or through another
// segment that reaches the same bytes, or a REP STOSB over the code ahead.
void CodeStore(Rng& r, std::vector<std::uint8_t>& c) {
  const auto ahead = [&](unsigned reach) {
    return static_cast<std::uint16_t>(0x100 + c.size() + Pick(r, reach) - reach / 4);
  };
  switch (Pick(r, 5)) {
    case 0: {  // mov byte [x], imm
      const std::uint16_t x = ahead(16);
      c.insert(c.end(), {0xC6, 0x06});
      Word(c, static_cast<std::uint16_t>(x + 5));
      c.push_back(Pick(r, 2) ? 0x90 : Byte(r));
      break;
    }
    case 1: {  // xor/add/inc byte [x]
      static const std::uint8_t kOps[][2] = {{0x80, 0x36}, {0x80, 0x06}, {0xFE, 0x06}};
      const auto& op = kOps[Pick(r, 3)];
      c.insert(c.end(), {op[0], op[1]});
      Word(c, static_cast<std::uint16_t>(ahead(16) + 5));
      if (op[0] == 0x80) c.push_back(Byte(r));
      break;
    }
    case 2: {  // mov word [x], imm
      c.insert(c.end(), {0xC7, 0x06});
      Word(c, static_cast<std::uint16_t>(ahead(16) + 6));
      Word(c, static_cast<std::uint16_t>(r()));
      break;
    }
    case 3: {  // through ES = CS + k: the same bytes at an offset 16k lower
      const std::uint8_t k = static_cast<std::uint8_t>(1 + Pick(r, 15));
      c.insert(c.end(), {0x8C, 0xC8, 0x05, k, 0x00, 0x8E, 0xC0, 0x26, 0xC6, 0x06});  // es = cs + k; mov es:[x]
      Word(c, static_cast<std::uint16_t>(ahead(16) + 5 - 16 * k));
      c.push_back(Byte(r));
      break;
    }
    default: {  // di = x, cx = n, al = any; rep stosb (ES = CS at the start)
      c.push_back(0xBF);
      Word(c, static_cast<std::uint16_t>(ahead(8) + 11));
      c.push_back(0xB9);
      Word(c, static_cast<std::uint16_t>(1 + Pick(r, 12)));
      c.insert(c.end(), {0xB0, Pick(r, 2) ? std::uint8_t{0x90} : Byte(r), 0xF3, 0xAA});
      break;
    }
  }
}

// An instruction that reads or writes the CPU's system state (control,
// debug and test registers, descriptor tables, MSRs, the time stamp).
void SystemInstruction(Rng& r, std::vector<std::uint8_t>& c) {
  static const std::uint8_t kOps[] = {0x00, 0x01, 0x01, 0x06, 0x20, 0x21, 0x22, 0x22, 0x23, 0x23,
                                      0x26, 0x30, 0x31, 0x32, 0x33, 0x05, 0x07, 0x34, 0xAA, 0xA2};
  if (Pick(r, 3) == 0) {  // mov eax, a value with a chosen bit: PE, an enabled breakpoint, ...
    c.insert(c.end(), {0x66, 0xB8});
    Word(c, static_cast<std::uint16_t>(Pick(r, 2) ? 1u << Pick(r, 16) : r()));
    Word(c, static_cast<std::uint16_t>(Pick(r, 2) ? 0 : r()));
  }
  if (Pick(r, 4) == 0) c.push_back(Pick(r, 2) ? 0x66 : 0x2E);
  c.push_back(0x0F);
  c.push_back(kOps[Pick(r, sizeof kOps)]);
  c.push_back(Byte(r));  // ModRM
  if (Pick(r, 2)) Word(c, Value(r));
}

// One fragment of a program.
void Fragment(Rng& r, std::vector<std::uint8_t>& c) {
  switch (Pick(r, 10)) {
    case 0:
    case 1:
    case 2: ServiceCall(r, c); break;
    case 3:  // noise: any bytes at all
      for (unsigned n = 1 + Pick(r, 24); n; --n) c.push_back(Byte(r));
      break;
    case 4:
    case 5: CodeStore(r, c); break;
    case 6:  // a port
      c.push_back(0xBA);
      Word(c, Pick(r, 2) ? static_cast<std::uint16_t>(0x3D8 + Pick(r, 4)) : Value(r));
      c.push_back(Pick(r, 2) ? 0xEC : 0xEE);  // in al, dx / out dx, al
      break;
    case 7: {  // a far jump or call, through memory or a register
      static const std::uint8_t kModrm[] = {0xEA, 0xDE, 0xD8, 0x2E, 0x1E, 0xE8, 0xD0};
      c.push_back(0xFF);
      c.push_back(kModrm[Pick(r, sizeof kModrm)]);
      if ((c.back() & 0xC7) == 0x06) Word(c, Value(r));
      break;
    }
    case 8: SystemInstruction(r, c); break;
    default: {  // the stack somewhere odd
      c.push_back(0xBC);
      Word(c, Value(r));
      c.push_back(Pick(r, 2) ? 0x50 : 0x58);  // push ax / pop ax
      break;
    }
  }
}

std::vector<std::uint8_t> RandomProgram(Rng& r) {
  std::vector<std::uint8_t> c;
  for (unsigned n = 1 + Pick(r, 8); n; --n) Fragment(r, c);
  switch (Pick(r, 4)) {
    case 0: break;                                        // runs off its end
    case 1: c.insert(c.end(), {0xB8, 0x00, 0x4C, 0xCD, 0x21}); break;  // exits
    default: {                                            // loops back to the start
      const int back = -static_cast<int>(c.size()) - 2;
      if (back >= -128) {
        c.push_back(0xEB);
        c.push_back(static_cast<std::uint8_t>(back));
      } else {
        c.push_back(0xE9);
        Word(c, static_cast<std::uint16_t>(-static_cast<int>(c.size()) - 2));
      }
    }
  }
  return c;
}

// ---- Programs in the PC model ------------------------------------------------------

// The longest a slice of 5 or 20 ms may take, and the most resident memory
// a process running the model may reach, however long the program runs.
constexpr auto kSliceBound = std::chrono::milliseconds(250);
constexpr long kPeakBoundKb = 150 * 1024;
// The most a runner case may reach: its programs run for a second or two.
constexpr long kRunnerPeakBoundKb = 100 * 1024;

struct Tally {
  std::map<std::string, unsigned> outcomes;
  unsigned cases = 0, crashes = 0, hangs = 0, broken = 0;
  long peak_kb = 0;
  std::vector<std::string> failures;
};


// What a machine gives when it waits for input: a key or a mouse action.
void GiveInput(Rng& r, pc::Machine& m) {
  switch (Pick(r, 4)) {
    case 0: m.PushKey(pc::keys::Char(Byte(r))); break;
    case 1: m.PushKey(pc::keys::Extended(Byte(r))); break;
    case 2: m.MouseClick(static_cast<int>(Pick(r, 3))); break;
    default: m.MouseMove(static_cast<int>(Pick(r, 64)) - 32, static_cast<int>(Pick(r, 64)) - 32); break;
  }
}

pc::MachineConfig CaseConfig(Rng& r, const fs::path& dir, pc::ByteSink& nowhere) {
  pc::MachineConfig cfg;
  cfg.file_dir = dir;
  cfg.stdout_redirected = Pick(r, 4) == 0;
  cfg.mouse = Pick(r, 3) == 0 ? pc::Mouse::Absent : pc::Mouse::Present;
  cfg.disk_free = 1 << 20;
  cfg.stdout_sink = cfg.stderr_sink = cfg.printer_sink = &nowhere;
  cfg.keep_file_bytes = false;
  return cfg;
}

void RemoveFiles(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove(e.path(), ec);
}

// Where a run got to: enough to tell two runs of one program apart.
struct RunState {
  pc::RunResult result;
  pc::Registers regs{};
  std::uint64_t instructions = 0;
  std::uint64_t memory = 0;  // FNV-1a of the megabyte
  unsigned inputs = 0;       // keys and mouse actions given at its waits

  static RunState Of(const pc::Machine& m, const pc::RunResult& r, unsigned inputs) {
    RunState s{r, m.ReadRegisters(), m.Instructions(), 0xCBF29CE484222325ull, inputs};
    for (std::size_t i = 0; i < 0x100000; ++i) s.memory = (s.memory ^ m.Memory()[i]) * 0x100000001B3ull;
    return s;
  }
  // What differs from `o`, or empty.
  std::string Against(const RunState& o) const {
    std::string d;
    if (result.end != o.result.end) d += std::string(" end ") + pc::ToString(result.end) + "/" + pc::ToString(o.result.end);
    if (result.finished() && result.message != o.result.message) d += " message '" + result.message + "'/'" + o.result.message + "'";
    if (result.exit_code != o.result.exit_code) d += " exit code";
    const std::pair<const char*, std::uint32_t> mine[] = {
        {"eax", regs.eax}, {"ebx", regs.ebx}, {"ecx", regs.ecx}, {"edx", regs.edx}, {"esi", regs.esi},
        {"edi", regs.edi}, {"ebp", regs.ebp}, {"esp", regs.esp}, {"eip", regs.eip}, {"eflags", regs.eflags},
        {"cs", regs.cs}, {"ds", regs.ds}, {"es", regs.es}, {"ss", regs.ss}, {"fs", regs.fs}, {"gs", regs.gs}};
    const std::uint32_t theirs[] = {o.regs.eax, o.regs.ebx, o.regs.ecx, o.regs.edx, o.regs.esi, o.regs.edi,
                                    o.regs.ebp, o.regs.esp, o.regs.eip, o.regs.eflags, o.regs.cs, o.regs.ds,
                                    o.regs.es, o.regs.ss, o.regs.fs, o.regs.gs};
    for (int i = 0; i < 16; ++i)
      if (mine[i].second != theirs[i]) {
        char b[64];
        std::snprintf(b, sizeof b, " %s %X/%X", mine[i].first, mine[i].second, theirs[i]);
        d += b;
      }
    if (instructions != o.instructions)
      d += " instructions " + std::to_string(instructions) + "/" + std::to_string(o.instructions);
    if (memory != o.memory) d += " memory";
    if (inputs != o.inputs) d += " inputs";
    return d;
  }
};

// The ways a run is cut into slices for the second run of a case.
const char* const kSlicings[] = {"slices of 1-16 instructions, then up to 100,000", "slices of up to 100,000",
                                 "slices of 20 us to 3 ms", "a fresh engine at every check"};

// One case: the program, a few slices of 200,000 instructions or 5 ms,
// random keys and mouse while it waits. Then the same program again,
// given the same input at the same waits, cut into slices another way, up
// to the instruction the first run reached: it must end the same, in
// registers, memory and instruction count. A difference is returned as
// "differs: ...".
std::string RunProgramCase(std::uint64_t seed, const fs::path& dir, bool show = false) {
  Rng r(seed);
  std::vector<std::uint8_t> code = RandomProgram(r);
  pc::NullSink nowhere;
  const pc::MachineConfig cfg = CaseConfig(r, dir, nowhere);
  const std::uint64_t input_seed = r();
  const unsigned slicing = Pick(r, sizeof kSlicings / sizeof kSlicings[0]);
  const std::uint64_t slicing_seed = r();
  if (show) {
    for (std::uint8_t b : code) std::printf("%02X ", b);
    std::printf("\n");
  }

  RunState first;
  Clock::duration longest{};
  {
    pc::Machine m(cfg);
    m.Load(dayleaf::pack::WrapImage(code));
    Rng input(input_seed);
    pc::RunResult res;
    unsigned inputs = 0;
    for (int slice = 0; slice < 3; ++slice) {
      const auto t0 = Clock::now();
      res = m.Run(200'000, std::chrono::milliseconds(5));
      longest = std::max(longest, Clock::now() - t0);
      if (show)
        std::printf("%s: %s (%llu instructions, %u engine renewals, peak %ld kB)\n", pc::ToString(res.end),
                    res.message.c_str(), static_cast<unsigned long long>(m.Instructions()), m.EngineRenewals(),
                    test_support::PeakKbSelf());
      if (res.finished()) break;
      if (res.end == pc::End::WaitingForInput && slice < 2) GiveInput(input, m), ++inputs;
    }
    first = RunState::Of(m, res, inputs);
  }
  RemoveFiles(dir);

  // The second run, to the same instruction.
  pc::MachineConfig again = cfg;
  if (slicing == 3) again.engine_growth_limit = 0;
  pc::Machine m(again);
  m.Load(dayleaf::pack::WrapImage(code));
  Rng input(input_seed), cut(slicing_seed);
  pc::RunResult res;
  unsigned inputs = 0;
  // A run that ended by itself (or waits for input) ends on an instruction
  // that does not count: the second run may take one more.
  const bool cut_short = first.result.end == pc::End::Budget || first.result.end == pc::End::Stopped;
  for (;;) {
    const std::uint64_t left = first.instructions - m.Instructions() + (cut_short ? 0 : 1);
    if (left == 0 && res.end != pc::End::Running) break;
    std::uint64_t budget = 1 + cut() % 100'000;
    std::chrono::nanoseconds time{};
    if (slicing == 0 && m.Instructions() < 3000) budget = 1 + Pick(cut, 16);
    if (slicing == 2) budget = ~0ull, time = std::chrono::microseconds(20 + Pick(cut, 3000));
    res = m.Run(std::max<std::uint64_t>(1, std::min(budget, left)), time);
    if (res.finished()) break;
    if (res.end == pc::End::WaitingForInput) {
      if (inputs == first.inputs) break;
      GiveInput(input, m), ++inputs;
    }
    if (m.Instructions() > first.instructions) break;  // ran past: reported below
  }
  RemoveFiles(dir);
  const std::string diff = RunState::Of(m, res, inputs).Against(first);
  if (show && !diff.empty()) std::printf("the second run (%s) differs:%s\n", kSlicings[slicing], diff.c_str());
  if (!diff.empty()) return std::string("differs with ") + kSlicings[slicing] + ":" + diff;
  if (longest > kSliceBound)
    return "slow: a slice of 5 ms took " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()) + " ms";

  std::string kind = pc::ToString(first.result.end);
  if (first.result.end == pc::End::Fault && first.result.message.find("cannot translate") != std::string::npos)
    kind += " (untranslatable)";
  return kind;
}

// A child that reports through a pipe: fds[1] in the child, fds[0] in
// the parent (the other end closed in each). The emulator prints a line of
// its own before each abort it is caught in; the tally says the same, so
// the child's standard error goes to /dev/null.
pid_t ForkQuiet(int fds[2]) {
  if (pipe(fds) != 0) std::abort();
  const pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
  } else {
    close(fds[1]);
  }
  return child;
}

// Cases [first, first + count) in children, a batch at a time; a child
// that dies is a crash of the case it was running; one that goes quiet for
// 10 s is a hang.
void RunPrograms(std::uint64_t first, unsigned count, Tally& t) {
  const fs::path dir = fs::temp_directory_path() / ("dayleaf-fuzz-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::uint64_t next = first;
  const std::uint64_t end = first + count;
  while (next < end) {
    int fds[2];
    const pid_t child = ForkQuiet(fds);
    if (child == 0) {
      for (std::uint64_t s = next; s < end; ++s) {
        std::string kind = RunProgramCase(s, dir);
        std::string line = std::to_string(s) + " " + kind + "\n";
        if (write(fds[1], line.data(), line.size()) < 0) _exit(3);
      }
      std::string peak = "peak " + std::to_string(test_support::PeakKbSelf()) + "\n";
      (void)!write(fds[1], peak.data(), peak.size());
      _exit(0);
    }
    std::string pending;
    char buf[4096];
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 10'000) == 0) {
        kill(child, SIGKILL);
        ++t.hangs;
        ++t.cases;
        t.failures.push_back("program seed " + std::to_string(next) + ": hang");
        ++next;
        break;
      }
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        std::string line = pending.substr(0, nl);
        if (line.rfind("peak ", 0) == 0) {
          t.peak_kb = std::max(t.peak_kb, std::stol(line.substr(5)));
          continue;
        }
        const std::size_t sp = line.find(' ');
        const std::string kind = line.substr(sp + 1);
        if (kind.rfind("differs", 0) == 0 || kind.rfind("slow", 0) == 0) {
          ++t.broken;
          t.failures.push_back("program seed " + line.substr(0, sp) + ": " + kind);
        } else {
          ++t.outcomes[kind];
        }
        ++t.cases;
        next = std::stoull(line.substr(0, sp)) + 1;
      }
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
      ++t.crashes;
      ++t.cases;
      t.failures.push_back("program seed " + std::to_string(next) + ": the model crashed with signal " +
                           std::to_string(WTERMSIG(status)));
      ++next;
    }
  }
  fs::remove_all(dir);
}

// ---- Long runs in the PC model ----------------------------------------------------

// A program meant to run until it is ended: a loop that rewrites its own
// code (the byte it runs next, or a few stores of every shape), or a
// random program that loops back to its start.
std::vector<std::uint8_t> LongProgram(Rng& r) {
  std::vector<std::uint8_t> c;
  switch (Pick(r, 3)) {
    case 0:  // mov byte [0105], 90h; nop; nop (rewritten); inc byte [0105]; jmp 0100
      return {0xC6, 0x06, 0x05, 0x01, 0x90, 0x90, 0xFE, 0x06, 0x05, 0x01, 0xEB, 0xF4};
    case 1:
      for (unsigned n = 1 + Pick(r, 4); n; --n) {
        if (Pick(r, 4) == 0) c.insert(c.end(), {0x40, 0x43, 0x90});  // inc ax; inc bx; nop
        CodeStore(r, c);
      }
      break;
    default:
      c = RandomProgram(r);
      break;
  }
  const int back = -static_cast<int>(c.size()) - 3;
  c.push_back(0xE9);  // jmp 0100
  Word(c, static_cast<std::uint16_t>(back));
  return c;
}

// One long case: the program in slices of 2,000,000 instructions or 20 ms,
// as dayleaf-run runs it, for `seconds`, or until it ends. Returns its
// kind, or "broken: ..." when a slice overran, memory went past the bound
// or the emulator failed.
std::string RunLongCase(std::uint64_t seed, unsigned seconds, const fs::path& dir) {
  Rng r(seed);
  const std::vector<std::uint8_t> code = LongProgram(r);
  pc::NullSink nowhere;
  pc::Machine m(CaseConfig(r, dir, nowhere));
  m.Load(dayleaf::pack::WrapImage(code));
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  Clock::duration longest{};
  pc::RunResult res;
  while (Clock::now() < until) {
    const auto t0 = Clock::now();
    res = m.Run(2'000'000, std::chrono::milliseconds(20));
    longest = std::max(longest, Clock::now() - t0);
    if (res.finished()) break;
    if (res.end == pc::End::WaitingForInput) GiveInput(r, m);
  }
  RemoveFiles(dir);
  const long peak = test_support::PeakKbSelf();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(longest).count();
  char figures[160];
  std::snprintf(figures, sizeof figures, " (%llu instructions, %u engine renewals, longest slice %lld ms, peak %ld kB)",
                static_cast<unsigned long long>(m.Instructions()), m.EngineRenewals(), static_cast<long long>(ms), peak);
  if (res.end == pc::End::Fault && (res.message.find("the CPU emulator") != std::string::npos))
    return "broken: " + res.message + figures;
  if (longest > kSliceBound) return "broken: a slice took too long" + std::string(figures);
  if (!test_support::kUnderAddressSanitizer && peak > kPeakBoundKb)
    return "broken: resident memory over 150 MB" + std::string(figures);
  return pc::ToString(res.end);
}

// Long cases [first, first + count), each in a child of its own (its peak
// is its own): a child that dies is a crash, one that has not reported 20 s
// after its time is a hang.
void RunLong(std::uint64_t first, unsigned count, unsigned seconds, Tally& t) {
  const fs::path dir = fs::temp_directory_path() / ("dayleaf-fuzz-long-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (std::uint64_t s = first; s < first + count; ++s) {
    int fds[2];
    const pid_t child = ForkQuiet(fds);
    if (child == 0) {
      const std::string kind = RunLongCase(s, seconds, dir);
      const std::string lines = kind + "\npeak " + std::to_string(test_support::PeakKbSelf()) + "\n";
      (void)!write(fds[1], lines.data(), lines.size());
      _exit(0);
    }
    std::string line;
    char buf[512];
    const auto deadline = Clock::now() + std::chrono::seconds(seconds + 20);
    bool hung = false;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fds[0], POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) == 0) {
        kill(child, SIGKILL);
        hung = true;
        break;
      }
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ++t.cases;
    const std::string name = "long program seed " + std::to_string(s);
    if (hung) {
      ++t.hangs;
      t.failures.push_back(name + ": hang");
    } else if (WIFSIGNALED(status)) {
      ++t.crashes;
      t.failures.push_back(name + ": the model crashed with signal " + std::to_string(WTERMSIG(status)));
    } else {
      const std::size_t peak = line.find("\npeak ");
      if (peak != std::string::npos) {
        t.peak_kb = std::max(t.peak_kb, std::atol(line.c_str() + peak + 6));
        line.erase(peak);
      }
      if (line.rfind("broken: ", 0) == 0) {
        ++t.broken;
        t.failures.push_back(name + ": " + line.substr(8));
      } else {
        ++t.outcomes[line];
      }
    }
  }
  fs::remove_all(dir);
}

// ---- The runner on a pseudo-terminal -------------------------------------------------

// Random terminal input: keys, escape sequences whole and broken, mouse
// reports in three encodings, UTF-8 and plain noise.
std::string TerminalBytes(Rng& r) {
  static const char* kPieces[] = {
      "\x1b[A", "\x1b[B", "\x1b[6~", "\x1b[5~", "\x1bOP", "\x1b[1;5C", "\x1b[<0;10;5M", "\x1b[<0;10;5m",
      "\x1b[<65;3;3M", "\x1b[M !!", "\x1b[32;1;1M", "\x1b[#F", "\x1b[ F", "\x1b[$y", "\x1bP1$r\x1b\\",
      "\x1b]0;x\x07", "\x1b", "\x1b[", "\x9b#F", "\x1b[999999999999999999;1R", "\xc3\xa9", "\xe2\x94\x80",
      "\xff\xfe", "q", "\r", "\x08", "F", "r", "1", "\x1b[?1;2c", "\x1b[200~pasted\x1b[201~"};
  std::string s;
  if (Pick(r, 64) == 0) s += '\x03';
  for (unsigned n = 1 + Pick(r, 12); n; --n) {
    if (Pick(r, 3) == 0) {
      for (unsigned k = 1 + Pick(r, 16); k; --k) {
        char c = static_cast<char>(Byte(r));
        // The way-out key only where a case chooses it; Ctrl-C (which ends
        // a program through DOS) only as a piece of its own, now and then.
        if (c != 0x1D && c != 0x03) s += c;
      }
    } else {
      s += kPieces[Pick(r, sizeof kPieces / sizeof kPieces[0])];
    }
  }
  return s;
}


std::string Drain(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A third of the runs show the sample document in the real viewer, a third
// run a program that reads keys for ever after a few random fragments, a
// third a random program.
fs::path RunnerProgram(Rng& r, const fs::path& dir) {
  const unsigned kind = Pick(r, 3);
  if (kind == 0) return DAYLEAF_GUIDE_EXE;
  std::vector<std::uint8_t> code;
  if (kind == 1) {
    for (unsigned n = Pick(r, 3); n; --n) ServiceCall(r, code);
    const std::size_t loop = code.size();
    code.insert(code.end(), {0xB4, 0x0B, 0xCD, 0x21, 0xB4, 0x08, 0xCD, 0x21, 0xB4, 0x02, 0x88, 0xC2, 0xCD, 0x21});
    code.push_back(0xE9);  // jmp back to the status poll
    Word(code, static_cast<std::uint16_t>(static_cast<int>(loop) - static_cast<int>(code.size()) - 2));
  } else {
    code = RandomProgram(r);
  }
  const fs::path exe = dir / "FUZZ.EXE";
  pc::Bytes bytes = dayleaf::pack::WrapImage(code);
  std::ofstream(exe, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return exe;
}

void RunRunnerCase(std::uint64_t seed, const std::string& runner, const fs::path& dir, Tally& t) {
  Rng r(seed);
  const fs::path exe = RunnerProgram(r, dir);
  // The terminal as a new one is set, but with NOFLSH and without IXON: a
  // Ctrl-C, a quit key or Ctrl-Z typed after the runner has given the
  // terminal back would otherwise throw away what it wrote last before this
  // side reads it, and a Ctrl-S would hold its last words for ever.
  winsize ws{25, 80, 0, 0};
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) std::abort();
  termios initial{};
  tcgetattr(slave, &initial);
  initial.c_lflag |= NOFLSH;
  initial.c_iflag &= ~IXON;
  tcsetattr(slave, TCSANOW, &initial);
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(master);
    if (login_tty(slave) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    execl(runner.c_str(), "dayleaf-run", "--printer", "/dev/null", "--dir", dir.c_str(), exe.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  fcntl(master, F_SETFL, O_NONBLOCK);
  // The other side stays open here too, so that what the runner wrote last
  // stays readable after it exits.
  std::string screen;
  // Input from the first byte on would meet the terminal still in its
  // cooked mode, where the line discipline, not the runner, turns Ctrl-C
  // and Ctrl-Z into signals: the bytes wait until the runner has it raw.
  for (const auto until = Clock::now() + std::chrono::seconds(2); Clock::now() < until;) {
    termios mode{};
    if (tcgetattr(master, &mode) == 0 && !(mode.c_lflag & ICANON)) break;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
    screen += Drain(master);
    usleep(500);
  }
  const auto feed_until = Clock::now() + std::chrono::milliseconds(20 + Pick(r, 150));
  bool exited = false;
  int status = 0;
  long peak = 0;
  while (Clock::now() < feed_until && !exited) {
    screen += Drain(master);
    std::string bytes = TerminalBytes(r);
    (void)!write(master, bytes.data(), bytes.size());
    usleep(1000 + static_cast<useconds_t>(Pick(r, 10'000)));
    peak = std::max(peak, test_support::PeakKb(pid));
    exited = waitpid(pid, &status, WNOHANG) == pid;
  }
  std::string how = "program ended by itself";
  if (!exited) {
    switch (Pick(r, 5)) {
      case 0:
        how = "Ctrl-]";
        if (write(master, "\x1d", 1) != 1) how += " (not taken)";
        break;
      case 1: how = "SIGTERM"; kill(pid, SIGTERM); break;
      case 2: how = "SIGHUP"; kill(pid, SIGHUP); break;
      case 3:
        how = "SIGTSTP, SIGCONT, SIGQUIT";
        kill(pid, SIGTSTP);
        usleep(20'000);
        kill(pid, SIGCONT);
        usleep(20'000);
        kill(pid, SIGQUIT);
        break;
      default: how = "SIGUSR1"; kill(pid, SIGUSR1); break;
    }
    const auto limit = Clock::now() + std::chrono::seconds(1);
    while (!exited && Clock::now() < limit) {
      screen += Drain(master);
      usleep(2000);
      exited = waitpid(pid, &status, WNOHANG) == pid;
    }
  }
  // What the runner wrote last may still be on its way through the
  // terminal's line discipline: read until 50 ms pass without a byte.
  for (pollfd p{master, POLLIN, 0}; exited && poll(&p, 1, 50) > 0;) {
    const std::string more = Drain(master);
    if (more.empty()) break;
    screen += more;
  }
  ++t.cases;
  const std::string where = "runner seed " + std::to_string(seed) + " (" + how + ")";
  // With --verbose a failure shows the end of what the runner wrote.
  const std::string tail = g_verbose ? "\n" + screen.substr(screen.size() > 600 ? screen.size() - 600 : 0) : "";
  if (!exited) {
    // Where it is stuck: its state, the kernel's wait and the terminal mode.
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string waits;
    std::getline(wchan, waits);
    termios now{};
    tcgetattr(slave, &now);
    const char state = test_support::ProcessState(pid);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ++t.hangs;
    t.failures.push_back(where + ": did not end within a second (state " + state + ", in " + waits +
                         ((now.c_lflag & ICANON) ? ", cooked)" : ", raw)") + tail);
  } else if (WIFSIGNALED(status) || screen.find("crashed:") != std::string::npos) {
    ++t.crashes;
    t.failures.push_back(where + ": crashed" +
                         (WIFSIGNALED(status) ? " by signal " + std::to_string(WTERMSIG(status)) : std::string()) + tail);
  } else {
    ++t.outcomes["runner: " + how + ", exit " + std::to_string(WEXITSTATUS(status))];
    termios mode{};
    const bool restored_mode = tcgetattr(master, &mode) == 0 && mode.c_lflag == initial.c_lflag &&
                               mode.c_iflag == initial.c_iflag && mode.c_oflag == initial.c_oflag;
    const std::size_t start = screen.rfind("\x1b[?1049h");
    const bool left_screen = start == std::string::npos || screen.find("\x1b[?1049l", start) != std::string::npos;
    if (!restored_mode || !left_screen) {
      ++t.broken;
      t.failures.push_back(where + ": exit " + std::to_string(WEXITSTATUS(status)) + ", terminal not restored (" +
                           (restored_mode ? "" : "mode") + (left_screen ? "" : " alternate screen") + ")" + tail);
    }
  }
  t.peak_kb = std::max(t.peak_kb, peak);
  if (!test_support::kUnderAddressSanitizer && peak > kRunnerPeakBoundKb) {
    ++t.broken;
    t.failures.push_back(where + ": peak resident size " + std::to_string(peak) + " kB");
  }
  if (slave >= 0) close(slave);
  close(master);
}

void RunRunner(std::uint64_t first, unsigned count, const std::string& runner, Tally& t) {
  const fs::path dir = fs::temp_directory_path() / ("dayleaf-fuzz-run-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (std::uint64_t s = first; s < first + count; ++s) RunRunnerCase(s, runner, dir, t);
  fs::remove_all(dir);
}

// ---- The runner on a terminal that misbehaves --------------------------------------

// Programs that run until they are ended: the sample document, one that
// prints every byte through DOS, one that rewrites the whole screen
// directly, a busy loop, and one that echoes the keys it reads.
fs::path EndlessProgram(Rng& r, const fs::path& dir) {
  static const std::vector<std::uint8_t> kPrograms[] = {
      {0xB4, 0x02, 0xFE, 0xC2, 0xCD, 0x21, 0xEB, 0xFA},
      {0xB8, 0x00, 0xB8, 0x8E, 0xC0, 0x31, 0xFF, 0xB9, 0xD0, 0x07, 0xF3, 0xAB, 0x40, 0xEB, 0xF6},
      {0xEB, 0xFE},
      {0xB4, 0x08, 0xCD, 0x21, 0x88, 0xC2, 0xB4, 0x02, 0xCD, 0x21, 0xEB, 0xF4},
  };
  const unsigned kind = Pick(r, 5);
  if (kind == 4) return DAYLEAF_GUIDE_EXE;
  const fs::path exe = dir / "ENDLESS.EXE";
  const pc::Bytes bytes = dayleaf::pack::WrapImage(kPrograms[kind]);
  std::ofstream(exe, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return exe;
}

// SIGTSTP, SIGCONT, SIGSTOP and SIGWINCH in random order and at random
// gaps, the last a SIGCONT.
void JobControlStorm(Rng& r, pid_t pid) {
  static const int kSignals[] = {SIGTSTP, SIGCONT, SIGSTOP, SIGWINCH};
  for (unsigned n = 1 + Pick(r, 40); n; --n) {
    kill(pid, kSignals[Pick(r, 4)]);
    usleep(static_cast<useconds_t>(Pick(r, 3) == 0 ? 0 : Pick(r, 3000)));
  }
  kill(pid, SIGCONT);
}

// One case: an endless program, under a job-control shell or leading the
// terminal's session; then, in random order and number, the terminal
// stops reading (its output queue filled) for a while, a job-control
// storm, random keys; then an ending. After a storm the runner must run
// (not stopped) with the terminal raw; it must end within half a second of
// the ending, by its own exit, with the ending's status and, unless the
// terminal hung up, the terminal back in its mode.
void RunTerminalCase(std::uint64_t seed, const std::string& runner, const fs::path& dir, Tally& t) {
  Rng r(seed);
  test_support::PtyRunner::Options o;
  o.args = {"--printer", "/dev/null", "--dir", dir.string(), EndlessProgram(r, dir).string()};
  o.job_control = Pick(r, 2) == 1;
  o.errors_apart = true;
  test_support::PtyRunner run(runner, o);
  const std::string where = "terminal seed " + std::to_string(seed) +
                            (o.job_control ? " (under a job-control shell" : " (leading the session");
  ++t.cases;
  auto fail = [&](unsigned& count, const std::string& what) {
    ++count;
    t.failures.push_back(where + "): " + what);
  };
  if (!run.ok() || !run.WaitRaw()) return fail(t.broken, "did not start");
  std::string done;
  bool stalled = false;
  long peak = 0;
  for (unsigned steps = 1 + Pick(r, 3); steps && !run.Exited(std::chrono::milliseconds(0)); --steps) {
    switch (Pick(r, 3)) {
      case 0:
        done += " stall";
        stalled = run.FillOutput();
        usleep(static_cast<useconds_t>(50'000 + Pick(r, 300'000)));
        break;
      case 1: {
        done += " storm";
        JobControlStorm(r, run.pid());
        // Stopped a while after the last SIGCONT, or the terminal not raw
        // again, is a broken rule.
        usleep(200'000);
        bool stopped = false;
        for (int look = 0; look < 10 && !stopped; ++look, usleep(10'000))
          stopped = test_support::ProcessState(run.pid()) == 'T';
        termios mode{};
        if (run.Exited(std::chrono::milliseconds(0))) {
          // keys sent before ended the program
        } else if (stopped) {
          kill(run.pid(), SIGCONT);
          fail(t.broken, done + ": stopped after the last SIGCONT");
        } else if (tcgetattr(run.master(), &mode) != 0 || (mode.c_lflag & ICANON)) {
          fail(t.broken, done + ": the terminal not taken again after the last SIGCONT");
        }
        break;
      }
      default:
        done += " keys";
        for (unsigned n = 1 + Pick(r, 20); n; --n) run.Write(TerminalBytes(r));
        break;
    }
    if (!stalled) run.Read();
    peak = std::max(peak, test_support::PeakKb(run.pid()));
    if (Pick(r, 3) == 0 && stalled) {
      done += " reads";
      stalled = false;
      run.ReadUntilQuiet(std::chrono::milliseconds(20), std::chrono::milliseconds(500));
    }
  }
  // Keys may end the program (Esc, Ctrl-C): the runner must have ended as
  // on any other way out.
  const bool by_itself = run.Exited(std::chrono::milliseconds(0));
  static const struct {
    const char* name;
    int signal;  // 0: Ctrl-], -1: the terminal hangs up
    int status;
  } kEndings[] = {{"Ctrl-]", 0, 130},      {"SIGTERM", SIGTERM, 143}, {"SIGINT", SIGINT, 130},
                  {"SIGHUP", SIGHUP, 129}, {"hang-up", -1, 129}};
  const auto& ending = by_itself ? kEndings[0] : kEndings[Pick(r, 5)];
  done += by_itself ? std::string(", ended by itself") : std::string(", ") + ending.name;
  const auto asked = Clock::now();
  if (by_itself) {
  } else if (ending.signal > 0) {
    kill(run.pid(), ending.signal);
  } else if (ending.signal == 0) {
    run.Write("\x1d");
  } else {
    run.HangUp();
  }
  const bool ended = run.Exited(std::chrono::seconds(2));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
  const std::string tail = g_verbose ? "\n" + run.Errors() : "";
  if (!ended) {
    const char state = test_support::ProcessState(run.pid());
    kill(run.pid(), SIGKILL);
    return fail(t.hangs, done + ": did not end within 2 s (state " + state + ")" + tail);
  }
  if (run.Signalled()) return fail(t.crashes, done + ": killed by signal " + std::to_string(run.Status() - 128) + tail);
  ++t.outcomes["terminal: " + std::string(by_itself ? "ended by itself" : ending.name) + ", exit " +
               std::to_string(run.Status())];
  if (took > 500) fail(t.broken, done + ": ended " + std::to_string(took) + " ms after it was told to");
  if (!by_itself && run.Status() != ending.status) fail(t.broken, done + ": status " + std::to_string(run.Status()) + tail);
  if (ending.signal >= 0) {
    run.ReadUntilQuiet(std::chrono::milliseconds(50), std::chrono::seconds(1));
    const std::string& out = run.Output();
    const std::size_t start = out.rfind("\x1b[?1049h");
    if (!run.ModeRestored() || (start != std::string::npos && out.find("\x1b[?1049l", start) == std::string::npos))
      fail(t.broken, done + ": terminal not restored");
  }
  t.peak_kb = std::max(t.peak_kb, peak);
  if (!test_support::kUnderAddressSanitizer && peak > kRunnerPeakBoundKb)
    fail(t.broken, done + ": peak resident size " + std::to_string(peak) + " kB");
}

void RunTerminal(std::uint64_t first, unsigned count, const std::string& runner, Tally& t) {
  const fs::path dir = fs::temp_directory_path() / ("dayleaf-fuzz-term-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (std::uint64_t s = first; s < first + count; ++s) RunTerminalCase(s, runner, dir, t);
  fs::remove_all(dir);
}

// A tally as lines, and back: for a worker process.
std::string Serialise(const Tally& t) {
  std::string s = std::to_string(t.cases) + " " + std::to_string(t.crashes) + " " + std::to_string(t.hangs) + " " +
                  std::to_string(t.broken) + " " + std::to_string(t.peak_kb) + "\n";
  for (const auto& [kind, n] : t.outcomes) s += "o " + std::to_string(n) + " " + kind + "\n";
  for (const std::string& f : t.failures) s += "f " + f + "\n";
  return s;
}

void AddSerialised(const std::string& text, Tally& t) {
  std::size_t at = text.find('\n');
  if (at == std::string::npos) {
    ++t.crashes;
    t.failures.push_back("the worker for long programs ended without its tally");
    return;
  }
  unsigned cases = 0, crashes = 0, hangs = 0, broken = 0;
  long peak = 0;
  std::sscanf(text.c_str(), "%u %u %u %u %ld", &cases, &crashes, &hangs, &broken, &peak);
  t.cases += cases, t.crashes += crashes, t.hangs += hangs, t.broken += broken;
  t.peak_kb = std::max(t.peak_kb, peak);
  for (std::size_t from = at + 1; from < text.size(); from = at + 1) {
    at = text.find('\n', from);
    if (at == std::string::npos) at = text.size();
    const std::string line = text.substr(from, at - from);
    if (line.rfind("o ", 0) == 0) {
      const std::size_t sp = line.find(' ', 2);
      t.outcomes[line.substr(sp + 1)] += static_cast<unsigned>(std::stoul(line.substr(2, sp - 2)));
    } else if (line.rfind("f ", 0) == 0) {
      t.failures.push_back(line.substr(2));
    }
  }
}

void Report(const char* what, const Tally& t) {
  std::printf("%s: %u cases, %u crashes, %u hangs, %u broken rules, peak %ld kB\n", what, t.cases, t.crashes, t.hangs,
              t.broken, t.peak_kb);
  for (const auto& [kind, n] : t.outcomes) std::printf("  %6u  %s\n", n, kind.c_str());
  for (const std::string& f : t.failures) std::printf("  FAILED %s\n", f.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  unsigned programs = 0, runs = 0, terminals = 0, seconds = 0, longs = 0, long_seconds = 3;
  std::uint64_t seed = 1;
  std::string runner = DAYLEAF_RUN_EXE;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "dayleaf-fuzz: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--programs") programs = static_cast<unsigned>(std::stoul(value()));
    else if (a == "--runner") runs = static_cast<unsigned>(std::stoul(value()));
    else if (a == "--terminal") terminals = static_cast<unsigned>(std::stoul(value()));
    else if (a == "--long") longs = static_cast<unsigned>(std::stoul(value()));
    else if (a == "--long-seconds") long_seconds = static_cast<unsigned>(std::stoul(value()));
    else if (a == "--seconds") seconds = static_cast<unsigned>(std::stoul(value()));
    else if (a == "--seed") seed = std::stoull(value());
    else if (a == "--runner-exe") runner = value();
    else if (a == "--verbose") g_verbose = true;
    else if (a == "--show") {
      const fs::path dir = fs::temp_directory_path() / ("dayleaf-fuzz-" + std::to_string(getpid()));
      fs::create_directories(dir);
      RunProgramCase(std::stoull(value()), dir, true);
      fs::remove_all(dir);
      return 0;
    }
    else {
      std::fprintf(stderr, "usage: dayleaf-fuzz [--programs N] [--long N] [--long-seconds S] [--runner N] [--terminal N] [--seconds S] [--seed FIRST] [--verbose] | --show SEED\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  Tally model, term, lasting, misbehaving;
  const auto t0 = Clock::now();
  if (seconds) {
    const auto until = t0 + std::chrono::seconds(seconds);
    // Long programs run beside the rest, in a worker of their own, each
    // for a fifth of the time (5 s to 5 minutes).
    const unsigned each = std::clamp(seconds / 5, 5u, 300u);
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t worker = fork();
    if (worker == 0) {
      close(fds[0]);
      Tally t;
      for (std::uint64_t s = seed; Clock::now() + std::chrono::seconds(each) <= until + std::chrono::seconds(each / 2); ++s)
        RunLong(s, 1, each, t);
      const std::string text = Serialise(t);
      (void)!write(fds[1], text.data(), text.size());
      _exit(0);
    }
    close(fds[1]);
    std::uint64_t s = seed;
    while (Clock::now() < until) {
      RunPrograms(s, 500, model);
      RunRunner(s, 20, runner, term);
      RunTerminal(s, 5, runner, misbehaving);
      s += 500;
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    waitpid(worker, nullptr, 0);
    AddSerialised(text, lasting);
  } else {
    RunPrograms(seed, programs, model);
    RunLong(seed, longs, long_seconds, lasting);
    RunRunner(seed, runs, runner, term);
    RunTerminal(seed, terminals, runner, misbehaving);
  }
  std::printf("dayleaf-fuzz: seeds from %llu, %.1f s\n", static_cast<unsigned long long>(seed),
              std::chrono::duration<double>(Clock::now() - t0).count());
  if (model.cases) Report("programs in the PC model", model);
  if (lasting.cases) Report("long programs in the PC model", lasting);
  if (term.cases) Report("dayleaf-run on a pseudo-terminal", term);
  if (misbehaving.cases) Report("dayleaf-run on a terminal that misbehaves", misbehaving);
  const bool ok = model.crashes + model.hangs + model.broken + term.crashes + term.hangs + term.broken +
                      lasting.crashes + lasting.hangs + lasting.broken + misbehaving.crashes + misbehaving.hangs +
                      misbehaving.broken ==
                  0;
  return ok ? 0 : 1;
}
