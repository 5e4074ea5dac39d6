// Page drawing in both modes: how lines, TABs, markers, empty records and
// overflowing lines land in video memory, and what standard-output mode
// writes, where the status row and the cursor end up.
#include <string>
#include <vector>

#include "harness.h"
#include "viewer_image_layout.h"

namespace viewer_test {
namespace {

namespace layout = dayleaf::viewer::layout;

// SearchState field offsets.
constexpr unsigned kMatchOffset = 23;
constexpr unsigned kMatchRow = 24;

std::string StatusText() {
  return std::string(" ESC:Exit   F1:Help   F/R:Find/Repeat   #:Page   Home   End   PgUp  ") + "\x18\x19" +
         "  PgDn   ";
}

// A document whose line i reads "Line i", with some lines replaced.
pack::Document NumberedWith(unsigned n, std::vector<std::pair<unsigned, std::string>> replaced) {
  pack::Document doc = NumberedDocument(n);
  for (auto& [i, text] : replaced) doc.lines[i] = text;
  return doc;
}

std::string Cells(unsigned n, char first = 'a') {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s.push_back(static_cast<char>(first + i % 26));
  return s;
}

// Attributes of a row's columns [from, to), as a byte string.
std::string Attrs(const Viewer& v, int row, int from, int to) {
  std::string s;
  for (int c = from; c < to; ++c) s.push_back(static_cast<char>(v.machine().AttrAt(row, c)));
  return s;
}

std::string Repeat(char c, unsigned n) { return std::string(n, c); }

TEST(Drawing, ShortLastPageAndFullLastPage) {
  struct Case {
    unsigned lines;
    unsigned top;  // of the second page
    unsigned next;
  };
  for (Case c : {Case{30, 24, 30}, Case{48, 24, 48}, Case{25, 24, 25}}) {
    SCOPED_TRACE(c.lines);
    Viewer v(NumberedDocument(c.lines));
    v.Press({pc::keys::PgDn});
    EXPECT_TRUE(v.ShowsNumberedPage(c.top, c.lines));
    EXPECT_EQ(v.TopLine(), c.top);
    EXPECT_EQ(v.NextLine(), c.next);
    // The rows below the last line keep the clear: 00h in text_attr.
    int first_empty = static_cast<int>(c.lines - c.top);
    if (first_empty < 24) {
      EXPECT_EQ(v.machine().CharAt(first_empty, 0), 0x00);
      EXPECT_EQ(v.machine().AttrAt(23, 79), 0x1F);
    }
    EXPECT_EQ(v.Row(24, 0, 79), StatusText());
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(Drawing, EmptyRecordsTabsAndChapterMarks) {
  // Line 0 opens a marker-1 passage; the empty line 1 keeps its row
  // cleared and passes the colour on to line 2.
  std::string chapter("a\0b", 3);
  Viewer v(DocumentOf({"\xE0open", "", "carried", "x\ty", Cells(76) + "\tZ", "", chapter}));
  pc::Machine& m = v.machine();
  EXPECT_EQ(v.RowText(0), "open");
  EXPECT_EQ(v.Row(1), std::string(80, '\0'));
  EXPECT_EQ(Attrs(v, 1, 0, 80), Repeat('\x1F', 80));
  EXPECT_EQ(v.RowText(2), "carried");
  EXPECT_EQ(Attrs(v, 2, 0, 7), Repeat('\x20', 7));
  // A TAB is eight blanks in the attribute in force.
  EXPECT_EQ(v.Row(3, 0, 10), "x        y");
  EXPECT_EQ(Attrs(v, 3, 1, 9), Repeat('\x20', 8));
  // A TAB at column 76 fills 76-79 and 0-3 of the next row.
  EXPECT_EQ(v.Row(4, 76, 80), "    ");
  EXPECT_EQ(v.Row(5, 0, 6), std::string("    Z\0", 6));
  EXPECT_EQ(Attrs(v, 5, 0, 5), Repeat('\x20', 5));
  // 00h, the chapter mark, is one cell of character 00h.
  EXPECT_EQ(v.Row(6, 0, 4), std::string("a\0b\0", 4));
  EXPECT_EQ(m.AttrAt(6, 1), 0x20);
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(Drawing, WideLinesOverflowOntoTheNextRow) {
  // Line 5 is 100 cells: cells 80-99 on row 6, where line 6 (10 cells)
  // then covers columns 0-9.
  Viewer v(NumberedWith(30, {{5, Cells(100)}, {6, "0123456789"}, {20, Cells(90)}, {21, ""}}));
  EXPECT_EQ(v.Row(5), Cells(80));
  EXPECT_EQ(v.Row(6, 0, 20), "0123456789" + Cells(100).substr(90, 10));
  EXPECT_EQ(v.machine().CharAt(6, 20), 0x00);
  EXPECT_EQ(v.RowText(7), "Line 7");
  EXPECT_EQ(v.Row(21, 0, 11), Cells(90).substr(80, 10) + '\0');
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(Drawing, OverflowOfRow23LandsInTheStatusRowUntilItIsRepainted) {
  // Line 23 is 160 cells: cells 80-159 cover the whole status row.
  std::string wide = Cells(160, 'A');
  Viewer v(NumberedWith(60, {{23, wide}, {47, Cells(240, 'A')}, {59, Cells(100)}}));
  pc::Machine& m = v.machine();
  EXPECT_EQ(v.Row(24), wide.substr(80));
  EXPECT_EQ(Attrs(v, 24, 0, 80), Repeat('\x1F', 80));
  // A page draw does not repaint the status row...
  v.Press({pc::keys::Up});  // top 0 again: the same page
  EXPECT_EQ(v.Row(24), wide.substr(80));
  // ...ShowStatusLine does, all but column 79.
  v.Press({pc::keys::Char('x')});
  EXPECT_EQ(v.Row(24, 0, 79), StatusText());
  EXPECT_EQ(m.CharAt(24, 79), static_cast<std::uint8_t>(wide[159]));
  EXPECT_EQ(m.AttrAt(24, 79), 0x1F);
  // From row 23 a line of 240 cells runs past the screen: what lies
  // beyond row 24 is dropped and the fill there stays.
  v.Press({pc::keys::PgDn});
  EXPECT_EQ(v.TopLine(), 24);
  EXPECT_EQ(v.Row(24), Cells(240, 'A').substr(80, 80));
  const std::uint8_t* mem = m.VideoMemory(pc::Adapter::Colour);
  for (unsigned i = 4000; i < 16384; i += 2) {
    ASSERT_EQ(mem[i], 0x20) << i;
    ASSERT_EQ(mem[i + 1], 0x1F) << i;
  }
  // On a short page the overflow of the last line lands in the cleared
  // rows below it.
  v.Press({pc::keys::PgDn});
  EXPECT_EQ(v.TopLine(), 48);
  EXPECT_EQ(v.Row(11), Cells(80));
  EXPECT_EQ(v.Row(12, 0, 21), Cells(100).substr(80) + '\0');
  EXPECT_EQ(v.RowText(13), "");
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(Drawing, MarkersSwitchAndCarryButEveryPageStartsInClearAttr) {
  // Shipped markers: E0h -> 20h, E1h -> 50h, E2h -> 07h; text_attr 1Fh.
  pack::Document doc = NumberedWith(60, {{0, "a\xE0" "b\xE0" "c"},
                                         {1, "\xE0" "d"},
                                         {2, "e"},
                                         {3, "\xE1" "f\xE0" "g\xE0" "h"},
                                         {4, "i\xE0"},
                                         {5, "j\xE0" "k"}});
  Viewer v(doc);
  pc::Machine& m = v.machine();
  EXPECT_EQ(v.RowText(0), "abc");
  EXPECT_EQ(Attrs(v, 0, 0, 3), "\x1F\x20\x1F");
  EXPECT_EQ(m.AttrAt(1, 0), 0x20);  // d: the passage opens
  EXPECT_EQ(m.AttrAt(2, 0), 0x20);  // e: carried to the next line
  // Markers do not nest: E1h inside a marker-1 passage switches to 50h,
  // the next E0h to 20h again, the one after back to text_attr.
  EXPECT_EQ(v.RowText(3), "fgh");
  EXPECT_EQ(Attrs(v, 3, 0, 3), "\x50\x20\x1F");
  EXPECT_EQ(m.AttrAt(4, 0), 0x1F);
  EXPECT_EQ(Attrs(v, 5, 0, 2), "\x20\x1F");

  // A page reached by a one-line scroll starts in clear_attr too: from
  // line 1 the E0h before d switches marker 1 on, and from line 2 e stands
  // unmarked.
  v.Press({pc::keys::Down});
  EXPECT_EQ(v.TopLine(), 1);
  EXPECT_EQ(v.RowText(0), "d");
  EXPECT_EQ(m.AttrAt(0, 0), 0x20);  // line 1's E0h switches on from 1Fh
  EXPECT_EQ(m.AttrAt(1, 0), 0x20);
  v.Press({pc::keys::Down});  // top 2: "e" in 1Fh now
  EXPECT_EQ(m.AttrAt(0, 0), 0x1F);
  v.Press({pc::keys::Down, pc::keys::Down, pc::keys::Down});  // top 5: j E0 k
  EXPECT_EQ(v.RowText(0), "jk");
  EXPECT_EQ(Attrs(v, 0, 0, 2), "\x1F\x20");
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(Drawing, MarkerBytesEqualToTabOrToEachOther) {
  struct Case {
    const char* name;
    std::uint8_t m1, m2, m3;
    std::string line;
    std::string chars;  // columns 0..
    std::string attrs;
  };
  const Case cases[] = {
      {"marker 1 is TAB", 0x09, 0xE1, 0xE2, "a\tb", "a        b", "\x1F\x1F\x1F\x1F\x1F\x1F\x1F\x1F\x1F\x1F"},
      {"markers 2 and 3 equal", 0xE0, 0xE2, 0xE2, "a\xE2" "b\xE2" "c", "abc", "\x1F\x50\x1F"},
      {"markers 1 and 2 equal", 0xE1, 0xE1, 0xE2, "a\xE1" "b\xE2" "c", "abc", "\x1F\x20\x07"},
      {"marker 3 is TAB", 0xE0, 0xE1, 0x09, "\xE1\tb", "        b", "\x50\x50\x50\x50\x50\x50\x50\x50\x50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pack::Document doc = DocumentOf({c.line});
    doc.header.marker1_char = c.m1;
    doc.header.marker2_char = c.m2;
    doc.header.marker3_char = c.m3;
    Viewer v(doc);
    EXPECT_EQ(v.Row(0, 0, static_cast<int>(c.chars.size())), c.chars);
    EXPECT_EQ(Attrs(v, 0, 0, static_cast<int>(c.attrs.size())), c.attrs);
    EXPECT_NO_STRAY_WRITES(v);
  }
}

// Under /c the page clear waits once and each ordinary cell once; TAB
// blanks, marker bytes and the status row never wait. With the retrace
// bit always set, each wait is one read of the status port.
TEST(Drawing, RetraceWaitsUnderSwitchC) {
  struct Case {
    const char* args;
    std::uint64_t reads;  // start-up fill + page clear + ordinary cells
  };
  for (Case c : {Case{"/c", 1 + 1 + 5}, Case{"", 1}}) {
    SCOPED_TRACE(c.args);
    pc::MachineConfig cfg;
    cfg.args = c.args;
    cfg.retrace = pc::Retrace::Always;
    Viewer v(DocumentOf({"a\tb\xE0" "c", "", "\t\xE1\xE1" "de"}), cfg);
    EXPECT_EQ(v.machine().StatusReads(), c.reads);
    EXPECT_EQ(v.Row(0, 0, 11), "a        bc");
    EXPECT_EQ(v.Row(2, 0, 10), "        de");
    EXPECT_NO_STRAY_WRITES(v);
  }
}

// ---- Standard-output mode ----

pc::MachineConfig StdoutMode(bool redirected = false) {
  pc::MachineConfig c;
  c.args = "/s";
  c.stdout_redirected = redirected;
  c.trace = true;
  return c;
}

unsigned CountInt10(const pc::Machine& m, unsigned ah) {
  unsigned n = 0;
  for (const pc::TraceEvent& e : m.Trace())
    n += e.kind == pc::TraceEvent::Kind::Interrupt && e.a == 0x10 && (e.b >> 8) == ah;
  return n;
}

// Lines that test the CR LF rule and the bytes that go out as they are.
std::vector<std::string> StdoutLines() {
  return {
      "short",
      Cells(79),                         // 79: CR LF follows
      Cells(80, 'A'),                    // 80: none, the console's wrap ends it
      Cells(81, 'B'),                    // 81: CR LF follows
      Cells(100),                        // 100: CR LF follows
      "\t" + Cells(72),                  // 73 stored, 80 wide: CR LF follows
      "\t" + Cells(79, 'A'),             // 80 stored, 87 wide: none
      "",                                // a bare CR LF
      std::string("x\xE0y\0z\xE1", 6),   // markers and 00h as bytes
      "last",
  };
}

std::string ExpectedStdout(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) {
    for (char c : l) s += c == '\t' ? std::string(8, ' ') : std::string(1, c);
    if (l.size() != 80) s += "\r\n";
  }
  return s;
}

TEST(Drawing, StandardOutputModeWritesLinesWithTheCrLfRule) {
  for (bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "redirected" : "console");
    Viewer v(DocumentOf(StdoutLines()), StdoutMode(redirected));
    pc::Machine& m = v.machine();
    EXPECT_EQ(m.StdoutBytes(), ExpectedStdout(StdoutLines()));
    // The status row: painted at start and again by the page draw; the
    // page area cleared through the BIOS, row 24 and the fill's column 79
    // left alone; the cursor put back at row 0, column 0.
    EXPECT_EQ(CountInt10(m, 0x09), 2 * 79u);
    EXPECT_EQ(CountInt10(m, 0x06), 1u);
    EXPECT_EQ(v.Row(24, 0, 79), StatusText());
    EXPECT_EQ(m.AttrAt(24, 79), 0x1F);
    EXPECT_EQ(m.CursorRow(), 0);
    EXPECT_EQ(m.CursorCol(), 0);
    EXPECT_TRUE(m.CursorHidden());
    EXPECT_EQ(m.BorderColour(), 1);
    if (redirected) {
      for (int r = 0; r < 24; ++r) EXPECT_EQ(v.Row(r), Repeat(' ', 80)) << r;
    } else {
      // The console shows them; the marker byte takes a column of its own.
      EXPECT_EQ(v.RowText(0), "short");
      EXPECT_EQ(v.Row(1, 0, 79), Cells(79));
      EXPECT_EQ(v.Row(2), Cells(80, 'A'));
      EXPECT_EQ(v.Row(3), Cells(80, 'B'));
      EXPECT_EQ(v.RowText(4), Cells(81, 'B').substr(80));
      EXPECT_EQ(v.Row(5), Cells(80));
      EXPECT_EQ(v.RowText(6), Cells(100).substr(80));
      // 80 columns with CR LF: the wrap, then an empty row.
      EXPECT_EQ(v.Row(7), Repeat(' ', 8) + Cells(72));
      EXPECT_EQ(v.RowText(8), "");
      // 87 columns and no CR LF: the empty line's CR LF ends the row.
      EXPECT_EQ(v.Row(9), Repeat(' ', 8) + Cells(79, 'A').substr(0, 72));
      EXPECT_EQ(v.RowText(10), Cells(79, 'A').substr(72));
      EXPECT_EQ(v.Row(11, 0, 6), std::string("x\xE0y\0z\xE1", 6));
      EXPECT_EQ(m.AttrAt(11, 1), 0x1F);
      EXPECT_EQ(v.RowText(12), "last");
    }
    v.Press({pc::keys::Esc});
    EXPECT_EQ(m.ExitCode(), 0);
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(Drawing, StandardOutputPagesFillTheScreenWithoutScrolling) {
  Viewer v(NumberedDocument(60), StdoutMode());
  pc::Machine& m = v.machine();
  EXPECT_TRUE(v.ShowsNumberedPage(0, 60));
  EXPECT_EQ(v.Row(24, 0, 79), StatusText());
  m.ClearTrace();
  std::size_t before = m.StdoutBytes().size();
  v.Press({pc::keys::PgDn});
  std::string page;
  for (unsigned i = 24; i < 48; ++i) page += NumberedLine(i) + "\r\n";
  EXPECT_EQ(m.StdoutBytes().substr(before), page);
  EXPECT_TRUE(v.ShowsNumberedPage(24, 60));
  EXPECT_EQ(v.Row(24, 0, 79), StatusText());
  EXPECT_EQ(CountInt10(m, 0x09), 79u);
  EXPECT_EQ(v.NextLine(), 48);
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(Drawing, StandardOutputCursorGoesToTheHitAfterASearch) {
  // "30" is found at offset 5 of line 30, row 6 of the page at 24.
  Viewer v(NumberedDocument(100), StdoutMode());
  pc::Machine& m = v.machine();
  v.Type("f");
  v.Type("30\r");
  EXPECT_EQ(v.TopLine(), 24);
  EXPECT_TRUE(v.ShowsNumberedPage(24, 100)) << m.StdoutBytes();
  EXPECT_EQ(m.ProgramByte(layout::search_state + kMatchRow), 6);
  EXPECT_EQ(m.ProgramByte(layout::search_state + kMatchOffset), 5);
  EXPECT_EQ(m.CursorRow(), 6);
  EXPECT_EQ(m.CursorCol(), 5);
  EXPECT_NO_STRAY_WRITES(v);
}

}  // namespace
}  // namespace viewer_test
