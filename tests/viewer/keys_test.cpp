// Command keys from the keyboard and the mouse: the codes that keys and
// mouse actions become, the order of the poll, and a machine without a
// mouse driver.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace viewer_test {
namespace {

using pc::TraceEvent;

constexpr unsigned kHasMouse = 5;  // in ViewerState

std::uint8_t HasMouse(const Viewer& v) { return v.machine().ProgramByte(ViewerStateOffset() + kHasMouse); }

bool DrewSomething(const pc::Machine& m) {
  for (const TraceEvent& e : m.Trace())
    if (e.kind == TraceEvent::Kind::VideoWrite) return true;
  return false;
}

// The interrupts of the trace as "vector/AX".
std::vector<std::string> Interrupts(const pc::Machine& m) {
  std::vector<std::string> out;
  char buf[16];
  for (const TraceEvent& e : m.Trace())
    if (e.kind == TraceEvent::Kind::Interrupt) {
      std::snprintf(buf, sizeof buf, "%02X/%04X", e.a, e.b);
      out.push_back(buf);
    }
  return out;
}

// A viewer on a 437-line document, paged to the page at 48, with its trace
// cleared and on.
std::unique_ptr<Viewer> AtPage48(pc::MachineConfig cfg = {}) {
  auto v = std::make_unique<Viewer>(NumberedDocument(437), cfg);
  v->Press({pc::keys::PgDn, pc::keys::PgDn});
  EXPECT_EQ(v->TopLine(), 48);
  v->machine().ClearTrace();
  v->machine().EnableTrace(true);
  return v;
}

// Bytes as DOS standard input delivers them: 00h and a second byte is an
// extended key with that byte as its scan code, any other byte an
// ordinary character.
TEST(Keys, BytesFromStandardInputBecomeCommandKeys) {
  struct Case {
    const char* name;
    std::string input;
    unsigned top;
    bool ended;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"00h 51h is PgDn", "\0\x51"s, 24, false},
      {"51h alone is the letter Q", "\x51"s, 0, false},
      {"00h 50h is Down", "\0\x50"s, 1, false},
      {"00h 48h is Up", "\0\x51\0\x51\0\x48"s, 47, false},
      {"48h alone is the letter H", "\0\x51\0\x51\x48"s, 48, false},
      {"00h 4Fh is End", "\0\x4F"s, 413, false},
      {"00h 1Bh quits", "\0\x51\0\x1B"s, 24, true},
      {"1Bh quits", "\x1B"s, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::MachineConfig cfg;
    cfg.stdin_bytes = c.input;
    Viewer v(NumberedDocument(437), cfg);
    EXPECT_EQ(v.TopLine(), c.top);
    EXPECT_EQ(v.Ended(), c.ended);
    if (c.ended) {
      EXPECT_EQ(v.machine().ExitCode(), 0);
    } else {
      EXPECT_TRUE(v.ShowsNumberedPage(c.top, 437));
    }
    EXPECT_NO_STRAY_WRITES(v);
  }
}

// What comes out first when several things arrived between two polls: a
// key before the mouse, the left button before the right, both before the
// motion. Each pair is chosen so that the other order ends elsewhere.
TEST(Keys, PollOrderKeyThenLeftThenRightThenMotion) {
  {
    SCOPED_TRACE("key before motion: Home, then Down");
    auto v = AtPage48();
    v->machine().PushKey(pc::keys::Home);
    v->machine().MouseMove(0, 20);
    v->Run();
    EXPECT_EQ(v->TopLine(), 1);
    EXPECT_TRUE(v->ShowsNumberedPage(1, 437));
    EXPECT_NO_STRAY_WRITES(*v);
  }
  {
    SCOPED_TRACE("left click before right: PgDn drawn, then ESC");
    auto v = AtPage48();
    v->machine().MouseClick(1);
    v->machine().MouseClick(0);
    pc::RunResult r = v->Run();
    EXPECT_EQ(r.end, pc::End::Exited);
    EXPECT_EQ(v->TopLine(), 72);
    EXPECT_NO_STRAY_WRITES(*v);
  }
  {
    SCOPED_TRACE("left click before motion: PgDn, then Up");
    auto v = AtPage48();
    v->machine().MouseMove(0, -20);
    v->machine().MouseClick(0);
    v->Run();
    EXPECT_EQ(v->TopLine(), 71);
    EXPECT_NO_STRAY_WRITES(*v);
  }
  {
    SCOPED_TRACE("right button before motion: ESC at once");
    auto v = AtPage48();
    v->machine().MouseMove(0, 50);
    v->machine().MouseClick(1);
    v->Run();
    EXPECT_TRUE(v->Ended());
    EXPECT_EQ(v->TopLine(), 48);
    EXPECT_NO_STRAY_WRITES(*v);
  }
}

TEST(Keys, LeftButtonHeldGivesUpOnceAndAClickGivesPgDn) {
  auto v = AtPage48();
  pc::Machine& m = v->machine();
  m.MousePress(0);
  v->Run();
  EXPECT_EQ(v->TopLine(), 47);  // still down at the poll: Up
  EXPECT_TRUE(v->ShowsNumberedPage(47, 437));
  // Held on, moved sideways, released: no further code.
  m.ClearTrace();
  m.MouseMove(40, 0);
  v->Run();
  m.MouseRelease(0);
  v->Run();
  EXPECT_FALSE(DrewSomething(m));
  EXPECT_EQ(v->NextLine(), 71);
  // Three clicks between two polls: one PgDn.
  m.MouseClick(0);
  m.MouseClick(0);
  m.MouseClick(0);
  v->Run();
  EXPECT_EQ(v->TopLine(), 71);
  EXPECT_TRUE(v->ShowsNumberedPage(71, 437));
  EXPECT_NO_STRAY_WRITES(*v);
}

TEST(Keys, VerticalMotionBeyondTenMickeys) {
  struct Case {
    int dx, dy;
    unsigned top;  // from 48; 48 and nothing drawn when no code came
  };
  const Case cases[] = {{0, 10, 48},  {0, -10, 48}, {0, 11, 49},   {0, -11, 47},
                        {100, 0, 48}, {-100, 5, 48}, {0, 32767, 49}, {0, -32768, 47}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
    auto v = AtPage48();
    v->machine().MouseMove(c.dx, c.dy);
    v->Run();
    EXPECT_EQ(v->TopLine(), c.top);
    EXPECT_EQ(DrewSomething(v->machine()), c.top != 48);
    EXPECT_FALSE(v->Ended());
    EXPECT_NO_STRAY_WRITES(*v);
  }
  // A slow motion, 10 mickeys between each two polls, never moves.
  auto v = AtPage48();
  for (int i = 0; i < 5; ++i) {
    v->machine().MouseMove(0, 10);
    v->Run();
  }
  EXPECT_EQ(v->TopLine(), 48);
  EXPECT_FALSE(DrewSomething(v->machine()));
}

// With a driver, every poll without a key asks the left button, the right
// button and the motion, in that order; start-up resets the driver and
// drops the motion counted so far.
TEST(Keys, PollWithAMouseDriver) {
  pc::MachineConfig cfg;
  cfg.trace = true;
  Viewer v(NumberedDocument(437), cfg);
  std::vector<std::string> ints = Interrupts(v.machine());
  ASSERT_GE(ints.size(), 2u);
  EXPECT_EQ(ints[0], "33/0000");
  EXPECT_EQ(ints[1], "33/000B");
  EXPECT_EQ(HasMouse(v), 1);
  v.machine().ClearTrace();
  v.machine().MouseMove(3, 3);
  v.Run();
  ints = Interrupts(v.machine());
  ASSERT_GE(ints.size(), 5u);
  for (std::size_t i = 0; i + 1 < ints.size(); i += 4) {
    EXPECT_EQ(ints[i], "21/0B00") << i;
    EXPECT_EQ(ints[i + 1], "33/0005") << i;
    EXPECT_EQ(ints[i + 2], "33/0005") << i;
    EXPECT_EQ(ints[i + 3], "33/000B") << i;
  }
  EXPECT_EQ(ints.size() % 4, 1u);
  EXPECT_EQ(ints.back(), "21/0B00");
  EXPECT_NO_STRAY_WRITES(v);
}

// Without a driver (a handler that answers 0000h, or no handler at all)
// the mouse is never asked again: one status call per poll, and the
// keyboard alone drives the viewer.
TEST(Keys, NoMouseDriverMeansKeysOnly) {
  struct Case {
    const char* name;
    pc::Mouse mouse;
    unsigned resets;
  };
  for (Case c : {Case{"handler answers 0000h", pc::Mouse::Absent, 1}, Case{"null vector", pc::Mouse::NoHandler, 0}}) {
    SCOPED_TRACE(c.name);
    pc::MachineConfig cfg;
    cfg.mouse = c.mouse;
    cfg.trace = true;
    Viewer v(NumberedDocument(437), cfg);
    pc::Machine& m = v.machine();
    EXPECT_EQ(HasMouse(v), 0);
    unsigned int33 = 0;
    for (const std::string& s : Interrupts(m)) int33 += s.rfind("33/", 0) == 0;
    EXPECT_EQ(int33, c.resets);
    EXPECT_TRUE(v.ShowsNumberedPage(0, 437));

    m.ClearTrace();
    m.MouseMove(0, 50);
    m.MouseClick(0);
    m.MouseClick(1);
    v.Run();
    std::vector<std::string> ints = Interrupts(m);
    EXPECT_GE(ints.size(), 2u);
    for (const std::string& s : ints) EXPECT_EQ(s, "21/0B00");
    EXPECT_FALSE(DrewSomething(m));
    EXPECT_FALSE(v.Ended());

    v.Press({pc::keys::PgDn, pc::keys::Down});
    EXPECT_TRUE(v.ShowsNumberedPage(25, 437));
    pc::RunResult r = v.Press({pc::keys::Esc});
    EXPECT_EQ(r.end, pc::End::Exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NO_STRAY_WRITES(v);
  }
}

}  // namespace
}  // namespace viewer_test
