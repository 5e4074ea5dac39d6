// The page prompt: a digit opens a three-digit field on the status row, the
// number typed there becomes the page on screen; ESC, an empty entry and
// pages past the end keep the page; characters that are no command only
// repaint the status row.
#include "prompt_search_helpers.h"

namespace viewer_test {
namespace {

using namespace prompt_search;
using pc::keys::Char;
using pc::keys::Enter;
using pc::keys::Esc;

const std::string kPrompt = " Page:     ";

// Keys for a string of ordinary characters.
std::vector<pc::Key> Chars(const std::string& s) {
  std::vector<pc::Key> keys;
  for (char c : s) keys.push_back(Char(static_cast<std::uint8_t>(c)));
  return keys;
}

// n lines; line i reads "Line i", or just the number i for the largest
// documents, whose lines must stay short to fit the segment.
pack::Document PromptDocument(unsigned n) {
  if (n <= 1000) return NumberedDocument(n);
  std::vector<std::string> lines;
  for (unsigned i = 0; i < n; ++i) lines.push_back(std::to_string(i));
  return DocumentOf(lines);
}

// Rows 0-23 show the document's lines from top (empty past the end).
::testing::AssertionResult ShowsPage(const Viewer& v, const pack::Document& doc, unsigned top) {
  for (unsigned r = 0; r < 24; ++r) {
    std::string want = top + r < doc.lines.size() ? doc.lines[top + r] : "";
    if (v.RowText(static_cast<int>(r)) != want)
      return ::testing::AssertionFailure() << "row " << r << " is not \"" << want << "\"\n" << v.Screen();
  }
  return ::testing::AssertionSuccess();
}

struct Entry {
  const char* name;
  unsigned lines;              // PromptDocument(lines)
  std::vector<pc::Key> start;  // keys that bring the view to its page first
  std::vector<pc::Key> typed;  // at the prompt, after the opening digit
  unsigned top;                // the page shown afterwards
};

TEST(PagePrompt, EntriesGiveThePageOrRedrawTheOneOnScreen) {
  const pc::Key pgdn = pc::keys::PgDn;
  const Entry entries[] = {
      {"7 Enter", 437, {}, Chars("7\r"), 144},
      {"0 1 9 ends at the third digit", 437, {}, Chars("019"), 432},
      {"2 5 7 wraps to page 1", 437, {pgdn, pgdn}, Chars("257"), 0},
      {"0 4 2 fills the field", 1000, {}, Chars("042"), 984},
      {"4 2 Enter", 1000, {}, Chars("42\r"), 984},
      {"last page, 1 9 Enter", 437, {}, Chars("19\r"), 432},
      // The opening digit is not kept: Enter at once is page 0 (page 256).
      {"empty entry", 437, {pgdn, pgdn}, Chars("\r"), 48},
      {"0 Enter", 437, {pgdn, pgdn}, Chars("0\r"), 48},
      {"page past the end", 437, {pgdn, pgdn}, Chars("20\r"), 48},
      {"page 256 on a short document", 30, {pgdn}, Chars("256"), 24},
      // 256 pages of 24 lines: page 256 is the last; 999 is page 231.
      {"page 256 of 6144 lines", 6144, {}, Chars("256"), 6120},
      {"page 999 of 6144 lines", 6144, {}, Chars("999"), 5520},
  };
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    const pack::Document doc = PromptDocument(e.lines);
    Viewer v(doc);
    PressAll(v, e.start);
    v.Press({Char('5')});
    ASSERT_EQ(v.Row(24, 44, 55), kPrompt);
    // Everything up to the last key stays inside the prompt.
    std::vector<pc::Key> body(e.typed.begin(), e.typed.end() - 1);
    EXPECT_EQ(PageAreaWrites(v, body), 0u);
    EXPECT_FALSE(v.machine().CursorHidden());
    EXPECT_GE(PageAreaWrites(v, {e.typed.back()}), 3840u) << "the page is drawn";
    EXPECT_EQ(v.TopLine(), e.top);
    EXPECT_TRUE(ShowsPage(v, doc, e.top));
    EXPECT_EQ(v.Row(24, 0, 79), kStatusText);
    EXPECT_TRUE(v.machine().CursorHidden());
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(PagePrompt, PromptShowsInTheStatusColoursWithTheCursorAtTheField) {
  pack::Document doc = NumberedDocument(437);
  doc.header.status_attr = 0x5A;
  Viewer v(doc);
  EXPECT_TRUE(v.machine().CursorHidden());
  v.Press({Char('3')});
  EXPECT_EQ(v.Row(24, 44, 55), kPrompt);
  EXPECT_EQ(v.Row(24, 0, 44), kStatusText.substr(0, 44));
  EXPECT_EQ(v.Row(24, 55, 79), kStatusText.substr(55));
  for (int c = 0; c < 79; ++c) EXPECT_EQ(v.machine().AttrAt(24, c), 0x5A) << "column " << c;
  EXPECT_FALSE(v.machine().CursorHidden());
  EXPECT_EQ(v.machine().CursorRow(), 24);
  EXPECT_EQ(v.machine().CursorCol(), 51);
  EXPECT_EQ(v.machine().StdoutBytes(), kPrompt) << "the prompt goes through standard output";
  // Digits echo from column 51 on, one column each.
  v.Type("12");
  EXPECT_EQ(v.Row(24, 44, 55), " Page: 12  ");
  EXPECT_EQ(v.machine().CursorCol(), 53);
  EXPECT_EQ(v.machine().AttrAt(24, 52), 0x5A);
  EXPECT_TRUE(v.ShowsNumberedPage(0, 437));
  EXPECT_NO_STRAY_WRITES(v);
}

// The field reads keys only: a click made while it is open waits in the
// mouse driver and is the next command once the page is shown.
TEST(PagePrompt, MouseIsNotReadWhileTheFieldIsOpen) {
  Viewer v(NumberedDocument(437));
  v.Press({Char('5')});
  v.machine().EnableTrace(true);
  v.machine().MouseClick(0);
  v.Type("7");
  v.machine().MouseMove(0, 40);
  v.Press({pc::keys::Backspace});
  v.machine().EnableTrace(false);
  unsigned mouse_calls = 0;
  for (const pc::TraceEvent& e : v.machine().Trace())
    if (e.kind == pc::TraceEvent::Kind::Interrupt && e.a == 0x33) ++mouse_calls;
  EXPECT_EQ(mouse_calls, 0u);
  EXPECT_EQ(v.Row(24, 44, 55), kPrompt);
  // Page 7, then what the driver counted meanwhile: the left click as
  // PgDn (page 8), the motion as Down (one line further).
  v.Type("7\r");
  EXPECT_EQ(v.TopLine(), 169u);
  EXPECT_TRUE(v.ShowsNumberedPage(169, 437));
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(PagePrompt, BackspaceTakesBackTheLastDigitAndDoesNothingOnAnEmptyField) {
  Viewer v(NumberedDocument(437));
  v.Type("9");
  // On the empty field Backspace neither moves the cursor nor writes.
  v.Press({pc::keys::Backspace});
  EXPECT_EQ(v.machine().CursorCol(), 51);
  EXPECT_EQ(v.Row(24, 44, 55), kPrompt);
  v.Type("12");
  v.Press({pc::keys::Backspace});
  EXPECT_EQ(v.Row(24, 44, 55), " Page: 1   ");
  EXPECT_EQ(v.machine().CursorCol(), 52);
  EXPECT_EQ(v.machine().AttrAt(24, 52), 0x4E) << "the blank keeps the cell's colour";
  v.Press({pc::keys::Backspace});
  EXPECT_EQ(v.machine().CursorCol(), 51);
  v.Press({pc::keys::Backspace});
  EXPECT_EQ(v.machine().CursorCol(), 51);
  EXPECT_EQ(v.Row(24, 44, 55), kPrompt);
  // The field is empty again and takes three new digits; a taken-back
  // digit counts for nothing.
  v.Type("12");
  v.Press({pc::keys::Backspace});
  v.Type("3\r");
  EXPECT_EQ(v.TopLine(), 288u) << "page 13";
  EXPECT_TRUE(v.ShowsNumberedPage(288, 437));
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(PagePrompt, NonDigitsAndExtendedKeysAreDroppedWithoutEcho) {
  Viewer v(NumberedDocument(437));
  v.Type("4");
  const std::string out_before = v.machine().StdoutBytes();
  // Alt-N arrives as 00h 31h: its second byte would read as the digit 1.
  PressAll(v, {Char('a'), Char('Z'), Char(' '), Char('.'), Char('/'), Char(':'), Char(0x80), Char(0xB9),
               Char(0xFF), Char(0x09), pc::keys::Alt('N'), pc::keys::Alt('B'), pc::keys::F(1), pc::keys::PgDn,
               Char(0x0A)});
  EXPECT_EQ(v.machine().StdoutBytes(), out_before) << "nothing was echoed";
  EXPECT_EQ(v.Row(24, 44, 55), kPrompt);
  EXPECT_EQ(v.machine().CursorCol(), 51);
  EXPECT_EQ(v.machine().Beeps(), 0u);
  v.Type("7\r");
  EXPECT_EQ(v.TopLine(), 144u);
  EXPECT_TRUE(v.ShowsNumberedPage(144, 437));
  EXPECT_NO_STRAY_WRITES(v);
}

// ESC at the prompt, and a character that is no command, draw nothing, put
// the status row back and keep next_line, the line after the page on
// screen. The PgDn that follows goes on from there: the next page after a
// full page, the same page on a short last page or a document shorter than
// a page.
struct NoPage {
  const char* name;
  unsigned lines;
  std::vector<pc::Key> start;
  std::vector<pc::Key> keys;
  unsigned top;        // page on screen, unchanged
  unsigned next_line;  // after the keys
  unsigned after;      // top line after a PgDn
};

TEST(PagePrompt, EscAndCharactersThatAreNoCommandKeepThePageAndNextLine) {
  const pc::Key pgdn = pc::keys::PgDn;
  const std::vector<pc::Key> at_48 = {pgdn, pgdn};
  const std::vector<pc::Key> last_page = Chars("519\r");  // page 19: 432-436
  const NoPage cases[] = {
      {"ESC with no digit", 437, at_48, {Char('5'), Esc}, 48, 72, 72},
      {"ESC after two digits", 437, at_48, {Char('5'), Char('1'), Char('2'), Esc}, 48, 72, 72},
      {"ESC on the last page", 437, last_page, {Char('1'), Char('4'), Esc}, 432, 437, 432},
      {"letter x", 437, at_48, {Char('x')}, 48, 72, 72},
      {"Enter", 437, at_48, {Enter}, 48, 72, 72},
      {"Tab", 437, at_48, {pc::keys::Tab}, 48, 72, 72},
      {"Backspace", 437, at_48, {pc::keys::Backspace}, 48, 72, 72},
      {"byte 80h", 437, at_48, {Char(0x80)}, 48, 72, 72},
      {"byte FFh", 437, at_48, {Char(0xFF)}, 48, 72, 72},
      {"letter on the short last page", 437, last_page, {Char('q')}, 432, 437, 432},
      {"letter on the first page", 437, {}, {Char('q')}, 0, 24, 24},
      {"letter on a document shorter than a page", 10, {}, {Char('q')}, 0, 10, 0},
  };
  for (const NoPage& c : cases) {
    SCOPED_TRACE(c.name);
    Viewer v(NumberedDocument(c.lines));
    PressAll(v, c.start);
    ASSERT_EQ(v.TopLine(), c.top);
    EXPECT_EQ(PageAreaWrites(v, c.keys), 0u) << "nothing is drawn";
    // The status row is painted once: 79 characters through the BIOS.
    EXPECT_EQ(BiosCalls(v, 0x09), 79u);
    EXPECT_EQ(v.Row(24, 0, 79), kStatusText);
    EXPECT_TRUE(v.machine().CursorHidden());
    EXPECT_EQ(v.TopLine(), c.top);
    EXPECT_EQ(v.NextLine(), c.next_line);
    EXPECT_TRUE(v.ShowsNumberedPage(c.top, c.lines));
    v.Press({pgdn});
    EXPECT_EQ(v.TopLine(), c.after);
    EXPECT_TRUE(v.ShowsNumberedPage(c.after, c.lines));
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(PagePrompt, BreakAtThePromptEndsThroughDosWithThePromptShown) {
  struct Case {
    const char* name;
    pc::Key open;
    int column;
    std::string shown;   // the break taken by the read after the 2
    std::string echoed;  // the break queued behind the 2: its echo is where it ends
  } cases[] = {
      {"page prompt", Char('8'), 44, " Page: 12^C", " Page: 1^C "},
      {"find prompt", Char('f'), 34, " Find:12^C          ", " Find:1^C           "},
  };
  for (const Case& c : cases) {
    for (pc::Key brk : {pc::keys::CtrlC, pc::keys::CtrlBreak}) {
      for (bool queued : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (brk == pc::keys::CtrlC ? ", Ctrl-C" : ", Ctrl-Break") +
                     (queued ? ", queued behind the 2" : ", at the read"));
        Viewer v(NumberedDocument(100));
        if (queued) {
          v.Press({c.open, Char('1'), Char('2'), brk, Char('3'), Enter});
        } else {
          PressAll(v, {c.open, Char('1'), Char('2')});
          ASSERT_FALSE(v.Ended());
          v.Press({brk, Char('3'), Enter});
        }
        EXPECT_EQ(v.machine().Ended(), pc::End::CtrlBreak);
        // DOS echoes ^C at the cursor and a line end, which on row 24
        // scrolls the screen up one row: the prompt now stands on row 23.
        const std::string& want = queued ? c.echoed : c.shown;
        EXPECT_EQ(v.Row(23, c.column, c.column + static_cast<int>(want.size())), want) << v.Screen();
        EXPECT_EQ(v.RowText(22), "Line 23");
        EXPECT_FALSE(v.machine().CursorHidden());
        EXPECT_EQ(v.machine().Beeps(), 0u);
        EXPECT_NO_STRAY_WRITES(v);
      }
    }
  }
}

}  // namespace
}  // namespace viewer_test
