// The special commands: the find prompt (F, f, F7), the repeat (R, r, F8),
// the mark searches (F2, F3) and the keys that are no command; all of them
// inert in pause mode.
#include "prompt_search_helpers.h"

namespace viewer_test {
namespace {

using namespace prompt_search;
using pc::keys::Char;
using pc::keys::Enter;
using pc::keys::Esc;

const std::string kFindPrompt = " Find:              ";

// 72 lines "Line i" (three pages) with "key" on lines 30 and 50, a twelve-
// character text on line 20, a DEL byte on line 66, and chapter headings
// (a TAB, a blank, the 00h mark, the title) on lines 10, 40 and 60.
pack::Document CommandDocument() {
  pack::Document doc = NumberedDocument(72);
  doc.lines[30] += " key";
  doc.lines[50] += " key";
  doc.lines[20] += " abcdefghijkl";
  doc.lines[66] += " a\x7F" "b";
  for (unsigned h : {10u, 40u, 60u}) doc.lines[h] = std::string("\t \0Chapter ", 11) + std::to_string(h);
  return doc;
}

// The search found line `line`: its page is on screen, the hit on its row.
::testing::AssertionResult HitOn(const Viewer& v, unsigned line) {
  SearchFields s = ReadSearch(v);
  unsigned top = line / 24 * 24;
  if (s.highlight_on == 1 && s.search_from == line && v.TopLine() == top && s.match_row == line - top)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected a hit on line " << line << "; search_from " << s.search_from
                                       << ", highlight_on " << int(s.highlight_on) << ", top " << v.TopLine()
                                       << ", match_row " << int(s.match_row) << "\n"
                                       << v.Screen();
}

TEST(SpecialCommands, FindAndRepeatInEitherCaseAndOnTheirFunctionKeys) {
  struct Case {
    const char* name;
    pc::Key find, repeat;
  } cases[] = {
      {"F and R", Char('F'), Char('R')},
      {"f and r", Char('f'), Char('r')},
      {"F7 and F8", pc::keys::F(7), pc::keys::F(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v(CommandDocument());
    v.Press({c.find});
    EXPECT_EQ(v.Row(24, 34, 54), kFindPrompt);
    EXPECT_EQ(v.Row(24, 0, 34), kStatusText.substr(0, 34));
    for (int col = 34; col < 54; ++col) EXPECT_EQ(v.machine().AttrAt(24, col), 0x4E);
    EXPECT_EQ(v.machine().CursorRow(), 24);
    EXPECT_EQ(v.machine().CursorCol(), 40);
    EXPECT_FALSE(v.machine().CursorHidden());
    v.Type("KeY");
    EXPECT_EQ(v.Row(24, 34, 54), " Find:KeY           ") << "typed as it was, folded only for the search";
    EXPECT_EQ(v.machine().CursorCol(), 43);
    v.Press({Enter});
    EXPECT_TRUE(HitOn(v, 30));
    EXPECT_EQ(ReadSearch(v).chars, "key");
    EXPECT_EQ(v.Row(24, 0, 79), kStatusText);
    EXPECT_TRUE(v.machine().CursorHidden());
    v.Press({c.repeat});
    EXPECT_TRUE(HitOn(v, 50));
    EXPECT_EQ(v.machine().Beeps(), 0u);
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(SpecialCommands, ControlLettersInsertAndPunctuationAreNoCommands) {
  struct Case {
    const char* name;
    pc::Key key;
  } cases[] = {
      {"Ctrl-F", Char(0x06)},           {"Ctrl-R", Char(0x12)},         {"Insert", pc::keys::Ins},
      {"extended 46h", pc::keys::Extended(0x46)}, {"! beside Alt-F", Char('!')}, {"# beside Alt-H", Char('#')},
      {"extended 66h", pc::keys::Extended(0x66)}, {"extended 72h", pc::keys::Extended(0x72)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    pc::MachineConfig config;
    config.file_dir = dir.path();
    Viewer v(CommandDocument(), config);
    PressAll(v, FindKeys("key"));
    ASSERT_TRUE(HitOn(v, 30));
    v.Press({c.key});
    // No repeat (which would go on to line 50), no prompt, no question.
    EXPECT_EQ(ReadSearch(v).search_from, 30u);
    EXPECT_EQ(v.TopLine(), 24u);
    EXPECT_EQ(v.Row(24, 0, 79), kStatusText);
    EXPECT_EQ(v.RowText(0), "Line 24");
    EXPECT_EQ(v.RowText(6), "Line 30 key");
    EXPECT_TRUE(v.machine().CursorHidden());
    // The next key is a command again: End shows the last page.
    v.Press({pc::keys::End});
    EXPECT_EQ(v.TopLine(), 48u);
    EXPECT_EQ(v.RowText(2), "Line 50 key");
    EXPECT_EQ(v.machine().Beeps(), 0u);
    EXPECT_TRUE(v.machine().CreatedFiles().empty());
    EXPECT_TRUE(v.machine().PrinterBytes().empty());
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(SpecialCommands, EmptyFindStartsNoSearchAndLeavesNothingToRepeat) {
  for (pc::Key find : {Char('F'), pc::keys::F(7)}) {
    for (pc::Key end : {Enter, Esc}) {
      SCOPED_TRACE(std::string(find == Char('F') ? "F" : "F7") + (end == Enter ? ", Enter" : ", ESC"));
      Viewer v(CommandDocument());
      PressAll(v, FindKeys("key"));
      ASSERT_TRUE(HitOn(v, 30));
      // The empty find hands back a blank: no search, nothing drawn, the
      // status row back, next_line kept as for any other character.
      EXPECT_EQ(PageAreaWrites(v, {find, end}), 0u);
      EXPECT_EQ(v.machine().Beeps(), 0u);
      EXPECT_EQ(v.Row(24, 0, 79), kStatusText);
      EXPECT_TRUE(v.machine().CursorHidden());
      SearchFields s = ReadSearch(v);
      EXPECT_EQ(s.char_count, 0u);
      EXPECT_EQ(s.search_from, 30u) << "the rest of the search state stays";
      EXPECT_EQ(v.TopLine(), 24u);
      EXPECT_EQ(v.NextLine(), 48u);
      // A second empty find changes nothing either, and PgDn shows the
      // next page.
      PressAll(v, {find, end});
      EXPECT_EQ(v.NextLine(), 48u);
      v.Press({pc::keys::PgDn});
      EXPECT_EQ(v.TopLine(), 48u);
      // Nothing is left to repeat: R fails with the beep, the page stays.
      v.Press({Char('R')});
      EXPECT_EQ(v.machine().Beeps(), 1u);
      EXPECT_EQ(ReadSearch(v).highlight_on, 0u);
      EXPECT_EQ(v.TopLine(), 48u);
      EXPECT_NO_STRAY_WRITES(v);
    }
  }
}

TEST(SpecialCommands, EscEndsTheFindFieldAndTheTypedTextIsSearched) {
  Viewer v(CommandDocument());
  PressAll(v, FindKeys("KEY", {Esc}));
  EXPECT_TRUE(HitOn(v, 30));
  EXPECT_EQ(ReadSearch(v).chars, "key");
  EXPECT_EQ(v.machine().Beeps(), 0u);
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(SpecialCommands, FindFieldTakesTwelveCharactersFrom20hTo7Fh) {
  Viewer v(CommandDocument());
  v.Press({pc::keys::F(7)});
  v.Type("abcdefghijk");
  EXPECT_EQ(v.Row(24, 34, 54), " Find:abcdefghijk   ");
  EXPECT_EQ(v.machine().CursorCol(), 51);
  EXPECT_FALSE(v.machine().CursorHidden());
  // The twelfth character ends the field and the search runs, no Enter.
  v.Type("l");
  EXPECT_TRUE(HitOn(v, 20));
  EXPECT_EQ(ReadSearch(v).chars, "abcdefghijkl");
  EXPECT_EQ(v.Row(24, 0, 79), kStatusText);
  EXPECT_TRUE(v.machine().CursorHidden());
  EXPECT_EQ(v.machine().KeysQueued(), 0u);

  // 80h is the field's highest_char but is refused (below 20h as a signed
  // byte), as are 1Fh and FFh; 7Fh is taken.
  v.Press({Char('f')});
  PressAll(v, {Char(0x80), Char(0x1F), Char(0xFF), Char('a'), Char(0x7F), Char('b')});
  EXPECT_EQ(v.Row(24, 34, 54), " Find:a\x7F" "b           ");
  v.Press({Enter});
  EXPECT_TRUE(HitOn(v, 66));
  EXPECT_EQ(ReadSearch(v).chars, "a\x7F" "b");
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(SpecialCommands, ChapterSearchReplacesTheTypedPattern) {
  Viewer v(CommandDocument());
  PressAll(v, FindKeys("key"));
  ASSERT_TRUE(HitOn(v, 30));
  // F2 starts two lines below the hit (31 + 1) and finds the heading on 40.
  v.Press({pc::keys::F(2)});
  EXPECT_TRUE(HitOn(v, 40));
  EXPECT_EQ(ReadSearch(v).chars, std::string(1, '\0'));
  // R now repeats the chapter search: the heading on 60, not "key" on 50.
  v.Press({Char('R')});
  EXPECT_TRUE(HitOn(v, 60));
  EXPECT_EQ(v.machine().Beeps(), 0u);
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(SpecialCommands, HelpTextCopyAndPrintAreRecognised) {
  struct Case {
    const char* name;
    pc::Key key;
    int row, column;
    std::string text;
  } cases[] = {
      {"F1", pc::keys::F(1), 0, 14, " ESC: Return "},
      {"Alt-F", pc::keys::AltF, 10, 5, "This will \"Clone\""},
      {"Alt-H", pc::keys::AltH, 10, 29, "Printer ready? <y/n>: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v(CommandDocument());
    v.Press({c.key});
    EXPECT_EQ(v.Row(c.row, c.column, c.column + static_cast<int>(c.text.size())), c.text) << v.Screen();
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(SpecialCommands, EverySpecialCommandPagesOnInPauseMode) {
  const pc::Key keys[] = {pc::keys::F(1), pc::keys::F(2), pc::keys::F(3), pc::keys::F(7), pc::keys::F(8),
                          pc::keys::AltF, pc::keys::AltH, Char('F'),      Char('f'),      Char('R'),
                          Char('r'),      Char('5')};
  for (const pc::Key& k : keys) {
    SCOPED_TRACE("key " + std::to_string(int(k.kind)) + "/" + std::to_string(int(k.code)));
    TempDir dir;
    pc::MachineConfig config;
    config.args = "/p";
    config.file_dir = dir.path();
    Viewer v(CommandDocument(), config);
    ASSERT_EQ(v.Row(24, 0, 26), " Press Any Key to Continue");
    v.Press({k});
    EXPECT_EQ(v.TopLine(), 24u);
    EXPECT_EQ(v.RowText(6), "Line 30 key");
    EXPECT_EQ(v.Row(24, 0, 26), " Press Any Key to Continue");
    EXPECT_EQ(v.machine().StdoutBytes().find("Find:"), std::string::npos);
    EXPECT_EQ(ReadSearch(v).char_count, 0u) << "no search was set up";
    v.Press({k});
    EXPECT_EQ(v.TopLine(), 48u);
    v.Press({k});
    EXPECT_EQ(v.machine().Ended(), pc::End::Exited) << "the key after the last page ends the program";
    EXPECT_EQ(v.machine().Beeps(), 0u);
    EXPECT_TRUE(v.machine().CreatedFiles().empty());
    EXPECT_TRUE(v.machine().PrinterBytes().empty());
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(SpecialCommands, FindPromptAndEchoGoToRedirectedOutput) {
  pc::MachineConfig config;
  config.stdout_redirected = true;
  Viewer v(CommandDocument(), config);
  PressAll(v, FindKeys("Key"));
  EXPECT_EQ(v.machine().StdoutBytes(), kFindPrompt + "Key");
  // The screen never showed the prompt; the status row was painted again.
  EXPECT_EQ(v.Row(24, 0, 79), kStatusText);
  EXPECT_TRUE(HitOn(v, 30));
  EXPECT_NO_STRAY_WRITES(v);
}

}  // namespace
}  // namespace viewer_test
