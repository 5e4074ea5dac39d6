// dayleaf-run against hostile programs and signals: whatever the program
// does, the runner can be ended (by any signal, by Ctrl-]), gives the
// terminal back, says what happened in one line, and keeps its memory
// and the host's bytes to itself.
#include <sys/stat.h>

#include "process.h"
#include "sanitizer.h"
#include "tmux_run.h"

namespace {

using namespace tmux_run;
using test_support::PeakKb;
using test_support::ProcessGone;
using test_support::ProcessState;

const std::vector<std::uint8_t> kBusyLoop = {0xEB, 0xFE};  // never calls DOS
const std::vector<std::uint8_t> kSelfModifying = {0xC6, 0x06, 0x05, 0x01, 0x90, 0x90, 0xEB, 0xF8};
const std::vector<std::uint8_t> kPrinterLoop = {0xBB, 0x04, 0x00, 0xB9, 0xFF, 0xFF, 0x31,
                                                0xD2, 0xB4, 0x40, 0xCD, 0x21, 0xEB, 0xF2};
const std::vector<std::uint8_t> kUntranslatable = {0xFF, 0xEA};  // jmp far through a register
// INT 21h function 40h on the printer with DS:DX = FFFF:0011, CX = 10h.
const std::vector<std::uint8_t> kPastTheMegabyte = {0xB8, 0xFF, 0xFF, 0x8E, 0xD8, 0xBA, 0x11, 0x00,
                                                    0xB9, 0x10, 0x00, 0xBB, 0x04, 0x00, 0xB4, 0x40,
                                                    0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21};

class RunnerGuest : public TmuxRun {
 public:
  // Starts the program and waits until the runner has the screen.
  int StartProgram(const std::string& name, const std::vector<std::uint8_t>& code, const std::string& options = "") {
    Start(options + " " + Quote(WriteProgram(name, code).string()));
    EXPECT_TRUE(WaitFor([&](const std::string&) { return Display("#{alternate_on}") == "1"; }));
    return RunnerPid();
  }
  // Milliseconds until the process is gone (give-up at 5 s).
  long MsUntilGone(int pid) {
    auto t0 = std::chrono::steady_clock::now();
    while (!ProcessGone(pid) && std::chrono::steady_clock::now() - t0 < 5s) std::this_thread::sleep_for(2ms);
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  }
  void Restart() {
    Tmux("kill-server");
    started_ = false;
  }
};

TEST_F(RunnerGuest, EveryEndingSignalEndsItWithinHalfASecondWhateverTheProgramDoes) {
  const std::vector<std::uint8_t>* programs[] = {&kBusyLoop, &kSelfModifying, &kPrinterLoop};
  const int signals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGTERM, SIGRTMIN};
  int i = 0;
  for (int sig : signals) {
    const int which = i++ % 3;
    const std::vector<std::uint8_t>& program = *programs[which];
    SCOPED_TRACE("signal " + std::to_string(sig) + ", program " + std::to_string(which));
    const int pid = StartProgram("GUEST.EXE", program, "--printer /dev/null");
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(100ms);  // well into the program
    ASSERT_EQ(kill(pid, sig), 0);
    EXPECT_LT(MsUntilGone(pid), 500);
    ExpectTerminalRestored("exit=" + std::to_string(128 + sig));
    EXPECT_NE(History().find("dayleaf-run: ended by SIG"), std::string::npos) << History();
    Restart();
  }
}

TEST_F(RunnerGuest, SuspendGivesTheTerminalBackAndContinueTakesItAgain) {
  Start(Quote(DAYLEAF_GUIDE_EXE));
  ASSERT_TRUE(Shows(kStatusRow));
  const std::string page = SettledPage();
  const int pid = RunnerPid();
  ASSERT_EQ(kill(pid, SIGTSTP), 0);
  ASSERT_TRUE(WaitFor([&](const std::string&) { return ProcessState(pid) == 'T'; })) << "not stopped";
  EXPECT_EQ(Display("#{alternate_on}"), "0") << "the shell's screen while stopped";
  EXPECT_EQ(Display("#{mouse_any_flag}#{mouse_sgr_flag}"), "00");
  EXPECT_EQ(Display("#{cursor_flag}"), "1");
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ASSERT_TRUE(WaitFor([&](const std::string&) { return Display("#{alternate_on}") == "1"; }));
  ASSERT_TRUE(Shows(kStatusRow));
  EXPECT_TRUE(WaitFor([&](const std::string&) { return Page() == page; })) << "the page is drawn again";
  Keys("PgDn");
  ASSERT_TRUE(PageChangesFrom(page)) << "keys reach the program again";
  Keys("Escape");
  ExpectTerminalRestored("exit=0");
}

TEST_F(RunnerGuest, CtrlRightBracketEndsARunawayProgram) {
  for (const auto* program : {&kBusyLoop, &kSelfModifying}) {
    const int pid = StartProgram("RUNAWAY.EXE", *program);
    Keys("C-c");  // DOS is never called, so Ctrl-C does nothing, as on a PC
    std::this_thread::sleep_for(150ms);
    EXPECT_FALSE(ProcessGone(pid));
    Keys("C-]");
    EXPECT_LT(MsUntilGone(pid), 500);
    ExpectTerminalRestored("exit=130");
    EXPECT_NE(History().find("RUNAWAY.EXE: ended with Ctrl-]"), std::string::npos) << History();
    Restart();
  }
}

TEST_F(RunnerGuest, AFatalSignalRestoresTheTerminalAndNamesItself) {
  const struct {
    int sig;
    bool busy;  // sent while the program runs rather than waits for a key
  } cases[] = {{SIGSEGV, false}, {SIGBUS, true}, {SIGFPE, false}, {SIGILL, true},
               {SIGABRT, false}, {SIGABRT, true}, {SIGTRAP, false}, {SIGSYS, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(SIGABRT == c.sig ? "SIGABRT" : std::to_string(c.sig));
    int pid = 0;
    if (c.busy) {
      pid = StartProgram("BUSY.EXE", kBusyLoop);
    } else {
      Start(Quote(DAYLEAF_GUIDE_EXE));
      ASSERT_TRUE(Shows(kStatusRow));
      pid = RunnerPid();
    }
    ASSERT_EQ(kill(pid, c.sig), 0);
    ExpectTerminalRestored("exit=1");
    EXPECT_NE(History().find("dayleaf-run: crashed: SIG"), std::string::npos) << History();
    Restart();
  }
}

TEST_F(RunnerGuest, AnInstructionTheEmulatorCannotTranslateIsTheProgramsFault) {
  Start(Quote(WriteProgram("FAR.EXE", kUntranslatable).string()));
  ExpectTerminalRestored("exit=1");
  const std::string screen = History();
  EXPECT_NE(screen.find("the program faulted: invalid opcode at 1000:0100"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("tcg"), std::string::npos) << "the emulator's own message reached the screen:\n" << screen;
}

TEST_F(RunnerGuest, MemoryStaysBoundedWhateverTheProgramDoes) {
  for (const auto* program : {&kPrinterLoop, &kSelfModifying}) {
    const int pid = StartProgram("HUNGRY.EXE", *program, "--printer /dev/null");
    std::this_thread::sleep_for(1500ms);
    const long peak = PeakKb(pid);
    EXPECT_GT(peak, 0);
    if (!test_support::kUnderAddressSanitizer) {
      EXPECT_LT(peak, 100 * 1024) << "kB";
    }
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    EXPECT_LT(MsUntilGone(pid), 500);
    ExpectTerminalRestored("exit=143");
    Restart();
  }
}

TEST_F(RunnerGuest, OnlyGuestBytesReachThePrinterFile) {
  Start("--printer printer.out " + Quote(WriteProgram("PAST.EXE", kPastTheMegabyte).string()));
  ExpectTerminalRestored("exit=0");
  std::ifstream f(dir_ / "printer.out", std::ios::binary);
  std::string written{std::istreambuf_iterator<char>(f), {}};
  // FFFF:0011 is address 1 with A20 off: the vector table, whose entries
  // all point at F000:FF53.
  EXPECT_EQ(written, std::string("\xFF\x00\xF0\x53\xFF\x00\xF0\x53\xFF\x00\xF0\x53\xFF\x00\xF0\x53", 16));
}

TEST(RunnerRefuses, WhatCannotBeAProgramOrAnOutputInOneLine) {
  const fs::path dir = fs::temp_directory_path() / ("dlrun_refuse_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path fifo = dir / "PIPE.EXE", out_fifo = dir / "out.fifo", big = dir / "BIG.EXE";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(out_fifo.c_str(), 0600), 0);
  std::ofstream(big, std::ios::binary) << std::string(70000, 'M');
  const fs::path prog = dir / "OK.EXE";
  {
    std::vector<std::uint8_t> exe = MzProgram(kBusyLoop);
    std::ofstream(prog, std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), exe.size());
  }
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"/dev/zero", "/dev/zero: a character device, not a program file"},
      {Quote(fifo.string()), "a FIFO, not a program file"},
      {Quote(dir.string()), "a directory, not a program file"},
      {Quote(big.string()), "larger than a one-segment DOS program"},
      {"--stdout " + Quote(out_fifo.string()) + " " + Quote(prog.string()), "a FIFO that nobody reads"},
      {"--stdout " + Quote(prog.string()) + " " + Quote(prog.string()), "that is the program"},
      {"--printer " + Quote(prog.string()) + " " + Quote(prog.string()), "that is the program"},
  };
  for (const auto& c : cases) {
    auto t0 = std::chrono::steady_clock::now();
    auto [out, status] = Shell("timeout 5 " + Quote(DAYLEAF_RUN_EXE) + " " + c.args);
    EXPECT_EQ(status, 2) << c.args << ": " << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "one line: " << out;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << c.args;
  }
  EXPECT_EQ(fs::file_size(prog), MzProgram(kBusyLoop).size()) << "the program file was not touched";
  fs::remove_all(dir);
}

}  // namespace
