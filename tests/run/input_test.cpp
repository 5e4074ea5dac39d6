// Terminal byte sequences through the real libtermkey decoder into DOS keys
// and mouse driver counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_events.h"
#include "run/input.h"

namespace {

using run::InputDecoder;
using run::InputEvent;
namespace keys = pc::keys;
using test_support::Describe;
using test_support::Keys;

// Feeds bytes, then takes a sequence still waiting as the timeout would.
std::vector<InputEvent> DecodeAll(InputDecoder& d, const std::string& bytes) {
  std::vector<InputEvent> out;
  d.Feed(bytes);
  if (d.Decode(out)) d.Flush(out);
  return out;
}

struct KeyCase {
  const char* term;
  const char* name;
  std::string bytes;
  std::vector<pc::Key> expected;
};

const std::vector<KeyCase>& KeyCases() {
  using keys::Char;
  using keys::Extended;
  static const std::vector<KeyCase> cases = {
      // Ordinary characters, C0 keys and Ctrl-C as DOS's 03h.
      {"xterm", "letter", "a", {Char('a')}},
      {"xterm", "capital", "Q", {Char('Q')}},
      {"xterm", "digit", "7", {Char('7')}},
      {"xterm", "space", " ", {Char(' ')}},
      {"xterm", "enter", "\r", {keys::Enter}},
      {"xterm", "tab", "\t", {keys::Tab}},
      {"xterm", "backspace DEL", "\x7f", {keys::Backspace}},
      {"xterm", "backspace BS", "\x08", {keys::Backspace}},
      {"xterm", "ctrl-c", "\x03", {keys::CtrlC}},
      {"xterm", "ctrl-a", "\x01", {Char(0x01)}},
      {"xterm", "shift-tab", "\x1b[Z", {Extended(0x0F)}},
      {"xterm", "e acute as CP437", "\xc3\xa9", {Char(0x82)}},
      {"xterm", "pound as CP437", "\xc2\xa3", {Char(0x9C)}},
      {"xterm", "no CP437 glyph", "\xe2\x82\xac", {}},
      // Function keys.
      {"xterm", "F1", "\x1bOP", {keys::F(1)}},
      {"xterm", "F4", "\x1bOS", {keys::F(4)}},
      {"xterm", "F5", "\x1b[15~", {keys::F(5)}},
      {"xterm", "F6", "\x1b[17~", {keys::F(6)}},
      {"xterm", "F10", "\x1b[21~", {keys::F(10)}},
      {"xterm", "shift-F6", "\x1b[17;2~", {keys::ShiftF6}},
      {"screen", "shift-F6 in tmux", "\x1b[17;2~", {keys::ShiftF6}},
      {"linux", "shift-F6 on the console", "\x1b[29~", {keys::ShiftF6}},
      {"linux", "F1 on the console", "\x1b[[A", {keys::F(1)}},
      {"xterm", "ctrl-F1", "\x1b[1;5P", {Extended(0x5E)}},
      {"xterm", "alt-F10", "\x1b[21;3~", {Extended(0x71)}},
      {"xterm", "shift-F1", "\x1b[1;2P", {Extended(0x54)}},
      {"screen", "ctrl-F5 in tmux", "\x1b[15;5~", {Extended(0x62)}},
      {"xterm", "F11 has no DOS code here", "\x1b[23~", {}},
      // Cursor and editing keys, in normal and application mode.
      {"xterm", "up", "\x1b[A", {keys::Up}},
      {"xterm", "up app", "\x1bOA", {keys::Up}},
      {"xterm", "down", "\x1b[B", {keys::Down}},
      {"xterm", "right", "\x1b[C", {keys::Right}},
      {"xterm", "left", "\x1b[D", {keys::Left}},
      {"xterm", "pgup", "\x1b[5~", {keys::PgUp}},
      {"xterm", "pgdn", "\x1b[6~", {keys::PgDn}},
      {"xterm", "home", "\x1b[H", {keys::Home}},
      {"xterm", "home app", "\x1bOH", {keys::Home}},
      {"xterm", "end", "\x1b[F", {keys::End}},
      {"screen", "home vt220", "\x1b[1~", {keys::Home}},
      {"screen", "end vt220", "\x1b[4~", {keys::End}},
      {"xterm", "insert", "\x1b[2~", {keys::Ins}},
      {"xterm", "delete", "\x1b[3~", {keys::Del}},
      {"xterm", "shift-down", "\x1b[1;2B", {keys::Down}},
      {"xterm", "ctrl-left", "\x1b[1;5D", {Extended(0x73)}},
      {"xterm", "ctrl-pgdn", "\x1b[6;5~", {Extended(0x76)}},
      {"xterm", "keypad enter", "\x1bOM", {keys::Enter}},
      // Alt with letters and digits, as Esc-prefixed characters.
      {"xterm", "alt-q", "\x1bq", {Extended(0x10)}},
      {"xterm", "alt-p", "\x1bp", {Extended(0x19)}},
      {"xterm", "alt-a", "\x1b" "a", {Extended(0x1E)}},
      {"xterm", "alt-f", "\x1b" "f", {keys::AltF}},
      {"xterm", "alt-h", "\x1bh", {keys::AltH}},
      {"xterm", "alt-H shifted", "\x1bH", {keys::AltH}},
      {"xterm", "alt-l", "\x1bl", {Extended(0x26)}},
      {"xterm", "alt-z", "\x1bz", {Extended(0x2C)}},
      {"xterm", "alt-m", "\x1bm", {Extended(0x32)}},
      {"xterm", "alt-1", "\x1b" "1", {Extended(0x78)}},
      {"xterm", "alt-2", "\x1b" "2", {keys::Alt2}},
      {"xterm", "alt-9", "\x1b" "9", {Extended(0x80)}},
      {"xterm", "alt-0", "\x1b" "0", {Extended(0x81)}},
      // Esc alone, taken when the wait for more bytes ends.
      {"xterm", "lone esc", "\x1b", {keys::Esc}},
      {"screen", "lone esc in tmux", "\x1b", {keys::Esc}},
      // Several keys in one read.
      {"xterm", "keys in a row", "ab\x1b[6~\r", {Char('a'), Char('b'), keys::PgDn, keys::Enter}},
  };
  return cases;
}

TEST(DosKeyTable, TerminalSequencesGiveDosKeys) {
  for (const KeyCase& c : KeyCases()) {
    InputDecoder d(c.term);
    std::vector<InputEvent> expected;
    for (pc::Key k : c.expected) expected.push_back(InputEvent::OfKey(k));
    EXPECT_EQ(DecodeAll(d, c.bytes), expected)
        << c.name << " (" << c.term << "): got " << Describe(DecodeAll(d, c.bytes)) << ", want "
        << Describe(expected);
  }
}

// Every other Alt combination gives the enhanced keyboard's code for it, or
// nothing where it has none: never the Esc the terminal sends before the key.
TEST(DosKeyTable, AltCombinationsGiveTheEnhancedKeyboardsCodes) {
  using keys::Char;
  using keys::Extended;
  const KeyCase cases[] = {
      {"xterm", "alt-enter", "\x1b\r", {Extended(0x1C)}},
      {"xterm", "alt-space", "\x1b ", {Char(' ')}},
      {"xterm", "alt-backspace DEL", "\x1b\x7f", {Extended(0x0E)}},
      // A terminal whose Backspace sends BS sends Alt-Backspace as Ctrl-Alt-H.
      {"xterm", "alt-backspace as BS: no code", "\x1b\x08", {}},
      {"xterm", "alt-tab", "\x1b\t", {Extended(0xA5)}},
      {"xterm", "alt-esc", "\x1b\x1b", {Extended(0x01)}},
      {"xterm", "alt-.", "\x1b.", {Extended(0x34)}},
      {"xterm", "alt-/", "\x1b/", {Extended(0x35)}},
      {"xterm", "alt-,", "\x1b,", {Extended(0x33)}},
      {"xterm", "alt-;", "\x1b;", {Extended(0x27)}},
      {"xterm", "alt-'", "\x1b'", {Extended(0x28)}},
      {"xterm", "alt-`", "\x1b`", {Extended(0x29)}},
      {"xterm", "alt-backslash", "\x1b\\", {Extended(0x2B)}},
      {"xterm", "alt-]", "\x1b]", {Extended(0x1B)}},
      {"xterm", "alt--", "\x1b-", {Extended(0x82)}},
      {"xterm", "alt-=", "\x1b=", {Extended(0x83)}},
      {"xterm", "alt-> is alt-.", "\x1b>", {Extended(0x34)}},
      {"xterm", "alt-? is alt-/", "\x1b?", {Extended(0x35)}},
      {"xterm", "alt-! is alt-1", "\x1b!", {Extended(0x78)}},
      {"xterm", "alt-{ is alt-[", "\x1b{", {Extended(0x1A)}},
      {"xterm", "alt-| is alt-backslash", "\x1b|", {Extended(0x2B)}},
      {"xterm", "alt-e acute: no code", "\x1b\xc3\xa9", {}},
      {"xterm", "ctrl-alt-a: no code", "\x1b\x01", {}},
      {"xterm", "alt-up", "\x1b[1;3A", {Extended(0x98)}},
      {"xterm", "alt-shift-down", "\x1b[1;4B", {Extended(0xA0)}},
      {"xterm", "alt-left", "\x1b[1;3D", {Extended(0x9B)}},
      {"xterm", "alt-right", "\x1b[1;3C", {Extended(0x9D)}},
      {"xterm", "alt-pgup", "\x1b[5;3~", {Extended(0x99)}},
      {"xterm", "alt-pgdn", "\x1b[6;3~", {Extended(0xA1)}},
      {"xterm", "alt-home", "\x1b[1;3H", {Extended(0x97)}},
      {"xterm", "alt-end", "\x1b[1;3F", {Extended(0x9F)}},
      {"xterm", "alt-insert", "\x1b[2;3~", {Extended(0xA2)}},
      {"xterm", "alt-delete", "\x1b[3;3~", {Extended(0xA3)}},
      {"xterm", "ctrl-alt-up: no code", "\x1b[1;7A", {}},
      {"xterm", "esc-prefixed up", "\x1b\x1b[A", {Extended(0x98)}},
      {"xterm", "alt-F1", "\x1b[1;3P", {Extended(0x68)}},
      {"xterm", "alt-shift-F1", "\x1b[1;4P", {Extended(0x68)}},
      {"xterm", "alt-shift-F10", "\x1b[21;4~", {Extended(0x71)}},
      {"xterm", "alt-F11", "\x1b[23;3~", {Extended(0x8B)}},
      {"xterm", "alt-F12", "\x1b[24;3~", {Extended(0x8C)}},
      {"xterm", "ctrl-alt-F1: no code", "\x1b[1;7P", {}},
      {"screen", "alt-enter in tmux", "\x1b\r", {Extended(0x1C)}},
      {"screen", "alt-space in tmux", "\x1b ", {Char(' ')}},
      {"linux", "alt-backspace on the console", "\x1b\x7f", {Extended(0x0E)}},
  };
  for (const KeyCase& c : cases) {
    InputDecoder d(c.term);
    std::vector<InputEvent> expected;
    for (pc::Key k : c.expected) expected.push_back(InputEvent::OfKey(k));
    std::vector<InputEvent> got = DecodeAll(d, c.bytes);
    EXPECT_EQ(got, expected) << c.name << " (" << c.term << "): got " << Describe(got) << ", want "
                             << Describe(expected);
  }
}

TEST(DosKeyTable, AllAltLettersFollowThePcKeyboardRows) {
  // The rows of the keyboard, with the scan code of each row's first key.
  const struct { const char* letters; std::uint8_t first; } rows[] = {
      {"qwertyuiop", 0x10}, {"asdfghjkl", 0x1E}, {"zxcvbnm", 0x2C}};
  InputDecoder d("xterm");
  for (const auto& row : rows)
    for (int i = 0; row.letters[i]; ++i) {
      std::string bytes = std::string("\x1b") + row.letters[i];
      EXPECT_EQ(DecodeAll(d, bytes), Keys({keys::Extended(static_cast<std::uint8_t>(row.first + i))}))
          << "Alt-" << row.letters[i];
      EXPECT_EQ(DecodeAll(d, bytes), Keys({keys::Alt(row.letters[i])})) << "Alt-" << row.letters[i];
    }
}

TEST(DosKeyTable, FunctionKeysOneToTen) {
  const char* seqs[] = {"\x1bOP", "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[15~",
                        "\x1b[17~", "\x1b[18~", "\x1b[19~", "\x1b[20~", "\x1b[21~"};
  InputDecoder d("xterm");
  for (int n = 1; n <= 10; ++n)
    EXPECT_EQ(DecodeAll(d, seqs[n - 1]), Keys({keys::Extended(static_cast<std::uint8_t>(0x3A + n))})) << "F" << n;
}

TEST(EscTimeout, LoneEscWaitsForTheTimeoutThenCounts) {
  InputDecoder d("xterm");
  EXPECT_EQ(d.WaitMs(), 25);
  std::vector<InputEvent> out;
  d.Feed("\x1b");
  EXPECT_TRUE(d.Decode(out)) << "a lone Esc may start a sequence";
  EXPECT_TRUE(out.empty());
  d.Flush(out);
  EXPECT_EQ(out, Keys({keys::Esc}));
}

TEST(EscTimeout, SequenceSplitAcrossReadsIsOneKey) {
  InputDecoder d("xterm");
  std::vector<InputEvent> out;
  d.Feed("\x1b[");
  EXPECT_TRUE(d.Decode(out));
  d.Feed("6~");
  EXPECT_FALSE(d.Decode(out));
  EXPECT_EQ(out, Keys({keys::PgDn}));
}

// SGR reports: ESC [ < button ; column ; row M (press, motion) or m (release).
std::string Sgr(int button, int col, int row, bool release = false) {
  return "\x1b[<" + std::to_string(button) + ";" + std::to_string(col) + ";" + std::to_string(row) +
         (release ? "m" : "M");
}

struct MouseCase {
  const char* name;
  std::string bytes;
  std::vector<InputEvent> expected;
};

TEST(MouseReports, SgrReportsGiveDriverCounts) {
  using E = InputEvent;
  const MouseCase cases[] = {
      {"left click", Sgr(0, 10, 5) + Sgr(0, 10, 5, true), {E::Press(0), E::Release(0)}},
      {"right click", Sgr(2, 10, 5) + Sgr(2, 10, 5, true), {E::Press(1), E::Release(1)}},
      {"middle click", Sgr(1, 10, 5) + Sgr(1, 10, 5, true), {E::Press(2), E::Release(2)}},
      // Each row crossed is a motion of its own, the columns go with the first.
      {"motion down two rows", Sgr(35, 10, 5) + Sgr(35, 10, 7), {E::Move(0, 16), E::Move(0, 16)}},
      {"motion up one row", Sgr(35, 10, 5) + Sgr(35, 10, 4), {E::Move(0, -16)}},
      {"motion right three columns", Sgr(35, 10, 5) + Sgr(35, 13, 5), {E::Move(24, 0)}},
      {"drag with left held", Sgr(0, 10, 5) + Sgr(32, 10, 6) + Sgr(32, 10, 8) + Sgr(0, 10, 8, true),
       {E::Press(0), E::Move(0, 16), E::Move(0, 16), E::Move(0, 16), E::Release(0)}},
      {"press after motion elsewhere", Sgr(35, 1, 1) + Sgr(0, 2, 3), {E::Move(8, 16), E::Move(0, 16), E::Press(0)}},
      {"up and left three rows", Sgr(35, 10, 5) + Sgr(35, 8, 2),
       {E::Move(-16, -16), E::Move(0, -16), E::Move(0, -16)}},
      {"wheel up", Sgr(64, 10, 5), {E::Move(0, -16)}},
      {"wheel down twice", Sgr(65, 10, 5) + Sgr(65, 10, 5), {E::Move(0, 16), E::Move(0, 16)}},
      {"release of a button not down", Sgr(0, 10, 5, true), {}},
      {"a second press while held", Sgr(0, 10, 5) + Sgr(0, 10, 5), {E::Press(0)}},
      {"keys around a report", "x" + Sgr(0, 1, 1) + "y",
       {E::OfKey(keys::Char('x')), E::Press(0), E::OfKey(keys::Char('y'))}},
      // The older encoding: ESC [ M, then button, column, row as bytes + 32.
      {"x10 left press and release", std::string("\x1b[M") + char(32 + 0) + char(32 + 10) + char(32 + 5) +
                                        "\x1b[M" + char(32 + 3) + char(32 + 10) + char(32 + 5),
       {E::Press(0), E::Release(0)}},
  };
  for (const char* term : {"xterm", "screen", "xterm-256color"}) {
    for (const MouseCase& c : cases) {
      InputDecoder d(term);
      std::vector<InputEvent> got = DecodeAll(d, c.bytes);
      EXPECT_EQ(got, c.expected) << c.name << " (" << term << "): got " << Describe(got) << ", want "
                                 << Describe(c.expected);
    }
  }
}

// A jump over more rows than the driver keeps steps for gives that many,
// the last with the rest of the motion.
TEST(MouseReports, AJumpOverManyRowsIsBounded) {
  using E = InputEvent;
  for (const auto& [from, to] : {std::pair{1, 100}, std::pair{100, 1}, std::pair{1, 900}}) {
    SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
    InputDecoder d("xterm");
    std::vector<InputEvent> got = DecodeAll(d, Sgr(35, 5, from) + Sgr(35, 200, to));
    ASSERT_EQ(got.size(), pc::kMouseSteps);
    const int sign = to > from ? 1 : -1;
    EXPECT_EQ(got.front(), E::Move(195 * 8, sign * 16));
    for (std::size_t i = 1; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], E::Move(0, sign * 16)) << i;
    EXPECT_EQ(got.back(), E::Move(0, sign * ((to - from) * sign - 31) * 16));
  }
}

TEST(MouseReports, FirstReportSetsThePositionWithoutMotion) {
  run::MouseTracker t;
  std::vector<InputEvent> out;
  t.Report(TERMKEY_MOUSE_DRAG, 1, 20, 40, out);
  EXPECT_TRUE(out.empty()) << Describe(out);
  t.Report(TERMKEY_MOUSE_DRAG, 1, 19, 40, out);
  EXPECT_EQ(out, std::vector<InputEvent>{InputEvent::Move(0, -run::kMickeysPerRow)});
}

TEST(MouseReports, MotionWithNoButtonReleasesWhatIsHeld) {
  // A release the terminal did not report (the pointer left the window)
  // shows as motion with no button: the driver must see the release.
  InputDecoder d("xterm");
  EXPECT_EQ(DecodeAll(d, Sgr(0, 5, 5) + Sgr(2, 5, 5) + Sgr(35, 5, 5)),
            (std::vector<InputEvent>{InputEvent::Press(0), InputEvent::Press(1), InputEvent::Release(0),
                                     InputEvent::Release(1)}));
}

}  // namespace
