// The command step: navigation keys on a 437-line document (19 pages, the
// last from line 432 showing 5 lines), keys that draw nothing, the ways the
// step quits, and pause mode.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "harness.h"
#include "viewer_image_layout.h"

namespace viewer_test {
namespace {

namespace layout = dayleaf::viewer::layout;
using pc::Key;
namespace keys = pc::keys;

constexpr unsigned kLines = 437;
constexpr unsigned kHighlightOn = 25;  // in SearchState

bool DrewSomething(const pc::Machine& m) {
  for (const pc::TraceEvent& e : m.Trace())
    if (e.kind == pc::TraceEvent::Kind::VideoWrite) return true;
  return false;
}

unsigned CountInt10(const pc::Machine& m, unsigned ah) {
  unsigned n = 0;
  for (const pc::TraceEvent& e : m.Trace())
    n += e.kind == pc::TraceEvent::Kind::Interrupt && e.a == 0x10 && (e.b >> 8) == ah;
  return n;
}

std::vector<Key> Times(unsigned n, Key k) { return std::vector<Key>(n, k); }

void PressAll(Viewer& v, const std::vector<Key>& ks) {
  for (Key k : ks) v.machine().PushKey(k);
  v.Run();
}

struct NavCase {
  const char* name;
  std::vector<Key> setup;  // keys that bring the viewer to the page
  unsigned from;           // top line after setup
  Key key;
  unsigned top;  // top line after the key
  bool drawn;    // whether the key drew a page
};

std::vector<NavCase> NavCases() {
  std::vector<Key> to48 = {keys::PgDn, keys::PgDn};
  std::vector<Key> to432 = Times(18, keys::PgDn);
  std::vector<Key> to414 = to432;
  to414.push_back(keys::Down);
  std::vector<Key> to10 = Times(10, keys::Down);
  std::vector<Key> idle48 = {keys::PgDn, keys::PgDn, keys::F(4)};  // next_line kept at 72
  return {
      {"PgDn from the first page", {}, 0, keys::PgDn, 24, true},
      {"PgDn on the last page", to432, 432, keys::PgDn, 432, true},
      {"PgUp from 48", to48, 48, keys::PgUp, 24, true},
      {"PgUp from 24", {keys::PgDn}, 24, keys::PgUp, 0, true},
      {"PgUp from 10", to10, 10, keys::PgUp, 0, true},
      {"PgUp from the short last page", to432, 432, keys::PgUp, 389, true},
      {"Down from 0", {}, 0, keys::Down, 1, true},
      {"Down on the short last page", to432, 432, keys::Down, 414, true},
      {"Down on a page of 23 lines", to414, 414, keys::Down, 414, true},
      {"Up at 0", {}, 0, keys::Up, 0, true},
      {"Up from 48", to48, 48, keys::Up, 47, true},
      {"Home", to48, 48, keys::Home, 0, true},
      {"End", {}, 0, keys::End, 413, true},
      {"End from the last page", to432, 432, keys::End, 413, true},
      {"PgDn after an undrawn key", idle48, 48, keys::PgDn, 72, true},
      {"PgUp after an undrawn key", idle48, 48, keys::PgUp, 24, true},
      {"Down after an undrawn key", idle48, 48, keys::Down, 49, true},
  };
}

TEST(Navigation, KeysOnA437LineDocument) {
  for (const NavCase& c : NavCases()) {
    SCOPED_TRACE(c.name);
    Viewer v(NumberedDocument(kLines));
    PressAll(v, c.setup);
    ASSERT_EQ(v.TopLine(), c.from);
    v.machine().EnableTrace(true);
    v.Press({c.key});
    EXPECT_EQ(v.TopLine(), c.top);
    EXPECT_EQ(v.NextLine(), std::min(c.top + 24, kLines));
    EXPECT_EQ(DrewSomething(v.machine()), c.drawn);
    EXPECT_TRUE(v.ShowsNumberedPage(c.top, kLines));
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(Navigation, EndOnAShortDocumentGoesToTheTop) {
  Viewer v(NumberedDocument(20));
  v.Press({keys::Down});
  EXPECT_EQ(v.TopLine(), 0);  // line_count - 23 is past the end: stays
  v.Press({keys::End});
  EXPECT_EQ(v.TopLine(), 0);
  EXPECT_EQ(v.NextLine(), 20);
  EXPECT_TRUE(v.ShowsNumberedPage(0, 20));
  EXPECT_NO_STRAY_WRITES(v);
}

// The smallest document and the largest one the page count covers: the
// same arithmetic at both ends.
TEST(Navigation, OneLineAndLargestDocuments) {
  struct Step {
    Key key;
    unsigned top;
  };
  struct Case {
    unsigned lines;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {1, {{keys::PgDn, 0}, {keys::Down, 0}, {keys::End, 0}, {keys::PgUp, 0}, {keys::Up, 0}, {keys::Home, 0}}},
      {24, {{keys::PgDn, 0}, {keys::Down, 1}, {keys::Down, 1}, {keys::PgUp, 0}, {keys::End, 0}}},
      {6144,
       {{keys::End, 6120},
        {keys::PgDn, 6120},
        {keys::Down, 6121},
        {keys::Down, 6121},
        {keys::PgUp, 6096},
        {keys::Up, 6095},
        {keys::Home, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::vector<std::string> lines;
    for (unsigned i = 0; i < c.lines; ++i) lines.push_back(std::to_string(i));
    Viewer v(DocumentOf(lines));
    for (const Step& s : c.steps) {
      SCOPED_TRACE(int(s.key.code));
      v.Press({s.key});
      EXPECT_EQ(v.TopLine(), s.top);
      EXPECT_EQ(v.NextLine(), std::min(s.top + 24, c.lines));
      EXPECT_EQ(v.RowText(0), std::to_string(s.top));
      unsigned last = std::min(s.top + 24, c.lines) - 1;
      EXPECT_EQ(v.RowText(static_cast<int>(last - s.top)), std::to_string(last));
    }
    EXPECT_NO_STRAY_WRITES(v);
  }
}

// Extended keys the step does not list draw nothing and leave next_line at
// the line after the page on screen.
TEST(Navigation, UnlistedExtendedKeysDrawNothing) {
  const Key unlisted[] = {keys::F(4),  keys::F(5), keys::F(6), keys::F(9), keys::F(10),   keys::Left,
                          keys::Right, keys::Ins,  keys::Del,  keys::Alt('Q'), keys::Alt2, keys::ShiftF6};
  Viewer v(NumberedDocument(kLines));
  v.Press({keys::PgDn, keys::PgDn});
  for (Key k : unlisted) {
    SCOPED_TRACE(int(k.code));
    v.machine().ClearTrace();
    v.machine().EnableTrace(true);
    v.Press({k});
    EXPECT_FALSE(DrewSomething(v.machine()));
    EXPECT_EQ(v.NextLine(), 72);
    EXPECT_EQ(v.TopLine(), 48);
    EXPECT_FALSE(v.Ended());
  }
  EXPECT_TRUE(v.ShowsNumberedPage(48, kLines));
  EXPECT_NO_STRAY_WRITES(v);
}

// Whatever draws nothing (an unlisted extended key, a character that is no
// command, an abandoned page prompt, an empty find) leaves the navigation
// where the page on screen has it, however many such steps come before the
// navigation key; on the short last page PgDn still stays and Down still
// shows the last 24 lines.
TEST(Navigation, StepsThatDrawNothingKeepThePlace) {
  struct Case {
    const char* name;
    unsigned from;  // top line before the keys
    std::vector<Key> keys;
    unsigned top;  // top line after them
  };
  const Key x = keys::Char('x');
  const Case cases[] = {
      {"F5, Down", 48, {keys::F(5), keys::Down}, 49},
      {"x, x, PgDn", 24, {x, x, keys::PgDn}, 48},
      {"x, PgUp", 48, {x, keys::PgUp}, 24},
      {"page prompt abandoned, PgDn", 24, {keys::Char('5'), keys::Esc, keys::PgDn}, 48},
      {"empty find twice, PgUp", 48, {keys::Char('f'), keys::Enter, keys::F(7), keys::Esc, keys::PgUp}, 24},
      {"x, F6, 9 abandoned, Down", 24, {x, keys::F(6), keys::Char('9'), keys::Esc, keys::Down}, 25},
      {"x on the short last page, PgDn", 432, {x, keys::PgDn}, 432},
      {"F9 on the short last page, Down", 432, {keys::F(9), keys::Down}, 414},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v(NumberedDocument(kLines));
    PressAll(v, Times(c.from / 24, keys::PgDn));
    ASSERT_EQ(v.TopLine(), c.from);
    PressAll(v, c.keys);
    EXPECT_FALSE(v.Ended());
    EXPECT_EQ(v.TopLine(), c.top);
    EXPECT_TRUE(v.ShowsNumberedPage(c.top, kLines));
    EXPECT_NO_STRAY_WRITES(v);
  }
}

// A hit painted on the page stays painted after a key that draws nothing,
// although its mark is cleared; the next page draw removes it.
TEST(Navigation, UndrawnKeyClearsTheMarkButLeavesTheHighlight) {
  Viewer v(NumberedDocument(kLines));
  v.Type("f");
  v.Type("line 50\r");
  ASSERT_EQ(v.TopLine(), 48);
  std::uint8_t hit = v.machine().AttrAt(2, 0);
  EXPECT_NE(hit, 0x1F);
  EXPECT_EQ(v.machine().ProgramByte(layout::search_state + kHighlightOn), 1);
  v.Press({keys::F(5)});
  EXPECT_EQ(v.machine().ProgramByte(layout::search_state + kHighlightOn), 0);
  EXPECT_EQ(v.machine().AttrAt(2, 0), hit);
  v.Press({keys::PgDn, keys::PgUp});  // the page at 48 again, drawn afresh
  EXPECT_EQ(v.TopLine(), 48);
  EXPECT_EQ(v.machine().AttrAt(2, 0), 0x1F);
  EXPECT_NO_STRAY_WRITES(v);
}

// ---- Pause mode ----

std::string PauseStatusText() {
  return " Press Any Key to Continue" + std::string(41, ' ') + "ESC to Quit ";
}

pc::MachineConfig PauseMode() {
  pc::MachineConfig c;
  c.args = "/p";
  return c;
}

TEST(Navigation, PauseModePagesToTheEndAndEndsThroughTheWipe) {
  Viewer v(NumberedDocument(kLines), PauseMode());
  pc::Machine& m = v.machine();
  EXPECT_TRUE(v.ShowsNumberedPage(0, kLines));
  EXPECT_EQ(v.Row(24, 0, 79), PauseStatusText());
  // Every key and mouse action but ESC and the right button is "next
  // page", whatever it would do outside pause mode.
  const std::vector<std::function<void()>> actions = {
      [&] { m.PushKey(keys::PgUp); },       [&] { m.PushKey(keys::Home); },
      [&] { m.PushKey(keys::Char('7')); },  [&] { m.PushKey(keys::F(1)); },
      [&] { m.MouseMove(0, -20); },         [&] { m.MouseClick(0); },
      [&] { m.PushKey(keys::Char('f')); },  [&] { m.MouseMove(0, 20); },
      [&] { m.PushKey(keys::Up); },         [&] { m.PushKey(keys::AltF); },
  };
  for (unsigned page = 1; page < 19; ++page) {
    SCOPED_TRACE(page);
    actions[page % actions.size()]();
    v.Run();
    ASSERT_EQ(v.TopLine(), page * 24);
    EXPECT_TRUE(v.ShowsNumberedPage(page * 24, kLines));
    EXPECT_EQ(v.Row(24, 0, 79), PauseStatusText());
  }
  EXPECT_EQ(v.NextLine(), kLines);
  EXPECT_EQ(m.CursorRow(), 0);
  EXPECT_EQ(m.CursorCol(), 0);
  // The key after the last page: the wipe alone, with no BIOS clear and
  // no status row; the cursor stays where the page left it.
  m.EnableTrace(true);
  pc::RunResult r = v.Press({keys::Char('x')});
  EXPECT_EQ(r.end, pc::End::Exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(CountInt10(m, 0x06), 0u);
  EXPECT_EQ(CountInt10(m, 0x09), 0u);
  EXPECT_EQ(m.CursorRow(), 0);
  EXPECT_EQ(m.CursorCol(), 0);
  EXPECT_EQ(m.CursorShape(), 0x0607);
  EXPECT_EQ(m.BorderColour(), 0);
  for (int row = 0; row < 25; ++row) {
    EXPECT_EQ(v.Row(row), std::string(80, ' ')) << row;
    for (int c = 0; c < 80; ++c) ASSERT_EQ(m.AttrAt(row, c), 0x07);
  }
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(Navigation, PauseModeQuitsOnEscAndTheRightButtonOnAnyPage) {
  struct Case {
    const char* name;
    bool mouse;
    Key key;
  };
  for (Case c : {Case{"ESC key", false, keys::Esc}, Case{"scan code 1Bh", false, keys::Extended(0x1B)},
                 Case{"right button", true, {}}}) {
    SCOPED_TRACE(c.name);
    Viewer v(NumberedDocument(kLines), PauseMode());
    pc::Machine& m = v.machine();
    v.Press({keys::PgDn, keys::PgDn});
    ASSERT_EQ(v.TopLine(), 48);
    m.EnableTrace(true);
    pc::RunResult r;
    if (c.mouse) {
      m.MouseClick(1);
      r = v.Run();
    } else {
      r = v.Press({c.key});
    }
    EXPECT_EQ(r.end, pc::End::Exited);
    EXPECT_EQ(r.exit_code, 0);
    // The ordinary quit path: BIOS clear, status row, wipe.
    EXPECT_EQ(CountInt10(m, 0x06), 1u);
    EXPECT_EQ(CountInt10(m, 0x09), 79u);
    EXPECT_EQ(m.CursorRow(), 24);
    EXPECT_EQ(m.CursorCol(), 34);
    EXPECT_EQ(v.Row(24), std::string(80, ' '));
    EXPECT_EQ(m.AttrAt(24, 0), 0x07);
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(Navigation, EscQuitsOnEveryKindOfPage) {
  struct Case {
    const char* name;
    std::vector<Key> setup;
  };
  for (const Case& c : {Case{"first page", {}}, Case{"last page", Times(18, keys::PgDn)},
                        Case{"after an undrawn key", {keys::PgDn, keys::F(9)}}}) {
    SCOPED_TRACE(c.name);
    Viewer v(NumberedDocument(kLines));
    PressAll(v, c.setup);
    pc::RunResult r = v.Press({keys::Esc});
    EXPECT_EQ(r.end, pc::End::Exited);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(v.machine().CursorRow(), 24);
    EXPECT_EQ(v.machine().CursorCol(), 34);
    EXPECT_NO_STRAY_WRITES(v);
  }
}

}  // namespace
}  // namespace viewer_test
