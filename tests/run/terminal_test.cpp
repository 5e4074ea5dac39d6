// dayleaf-run end to end: the real runner in a tmux pane.
#include "tmux_run.h"

namespace {

using namespace tmux_run;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes its command tail to standard output, reads one key (the scan code
// after a 00h) and exits with it as the exit code.
const std::vector<std::uint8_t> kEchoKeyCode = {
    0xB4, 0x40, 0xBB, 0x01, 0x00, 0x8A, 0x0E, 0x80, 0x00, 0x30, 0xED, 0xBA, 0x81, 0x00, 0xCD, 0x21,  // write tail
    0xB4, 0x08, 0xCD, 0x21, 0x3C, 0x00, 0x75, 0x04, 0xB4, 0x08, 0xCD, 0x21,                          // read key
    0xB4, 0x4C, 0xCD, 0x21,                                                                          // exit AL
};
// Writes "X", then calls an interrupt the PC model does not serve.
const std::vector<std::uint8_t> kFaultCode = {0xB4, 0x02, 0xB2, 0x58, 0xCD, 0x21, 0xCD, 0x13};


TEST_F(TmuxRun, GuideShowsPagesHelpAndEndsOnEsc) {
  Start(Guide());
  ASSERT_TRUE(Shows(kStatusRow));
  EXPECT_EQ(Display("#{alternate_on}"), "1");
  std::string first = SettledPage();
  EXPECT_NE(first.find("A Guide to dayleaf"), std::string::npos) << first;

  Keys("PgDn");
  ASSERT_TRUE(PageChangesFrom(first));
  std::string second = Page();
  Keys("End");
  ASSERT_TRUE(PageChangesFrom(second));
  std::string last = Page();
  Keys("Home");
  ASSERT_TRUE(PageChangesFrom(last));
  EXPECT_EQ(Page(), first);

  Keys("F1");
  ASSERT_TRUE(Shows("┌─────────────"));
  EXPECT_TRUE(Shows("ESC: Return"));
  Keys("Escape");
  ASSERT_TRUE(WaitFor([](const std::string& s) { return s.find("ESC: Return") == std::string::npos; }))
      << Capture();
  EXPECT_EQ(Page(), first) << "the help box leaves the page as it was";

  Keys("Escape");
  ExpectTerminalRestored("exit=0");
}

TEST_F(TmuxRun, MouseClicksAndWheelMoveThroughTheGuide) {
  Start(Guide());
  ASSERT_TRUE(Shows(kStatusRow));
  std::string first = SettledPage();

  // Wheel down: one row of motion, the view one line further.
  Bytes("\x1b[<65;40;10M");
  ASSERT_TRUE(PageChangesFrom(first));
  std::string scrolled = Page();
  EXPECT_EQ(scrolled.substr(0, scrolled.rfind('\n', scrolled.size() - 2)),
            first.substr(first.find('\n') + 1, scrolled.rfind('\n', scrolled.size() - 2)))
      << "not moved by one line:\n" << scrolled;
  // Wheel up: back.
  Bytes("\x1b[<64;40;10M");
  ASSERT_TRUE(PageChangesFrom(scrolled));
  EXPECT_EQ(Page(), first);

  // Left click: the next page, as PgDn gives.
  Bytes("\x1b[<0;40;10M\x1b[<0;40;10m");
  ASSERT_TRUE(PageChangesFrom(first));
  std::string clicked = Page();
  Keys("Home");
  ASSERT_TRUE(PageChangesFrom(clicked));
  Keys("PgDn");
  ASSERT_TRUE(PageChangesFrom(first));
  EXPECT_EQ(Page(), clicked);

  // Right click ends the viewer.
  Bytes("\x1b[<2;40;10M\x1b[<2;40;10m");
  ExpectTerminalRestored("exit=0");
}

// Keys that draw nothing (an unlisted function key, a character that is no
// command, an abandoned page prompt) leave the next navigation key working
// from the page on screen.
TEST_F(TmuxRun, KeysThatDrawNothingKeepThePlace) {
  std::vector<std::string> lines;
  for (int i = 0; i < 437; ++i) lines.push_back("Line " + std::to_string(i));
  const std::string exe = Pack("NUMS", lines);
  struct Step {
    const char* key;
    const char* shows;  // what the pane shows once the key is taken, if anything
  };
  const struct {
    const char* name;
    int pages;  // PgDn presses to the page the case starts from
    std::vector<Step> steps;
    int top;
  } cases[] = {
      {"F5, Down", 2, {{"F5", nullptr}, {"Down", nullptr}}, 49},
      {"x, x, PgDn", 1, {{"x", nullptr}, {"x", nullptr}, {"NPage", nullptr}}, 48},
      {"x, PgUp", 2, {{"x", nullptr}, {"PPage", nullptr}}, 24},
      {"5, Esc, PgDn", 1, {{"5", " Page:"}, {"Escape", kStatusRow}, {"NPage", nullptr}}, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(exe);
    ASSERT_TRUE(Shows(kStatusRow));
    for (int p = 1; p <= c.pages; ++p) {
      Keys("NPage");
      ASSERT_TRUE(TopRowIs("Line " + std::to_string(24 * p)));
    }
    for (const Step& s : c.steps) {
      Keys(s.key);
      if (s.shows) {
        ASSERT_TRUE(Shows(s.shows));
      }
    }
    EXPECT_TRUE(TopRowIs("Line " + std::to_string(c.top)));
    Keys("Escape");
    ExpectTerminalRestored("exit=0");
    Tmux("kill-server");
    started_ = false;
  }
}

// An Alt combination is the PC's code for it, never an Esc that would end
// the viewer: after these keys the viewer still runs, and the Down behind
// them moves the first page by one line.
TEST_F(TmuxRun, AltCombinationsLeaveTheViewerRunning) {
  Start(Guide());
  ASSERT_TRUE(Shows(kStatusRow));
  std::string first = SettledPage();
  for (const char* alt : {"M-Enter", "M-Space", "M-BSpace", "M-.", "M-/"}) Keys(alt);
  Keys("Down");
  ASSERT_TRUE(PageChangesFrom(first));
  std::string moved = Page();
  EXPECT_EQ(moved.substr(0, moved.rfind('\n', moved.size() - 2)),
            first.substr(first.find('\n') + 1, moved.rfind('\n', moved.size() - 2)))
      << "not moved by one line:\n" << moved;
  EXPECT_TRUE(Shows(kStatusRow));
  Keys("Escape");
  ExpectTerminalRestored("exit=0");
}

TEST_F(TmuxRun, KeysReachTheProgramAsDos) {
  // The program exits with the key it read (the scan code of an extended key).
  const struct {
    const char* send;
    int code;
  } cases[] = {{"F6", 0x40}, {"S-F6", 0x59}, {"M-f", 0x21}, {"M-2", 0x79}, {"Up", 0x48}, {"NPage", 0x51},
               {"BSpace", 0x08}, {"Enter", 0x0D}, {"q", 'q'}, {"Escape", 0x1B}, {"DC", 0x53}, {"IC", 0x52}};
  fs::path exe = WriteProgram("ECHOKEY.EXE", kEchoKeyCode);
  for (const auto& c : cases) {
    Start(Quote(exe.string()) + " /s two words");
    ASSERT_TRUE(Shows(" /s two words")) << "the command tail as COMMAND.COM builds it";
    Keys(c.send);
    ExpectTerminalRestored("exit=" + std::to_string(c.code));
    EXPECT_NE(Capture().find("before-run\n /s two words\n"), std::string::npos)
        << "the last screen is printed:\n" << Capture();
    Tmux("kill-server");
    started_ = false;
  }
}

TEST_F(TmuxRun, EveryWayOutRestoresTheTerminal) {
  const struct {
    const char* name;
    std::function<void(TmuxRun&)> act;
    std::string exit_line;
    std::string screen_text;  // also on the normal screen afterwards
  } cases[] = {
      {"Ctrl-C through DOS", [](TmuxRun& t) { t.Keys("C-c"); }, "exit=130", "^C"},
      {"SIGTERM", [](TmuxRun& t) { kill(t.RunnerPid(), SIGTERM); }, "exit=143", " ESC:Exit"},
      {"SIGHUP", [](TmuxRun& t) { kill(t.RunnerPid(), SIGHUP); }, "exit=129", " ESC:Exit"},
      {"SIGINT", [](TmuxRun& t) { kill(t.RunnerPid(), SIGINT); }, "exit=130", " ESC:Exit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Start(Guide());
    ASSERT_TRUE(Shows(kStatusRow));
    c.act(*this);
    ExpectTerminalRestored(c.exit_line);
    EXPECT_NE(History().find(c.screen_text), std::string::npos) << History();
    Tmux("kill-server");
    started_ = false;
  }
}

TEST_F(TmuxRun, FaultOfTheProgramIsReportedAfterRestoring) {
  fs::path exe = WriteProgram("FAULT.EXE", kFaultCode);
  Start(Quote(exe.string()));
  ExpectTerminalRestored("exit=1");
  std::string screen = History();
  EXPECT_NE(screen.find("vector 13h"), std::string::npos) << screen;
  EXPECT_NE(screen.find("before-run\nX\n"), std::string::npos) << "the last screen printed:\n" << screen;
}

TEST_F(TmuxRun, UsageTextStaysReadableAfterTheEnd) {
  Start(Guide() + " x");
  ExpectTerminalRestored("exit=0");
  std::string screen = Capture();
  EXPECT_NE(screen.find("Syntax:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Unknown Parameter."), std::string::npos) << screen;
}

TEST_F(TmuxRun, StdoutOptionRedirectsTheProgramsOutput) {
  Start("--stdout out.txt " + Guide() + " x");
  ExpectTerminalRestored("exit=0");
  std::ifstream f(dir_ / "out.txt", std::ios::binary);
  std::string written{std::istreambuf_iterator<char>(f), {}};
  EXPECT_NE(written.find("Unknown Parameter."), std::string::npos) << written;
  EXPECT_EQ(Capture().find("Unknown Parameter."), std::string::npos) << "reached the screen:\n" << Capture();
}

// Under /s a line wider than the screen ends with CR LF like any other, so
// the redirected pages keep it a line of its own.
TEST_F(TmuxRun, StdoutOptionKeepsAWideLineALineOfItsOwn) {
  const std::string wide(100, 'w');
  Start("--stdout out.txt " + Pack("WIDE", {wide, "tail"}) + " /s");
  ASSERT_TRUE(Shows(kStatusRow));
  Keys("Escape");
  ExpectTerminalRestored("exit=0");
  std::ifstream f(dir_ / "out.txt", std::ios::binary);
  std::string written{std::istreambuf_iterator<char>(f), {}};
  EXPECT_EQ(written, wide + "\r\ntail\r\n");
}

TEST_F(TmuxRun, PrinterBytesGoToTheFileOrTheLossIsReported) {
  fs::path printout = dir_ / "printer.out";
  {
    std::ofstream(printout) << "earlier\n";
  }
  Start("--printer printer.out " + Guide());
  ASSERT_TRUE(Shows(kStatusRow));
  Keys("M-h");
  ASSERT_TRUE(Shows("Printer ready? <y/n>:"));
  Keys("y");
  std::string written;
  auto has_text = [&] {
    std::ifstream f(printout, std::ios::binary);
    written.assign(std::istreambuf_iterator<char>(f), {});
    return written.find("A Guide to dayleaf") != std::string::npos;
  };
  auto until = std::chrono::steady_clock::now() + 5s;
  while (!has_text() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(written.rfind("earlier\n", 0), 0u) << "appended to, not replaced";
  EXPECT_NE(written.find("A Guide to dayleaf"), std::string::npos) << written;
  Keys("Escape");
  ExpectTerminalRestored("exit=0");
  EXPECT_FALSE(fs::exists(dir_ / "PRN.OUT"));
  Tmux("kill-server");

  Start("--printer no/such/dir/printer.out " + Guide());
  ASSERT_TRUE(Shows(kStatusRow));
  Keys("M-h");
  ASSERT_TRUE(Shows("Printer ready? <y/n>:"));
  Keys("y");
  ASSERT_TRUE(WaitFor([](const std::string& s) { return s.find("Printer ready?") == std::string::npos; }));
  Keys("Escape");
  ExpectTerminalRestored("exit=3");
  EXPECT_NE(History().find("printer output were not written to no/such/dir/printer.out: No such file"),
            std::string::npos)
      << History();
}

TEST_F(TmuxRun, ResizeRedrawsAndASmallTerminalIsRefused) {
  Start(Guide());
  ASSERT_TRUE(Shows(kStatusRow));
  std::string first = SettledPage();
  Tmux("resize-window -x 100 -y 30");
  ASSERT_TRUE(WaitFor([](const std::string& s) { return std::count(s.begin(), s.end(), '\n') == 30; }));
  ASSERT_TRUE(Shows(kStatusRow));
  EXPECT_EQ(Page(), first);
  Tmux("resize-window -x 70 -y 20");
  ASSERT_TRUE(Shows("needs 80x25"));
  Tmux("resize-window -x 80 -y 25");
  ASSERT_TRUE(Shows(kStatusRow));
  EXPECT_TRUE(WaitFor([&](const std::string&) { return Page() == first; })) << Capture();
  EXPECT_EQ(Capture().find("needs 80x25"), std::string::npos) << "the message stays:\n" << Capture();
  Keys("Escape");
  ExpectTerminalRestored("exit=0");
  Tmux("kill-server");

  Start(Guide(), 70, 20);
  ExpectTerminalRestored("exit=2");
  EXPECT_NE(Capture().find("it needs at least 80x25"), std::string::npos) << Capture();
}

TEST_F(TmuxRun, MonochromeAdapterRuns) {
  Start("--mono " + Guide());
  ASSERT_TRUE(Shows(kStatusRow));
  std::string first = SettledPage();
  Keys("PgDn");
  EXPECT_TRUE(PageChangesFrom(first));
  Keys("Escape");
  ExpectTerminalRestored("exit=0");
}

TEST(RunnerCommandLine, NoTerminalOrBadArgumentsExitWithTwo) {
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {Quote(DAYLEAF_GUIDE_EXE) + " < /dev/null", "standard input is not a terminal"},
      {"--bogus x.exe", "unknown option --bogus"},
      {"", "no program given"},
      {"--printer", "--printer needs a value"},
  };
  for (const auto& c : cases) {
    auto [out, status] = Shell(Quote(DAYLEAF_RUN_EXE) + " " + c.args);
    EXPECT_EQ(status, 2) << c.args << ": " << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
  }
  auto [help, status] = Shell(Quote(DAYLEAF_RUN_EXE) + " --help");
  EXPECT_EQ(status, 0);
  for (const char* opt : {"--mono", "--no-mouse", "--printer", "--dir", "--stdout", "PRN.OUT"})
    EXPECT_NE(help.find(opt), std::string::npos) << opt;
}

}  // namespace
