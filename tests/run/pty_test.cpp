// dayleaf-run on a terminal that misbehaves: one that stops reading, one
// that hangs up, job control in any order, a flood of keys. The real
// runner on a pseudo-terminal of its own, this side playing the terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dayleaf/pack.h"
#include "pc/machine.h"
#include "process.h"
#include "pty_runner.h"
#include "sanitizer.h"
#include "temp_dir.h"
#include "virtual_terminal.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::PtyRunner;
using test_support::VirtualTerminal;

// Prints every byte through DOS, for ever: the screen never rests.
const std::vector<std::uint8_t> kDrawing = {0xB4, 0x02, 0xFE, 0xC2, 0xCD, 0x21, 0xEB, 0xFA};
const std::vector<std::uint8_t> kBusyLoop = {0xEB, 0xFE};
// Prints 65,536 characters of 40h-7Fh through DOS, then "DONE", reads a
// key and exits with it as the exit code.
const std::vector<std::uint8_t> kDrawThenWait = {
    0xBB, 0x20, 0x00,                                            // mov bx, 32
    0xB9, 0x00, 0x08,                                            // mov cx, 2048
    0xB4, 0x02, 0x88, 0xCA, 0x80, 0xE2, 0x3F, 0x80, 0xCA, 0x40,  // mov ah, 2; dl = 40h | cl & 3Fh
    0xCD, 0x21, 0xE2, 0xF2,                                      // int 21h; loop
    0x4B, 0x75, 0xEC,                                            // dec bx; jnz
    0xB4, 0x02, 0xB2, 'D', 0xCD, 0x21, 0xB2, 'O', 0xCD, 0x21,    // "DONE"
    0xB2, 'N', 0xCD, 0x21, 0xB2, 'E', 0xCD, 0x21,                //
    0xB4, 0x08, 0xCD, 0x21, 0xB4, 0x4C, 0xCD, 0x21,              // read a key, exit with it
};

// Writes a byte to the printer and to standard output, then changes the
// screen for ever.
const std::vector<std::uint8_t> kLosingOutput = {
    0xB4, 0x40, 0xBB, 0x04, 0x00, 0xB9, 0x01, 0x00,  // mov ah, 40h; mov bx, 4; mov cx, 1
    0xBA, 0x00, 0x01, 0xCD, 0x21,                    // mov dx, 100h; int 21h
    0xB4, 0x40, 0xBB, 0x01, 0x00, 0xCD, 0x21,        // mov ah, 40h; mov bx, 1; int 21h
    0xB8, 0x00, 0xB8, 0x8E, 0xC0,                    // mov ax, B800h; mov es, ax
    0x26, 0xFE, 0x06, 0x00, 0x00, 0xEB, 0xF9,        // inc byte [es:0]; jmp
};

// The sample document's status row.
const char kGuideStatusRow[] = " ESC:Exit   F1:Help   F/R:Find/Repeat   #:Page   Home   End   PgUp  ↑↓  PgDn";

class RunnerOnPty : public ::testing::Test {
 protected:
  std::string Program(const std::string& name, const std::vector<std::uint8_t>& code) {
    const std::string path = (dir_.path() / name).string();
    const pc::Bytes exe = dayleaf::pack::WrapImage(code);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), exe.size());
    return path;
  }
  // A document of numbered lines, "Line 0" on.
  std::string Numbered(int lines) {
    dayleaf::pack::Document doc;
    for (int i = 0; i < lines; ++i) doc.lines.push_back("Line " + std::to_string(i));
    doc.source_name = "NUMS.TXT";
    const std::string path = (dir_.path() / "NUMS.EXE").string();
    const pc::Bytes exe = dayleaf::pack::BuildExecutable(doc);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(exe.data()), exe.size());
    return path;
  }

  // The runner on a new terminal, once it has the terminal raw.
  std::unique_ptr<PtyRunner> Start(const std::string& exe, bool job_control = false, bool errors_apart = false) {
    PtyRunner::Options o;
    o.args = {"--printer", "/dev/null", "--dir", dir_.path().string(), exe};
    o.job_control = job_control;
    o.errors_apart = errors_apart;
    auto r = std::make_unique<PtyRunner>(DAYLEAF_RUN_EXE, o);
    EXPECT_TRUE(r->ok());
    EXPECT_TRUE(r->WaitRaw());
    return r;
  }

  // What the terminal shows now, from everything the runner wrote.
  static std::unique_ptr<VirtualTerminal> Shown(PtyRunner& r) {
    r.Read();
    auto vt = std::make_unique<VirtualTerminal>();
    vt->Write(r.Output());
    return vt;
  }
  static bool RowIs(PtyRunner& r, int row, const std::string& text, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    do {
      if (Shown(r)->Row(row) == text) return true;
      std::this_thread::sleep_for(5ms);
    } while (Clock::now() < until);
    return false;
  }

  // After the runner ended: its terminal mode back, the alternate screen
  // left after it was last entered.
  static void ExpectRestored(PtyRunner& r) {
    r.ReadUntilQuiet(50ms, 1s);
    const std::string& out = r.Output();
    const std::size_t entered = out.rfind("\x1b[?1049h");
    EXPECT_NE(entered, std::string::npos);
    EXPECT_NE(out.find("\x1b[?1049l", entered), std::string::npos) << "the alternate screen was not left";
    EXPECT_TRUE(r.ModeRestored());
  }

  test_support::TempDir dir_;
};

// While the terminal reads nothing, the runner still ends at once on every
// way out, puts the terminal back and says how it ended.
TEST_F(RunnerOnPty, AStalledTerminalHoldsNoWayOut) {
  const struct {
    const char* name;
    std::function<void(PtyRunner&)> end;
    int status;
    const char* line;
  } cases[] = {
      {"SIGTERM", [](PtyRunner& r) { kill(r.pid(), SIGTERM); }, 143, "dayleaf-run: ended by SIGTERM"},
      {"SIGHUP", [](PtyRunner& r) { kill(r.pid(), SIGHUP); }, 129, "dayleaf-run: ended by SIGHUP"},
      {"SIGINT", [](PtyRunner& r) { kill(r.pid(), SIGINT); }, 130, "dayleaf-run: ended by SIGINT"},
      {"SIGQUIT", [](PtyRunner& r) { kill(r.pid(), SIGQUIT); }, 131, "dayleaf-run: ended by SIGQUIT"},
      {"Ctrl-]", [](PtyRunner& r) { r.Write("\x1d"); }, 130, "ended with Ctrl-]"},
  };
  const std::string drawing = Program("DRAW.EXE", kDrawing), waiting = Program("WAIT.EXE", kDrawThenWait);
  int k = 0;
  for (const auto& c : cases) {
    for (const std::string& exe : {drawing, waiting}) {
      // Each program by turns under a job-control shell and leading the
      // terminal's session.
      const bool job_control = (k++ / 2 + (exe == waiting)) % 2 == 1;
      SCOPED_TRACE(std::string(c.name) + ", " + exe + (job_control ? ", under a job-control shell" : ""));
      auto r = Start(exe, job_control);
      ASSERT_TRUE(r->FillOutput());
      std::this_thread::sleep_for(300ms);  // the runner meets the full terminal
      c.end(*r);
      ASSERT_TRUE(r->Exited(500ms)) << "still running half a second after " << c.name;
      EXPECT_EQ(r->Status(), c.status);
      EXPECT_FALSE(r->Signalled());
      ExpectRestored(*r);
      EXPECT_NE(r->Output().find(c.line), std::string::npos) << "the last line never reached the terminal";
    }
  }
}

// Standard error takes nothing either (a pipe nobody reads) and the
// runner has three lines to say (the signal, and the printer and standard
// output bytes lost on a full disk): it still ends within half a second.
TEST_F(RunnerOnPty, AStalledStandardErrorHoldsNoWayOut) {
  const std::string exe = Program("LOST.EXE", kLosingOutput);
  PtyRunner::Options o;
  o.args = {"--printer", "/dev/full", "--stdout", "/dev/full", exe};
  o.errors_apart = true;
  PtyRunner r(DAYLEAF_RUN_EXE, o);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.WaitRaw());
  // The pipe filled through a write end of this side's own, the
  // terminal's output queue too.
  const int errors = open(("/proc/" + std::to_string(r.pid()) + "/fd/2").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(errors, 0);
  const std::string block(4096, 'x');
  while (write(errors, block.data(), block.size()) > 0) {
  }
  close(errors);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(r.FillOutput());
    std::this_thread::sleep_for(100ms);
  }
  kill(r.pid(), SIGTERM);
  ASSERT_TRUE(r.Exited(500ms)) << "still running half a second after SIGTERM";
  EXPECT_EQ(r.Status(), 143);
}

// The terminal reads nothing while the program draws 65,536 characters;
// the runner sleeps, holding one drawing, and once the terminal reads
// again it shows the screen as the program left it.
TEST_F(RunnerOnPty, AStalledTerminalGetsTheNewestScreenOnceItReads) {
  pc::Machine model;
  model.Load(dayleaf::pack::WrapImage(kDrawThenWait));
  ASSERT_EQ(model.Run().end, pc::End::WaitingForInput);
  std::vector<std::string> expected;
  for (int row = 0; row < 25; ++row) {
    std::string text;
    for (int col = 0; col < 80; ++col) pc::AppendUtf8(text, pc::kCp437[model.CharAt(row, col)]);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    expected.push_back(text);
  }
  ASSERT_EQ(expected[model.CursorRow()].substr(model.CursorCol() - 4, 4), "DONE");

  for (bool job_control : {false, true}) {
    SCOPED_TRACE(job_control ? "under a job-control shell" : "leading the session");
    auto r = Start(Program("WAIT.EXE", kDrawThenWait), job_control);
    ASSERT_TRUE(r->FillOutput());
    // The program draws (for longer under the sanitizers), then waits for
    // a key.
    for (const auto until = Clock::now() + 20s; Clock::now() < until;) {
      const long before = test_support::CpuMs(r->pid());
      std::this_thread::sleep_for(300ms);
      if (test_support::CpuMs(r->pid()) - before < 30) break;
    }
    const long cpu = test_support::CpuMs(r->pid());
    std::this_thread::sleep_for(1000ms);
    EXPECT_LT(test_support::CpuMs(r->pid()) - cpu, 100) << "ms of CPU in a second of waiting";
    if (!test_support::kUnderAddressSanitizer) {
      EXPECT_LT(test_support::PeakKb(r->pid()), 100 * 1024);
    }
    r->ReadUntilQuiet(300ms, 10s);
    std::unique_ptr<VirtualTerminal> vt = Shown(*r);
    for (int row = 0; row < 25; ++row) EXPECT_EQ(vt->Row(row), expected[row]) << "row " << row;
    EXPECT_EQ(vt->Cursor().row, model.CursorRow());
    EXPECT_EQ(vt->Cursor().col, model.CursorCol());
    r->Write("A");
    ASSERT_TRUE(r->Exited(1s));
    EXPECT_EQ(r->Status(), 'A');
    ExpectRestored(*r);
  }
}

// Continued again and again while the terminal reads nothing (a tool that
// throttles it with SIGSTOP and SIGCONT, say), the runner still holds one
// screen for the terminal: once it reads, it gets the screen drawn and
// the alternate screen entered but once or twice, not again for every
// SIGCONT.
TEST_F(RunnerOnPty, AStalledTerminalHoldsOneScreenHoweverOftenItIsContinued) {
  auto r = Start(Numbered(437));
  ASSERT_TRUE(RowIs(*r, 0, "Line 0", 2s));
  r->ReadUntilQuiet(100ms, 1s);
  const std::size_t before = r->Output().size();
  // Full also once the terminal has moved along what it took.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(r->FillOutput());
    std::this_thread::sleep_for(100ms);
  }
  for (int i = 0; i < 1000; ++i) {
    kill(r->pid(), SIGCONT);
    std::this_thread::sleep_for(500us);
  }
  std::this_thread::sleep_for(100ms);
  r->ReadUntilQuiet(200ms, 5s);
  const std::string after = r->Output().substr(before);
  int entered = 0;
  for (std::size_t at = 0; (at = after.find("\x1b[?1049h", at)) != std::string::npos; ++at) ++entered;
  EXPECT_LE(entered, 2) << "one the terminal took before it was full, one waiting";
  std::unique_ptr<VirtualTerminal> vt = Shown(*r);
  EXPECT_EQ(vt->Row(0), "Line 0");
  EXPECT_EQ(vt->Row(23), "Line 23");
  r->Write("\x1b");
  ASSERT_TRUE(r->Exited(1s));
  EXPECT_EQ(r->Status(), 0);
}

// A terminal that hangs up (its master side closed) ends the runner as
// SIGHUP would, whatever the program does: busy, drawing or waiting.
TEST_F(RunnerOnPty, AHangUpEndsItAsSIGHUP) {
  for (const std::string& exe : {Program("BUSY.EXE", kBusyLoop), Program("DRAW.EXE", kDrawing),
                                 std::string(DAYLEAF_GUIDE_EXE)}) {
    for (bool job_control : {false, true}) {
      SCOPED_TRACE(exe + (job_control ? " under a job-control shell" : " leading the session"));
      auto r = Start(exe, job_control, true);
      r->ReadUntilQuiet(50ms, 300ms);
      r->HangUp();
      ASSERT_TRUE(r->Exited(500ms)) << "still running half a second after the hang-up";
      EXPECT_EQ(r->Status(), 129);
      EXPECT_FALSE(r->Signalled());
      EXPECT_EQ(r->Errors(), "dayleaf-run: ended by SIGHUP\n");
    }
  }
}

// The screen on a terminal apart from the keyboard's: that one hanging up
// ends the runner as SIGHUP too, also while nothing is drawn (a busy
// program, the viewer waiting for a key).
TEST_F(RunnerOnPty, AHangUpOfTheScreensTerminalEndsItAsSIGHUP) {
  for (const std::string& exe : {Program("BUSY.EXE", kBusyLoop), std::string(DAYLEAF_GUIDE_EXE)}) {
    SCOPED_TRACE(exe);
    winsize ws{25, 80, 0, 0};
    int screen = -1, screen_slave = -1;
    ASSERT_EQ(openpty(&screen, &screen_slave, nullptr, nullptr, &ws), 0);
    PtyRunner::Options o;
    o.args = {"--printer", "/dev/null", exe};
    o.errors_apart = true;
    o.screen = screen_slave;
    PtyRunner r(DAYLEAF_RUN_EXE, o);
    close(screen_slave);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r.WaitRaw());
    std::this_thread::sleep_for(300ms);  // the screen drawn, the viewer waiting
    close(screen);
    ASSERT_TRUE(r.Exited(500ms)) << "still running half a second after the hang-up";
    EXPECT_EQ(r.Status(), 129);
    EXPECT_EQ(r.Errors(), "dayleaf-run: ended by SIGHUP\n");
  }
}

// A terminal the runner may not open by its name (another user's, after
// su) is still its controlling terminal: it runs there as on any other.
TEST_F(RunnerOnPty, ATerminalItMayNotOpenByNameIsStillItsOwn) {
  PtyRunner::Options o;
  o.args = {"--printer", "/dev/null", DAYLEAF_GUIDE_EXE};
  o.closed_terminal = true;
  PtyRunner r(DAYLEAF_RUN_EXE, o);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.WaitRaw()) << r.Output();
  EXPECT_TRUE(RowIs(r, 24, kGuideStatusRow, 2s));
  r.Write("\x1b");
  ASSERT_TRUE(r.Exited(1s));
  EXPECT_EQ(r.Status(), 0);
  ExpectRestored(r);
}

// A runner that cannot have what it needs to start says what is missing
// in one line of its own, with status 2, and leaves the terminal as it
// was: not a byte of drawing, the mode unchanged.
TEST_F(RunnerOnPty, AFailureToStartIsOneLineWithTheTerminalUntouched) {
  const struct {
    const char* name;
    std::vector<std::pair<int, rlim_t>> limits;
    const char* line;
  } cases[] = {
      {"ulimit -n 4", {{RLIMIT_NOFILE, 4}},
       "dayleaf-run: too few file descriptors: it needs 16 free and can open 1 (ulimit -n is 4)"},
      {"ulimit -v 1000000", {{RLIMIT_AS, rlim_t{1000000} * 1024}},
       "dayleaf-run: the CPU emulator needs 1 GB of address space for translated code: Cannot allocate memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sanitizers' shadow memory alone is past any address-space limit.
    if (c.limits[0].first == RLIMIT_AS && test_support::kUnderAddressSanitizer) continue;
    PtyRunner::Options o;
    o.args = {"--printer", "/dev/null", DAYLEAF_GUIDE_EXE};
    o.limits = c.limits;
    PtyRunner r(DAYLEAF_RUN_EXE, o);
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r.Exited(5s));
    EXPECT_EQ(r.Status(), 2);
    r.ReadUntilQuiet(50ms, 1s);
    EXPECT_EQ(r.Output(), std::string(c.line) + "\r\n");
    EXPECT_TRUE(r.ModeRestored());
  }
}

// A text copy that meets the file-size limit (RLIMIT_FSIZE) fails as on a
// full disk: the program gets the failed write and says so, the file keeps
// what went out before, and the runner ends as the program does.
TEST_F(RunnerOnPty, AFileSizeLimitIsAFailedWriteForTheProgram) {
  PtyRunner::Options o;
  o.args = {"--printer", "/dev/null", "--dir", dir_.path().string(), DAYLEAF_GUIDE_EXE};
  o.limits = {{RLIMIT_FSIZE, 1000}};
  o.errors_apart = true;
  PtyRunner r(DAYLEAF_RUN_EXE, o);
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r.WaitRaw());
  ASSERT_TRUE(RowIs(r, 24, kGuideStatusRow, 2s));
  r.Write("\x1b" "f");  // Alt-F
  ASSERT_TRUE(r.ReadUntil([](const std::string& out) { return out.find("Do you wish to continue?") != std::string::npos; }, 2s));
  r.Write("y");
  ASSERT_TRUE(r.Exited(2s));
  EXPECT_EQ(r.Status(), 0);
  EXPECT_EQ(r.Errors(), "");
  ExpectRestored(r);
  // The message follows the question, running on into the next row.
  VirtualTerminal vt;
  vt.Write(r.Output().substr(0, r.Output().rfind("\x1b[?1049l")));
  EXPECT_EQ(vt.Row(10), "     This will \"Clone\" a Text Copy of the file.  Do you wish to continue?DOS Wri");
  EXPECT_EQ(vt.Row(11), "te Error.");
  // The copy is the text with each TAB as eight blanks, up to the limit.
  std::ifstream copy(dir_.path() / "GUIDE.TXT", std::ios::binary);
  std::ifstream text(DAYLEAF_GUIDE_TXT, std::ios::binary);
  std::string expanded;
  for (char ch; text.get(ch);) expanded += ch == '\t' ? std::string(8, ' ') : std::string(1, ch);
  ASSERT_GT(expanded.size(), 1000u);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(copy)), {}), expanded.substr(0, 1000));
}

// Job control in any order: whatever came before, after the last SIGCONT
// the runner runs, has the terminal raw with its screen on it, and takes
// keys.
TEST_F(RunnerOnPty, AfterTheLastContinueItRunsAndShowsTheScreen) {
  auto pairs = [](int stop, int n, std::chrono::microseconds gap) {
    return [=](PtyRunner& r, bool) {
      const pid_t pid = r.pid();
      for (int i = 0; i < n; ++i) {
        kill(pid, stop);
        std::this_thread::sleep_for(gap);
        kill(pid, SIGCONT);
        std::this_thread::sleep_for(gap);
      }
    };
  };
  const struct {
    const char* name;
    std::function<void(PtyRunner&, bool job_control)> storm;
  } storms[] = {
      {"ten SIGTSTP and SIGCONT pairs 2 ms apart", pairs(SIGTSTP, 10, 2ms)},
      {"a hundred pairs 100 us apart", pairs(SIGTSTP, 100, 100us)},
      {"ten SIGSTOP and SIGCONT pairs from outside", pairs(SIGSTOP, 10, 2ms)},
      {"five SIGTSTP, then SIGCONT",
       [](PtyRunner& r, bool) {
         const pid_t pid = r.pid();
         for (int i = 0; i < 5; ++i) kill(pid, SIGTSTP), std::this_thread::sleep_for(1ms);
         std::this_thread::sleep_for(50ms);
         kill(pid, SIGCONT);
       }},
      {"a stop, and a continue once it is stopped",
       [](PtyRunner& r, bool job_control) {
         // Under a job-control shell the kernel stops it; leading the
         // session (where the kernel drops a SIGTSTP's stop) it waits for
         // the SIGCONT all the same. Either way the terminal is given back.
         kill(r.pid(), SIGTSTP);
         auto stopped = [&] {
           return r.ModeRestored() && (!job_control || test_support::ProcessState(r.pid()) == 'T');
         };
         const auto until = Clock::now() + 2s;
         while (!stopped() && Clock::now() < until) std::this_thread::sleep_for(1ms);
         EXPECT_TRUE(stopped()) << "SIGTSTP did not stop it";
         std::this_thread::sleep_for(50ms);
         EXPECT_TRUE(stopped()) << "it went on without a SIGCONT";
         kill(r.pid(), SIGCONT);
       }},
      {"any order, SIGCONT last",
       [](PtyRunner& r, bool) {
         const pid_t pid = r.pid();
         std::mt19937 rng(static_cast<unsigned>(pid));
         const int kinds[] = {SIGTSTP, SIGCONT, SIGSTOP, SIGWINCH};
         for (int i = 0; i < 200; ++i) {
           kill(pid, kinds[rng() % 4]);
           std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
         }
         kill(pid, SIGCONT);
       }},
  };
  const std::string exe = Numbered(437);
  for (bool job_control : {false, true}) {
    for (const auto& s : storms) {
      SCOPED_TRACE(std::string(s.name) + (job_control ? ", under a job-control shell" : ", leading the session"));
      auto r = Start(exe, job_control);
      ASSERT_TRUE(RowIs(*r, 0, "Line 0", 2s));
      s.storm(*r, job_control);
      std::this_thread::sleep_for(300ms);
      for (int look = 0; look < 20; ++look) {
        ASSERT_NE(test_support::ProcessState(r->pid()), 'T') << "stopped after the last SIGCONT";
        std::this_thread::sleep_for(10ms);
      }
      r->ReadUntilQuiet(100ms, 2s);
      const std::string& out = r->Output();
      const std::size_t entered = out.rfind("\x1b[?1049h");
      ASSERT_NE(entered, std::string::npos);
      EXPECT_EQ(out.find("\x1b[?1049l", entered), std::string::npos) << "the terminal is not the runner's";
      termios mode{};
      ASSERT_EQ(tcgetattr(r->master(), &mode), 0);
      EXPECT_FALSE(mode.c_lflag & (ICANON | ECHO)) << "not raw";
      std::unique_ptr<VirtualTerminal> vt = Shown(*r);
      EXPECT_EQ(vt->Row(0), "Line 0");
      EXPECT_EQ(vt->Row(23), "Line 23");
      r->Write("\x1b[6~");  // PgDn
      EXPECT_TRUE(RowIs(*r, 0, "Line 24", 1s)) << "a key after the storm did not act";
      r->Write("\x1b");
      ASSERT_TRUE(r->Exited(1s));
      EXPECT_EQ(r->Status(), 0);
      ExpectRestored(*r);
    }
  }
}

// Wheel steps and pointer rows that come in one read of the terminal each
// reach the viewer as a motion of its own, a line each; a burst of them
// moves it as far as the driver keeps steps for, and no further.
TEST_F(RunnerOnPty, EachWheelStepAndRowCrossedMovesALine) {
  auto r = Start(Numbered(437));
  ASSERT_TRUE(RowIs(*r, 0, "Line 0", 2s));
  auto times = [](int n, const std::string& s) {
    std::string all;
    for (int i = 0; i < n; ++i) all += s;
    return all;
  };
  const struct {
    const char* name;
    std::string bytes;
    const char* top;
  } steps[] = {
      {"three wheel steps down", times(3, "\x1b[<65;40;10M"), "Line 3"},
      {"the pointer four rows down", "\x1b[<35;40;10M\x1b[<35;41;14M", "Line 7"},
      {"two wheel steps up", times(2, "\x1b[<64;40;14M"), "Line 5"},
      {"the pointer three rows up", "\x1b[<35;40;11M", "Line 2"},
      {"a hundred wheel steps down", times(100, "\x1b[<65;40;11M"), "Line 34"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    r->Write(s.bytes);
    EXPECT_TRUE(RowIs(*r, 0, s.top, 1s)) << Shown(*r)->Row(0);
    r->ReadUntilQuiet(100ms, 1s);
    EXPECT_EQ(Shown(*r)->Row(0), s.top) << "moved on";
  }
  r->Write("\x1b");
  ASSERT_TRUE(r->Exited(1s));
  EXPECT_EQ(r->Status(), 0);
}

// A flood of keys (a paste, a stuck key): the PC model holds what a BIOS
// buffer holds and drops the rest, so the screen settles as soon as the
// flood ends, and the next key acts.
TEST_F(RunnerOnPty, AfterAFloodOfKeysTheScreenSettlesAndTheNextKeyActs) {
  auto r = Start(Numbered(437));
  ASSERT_TRUE(RowIs(*r, 0, "Line 0", 2s));
  // Twenty PgDn in one read: the fifteen the buffer holds act.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "\x1b[6~";
  r->Write(twenty);
  EXPECT_TRUE(RowIs(*r, 0, "Line 360", 1s)) << Shown(*r)->Row(0);
  r->ReadUntilQuiet(100ms, 1s);
  EXPECT_EQ(Shown(*r)->Row(0), "Line 360");
  // 20,000 keys, Down and Up by turns, as fast as the terminal takes them.
  std::string flood;
  for (int i = 0; i < 10000; ++i) flood += "\x1b[B\x1b[A";
  for (std::size_t sent = 0; sent < flood.size();) {
    const ssize_t n = write(r->master(), flood.data() + sent, std::min<std::size_t>(flood.size() - sent, 3000));
    if (n > 0) sent += static_cast<std::size_t>(n);
    r->Read();
    if (n <= 0) std::this_thread::sleep_for(1ms);
  }
  const auto flood_end = Clock::now();
  const auto last_change = r->ReadUntilQuiet(500ms, 10s);
  EXPECT_LT(last_change - flood_end, 500ms) << "the screen went on changing after the flood";
  r->Write("\x1b[H");  // Home
  EXPECT_TRUE(RowIs(*r, 0, "Line 0", 500ms));
  r->Write("\x1b[6~");  // PgDn
  EXPECT_TRUE(RowIs(*r, 0, "Line 24", 500ms));
  r->Write("\x1b");
  ASSERT_TRUE(r->Exited(1s));
  EXPECT_EQ(r->Status(), 0);
}

}  // namespace
