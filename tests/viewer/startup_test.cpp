// Start-up, the choice of video memory, the screen set-up and every way
// out of the main loop: what the screen, the border, the mode port and the
// cursor show at each stage, on colour and monochrome machines.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"
#include "viewer_image_layout.h"

namespace viewer_test {
namespace {

namespace layout = dayleaf::viewer::layout;
using pc::TraceEvent;

// ViewerState fields not covered by the harness (offsets in the record).
constexpr unsigned kScreenSegment = 2;
constexpr unsigned kClearAttr = 14;

std::uint16_t ScreenSegment(const Viewer& v) { return v.machine().ProgramWord(ViewerStateOffset() + kScreenSegment); }
std::uint8_t ClearAttr(const Viewer& v) { return v.machine().ProgramByte(ViewerStateOffset() + kClearAttr); }

// The 79 bytes of the status text, columns 0-78 of row 24.
std::string StatusText() {
  return std::string(" ESC:Exit   F1:Help   F/R:Find/Repeat   #:Page   Home   End   PgUp  ") + "\x18\x19" +
         "  PgDn   ";
}

pc::MachineConfig Traced(pc::MachineConfig c = {}) {
  c.trace = true;
  return c;
}

bool IsInt(const TraceEvent& e, unsigned vector, int ah = -1) {
  return e.kind == TraceEvent::Kind::Interrupt && e.a == vector && (ah < 0 || (e.b >> 8) == unsigned(ah));
}

unsigned CountInts(const pc::Machine& m, unsigned vector, int ah = -1) {
  return static_cast<unsigned>(
      std::count_if(m.Trace().begin(), m.Trace().end(), [&](const TraceEvent& e) { return IsInt(e, vector, ah); }));
}

// The trace as a short signature: each interrupt as "intNN/AH" (INT 33h
// with its whole AX), port accesses and video writes by kind, cursor moves
// left out and runs of the same label collapsed into one.
std::vector<std::string> Signature(const pc::Machine& m) {
  std::vector<std::string> out;
  char buf[32];
  for (const TraceEvent& e : m.Trace()) {
    switch (e.kind) {
      case TraceEvent::Kind::Interrupt:
        if (e.a == 0x10 && (e.b >> 8) == 0x02) continue;
        if (e.a == 0x33)
          std::snprintf(buf, sizeof buf, "int33/%04X", e.b);
        else
          std::snprintf(buf, sizeof buf, "int%02X/%02X", e.a, e.b >> 8);
        break;
      case TraceEvent::Kind::PortRead: std::snprintf(buf, sizeof buf, "in%03X", e.a); break;
      case TraceEvent::Kind::PortWrite: std::snprintf(buf, sizeof buf, "out%03X=%02X", e.a, e.b); break;
      case TraceEvent::Kind::VideoWrite: std::snprintf(buf, sizeof buf, "video"); break;
    }
    if (out.empty() || out.back() != buf) out.push_back(buf);
  }
  return out;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + " ";
  return s;
}

// Whether the 8192 cells of one video segment all hold this cell.
::testing::AssertionResult AllCells(const pc::Machine& m, pc::Adapter which, std::uint8_t ch, std::uint8_t attr,
                                    unsigned from_byte = 0) {
  const std::uint8_t* mem = m.VideoMemory(which);
  for (unsigned i = from_byte; i < 16384; i += 2)
    if (mem[i] != ch || mem[i + 1] != attr)
      return ::testing::AssertionFailure() << "byte " << i << " holds " << int(mem[i]) << "/" << int(mem[i + 1]);
  return ::testing::AssertionSuccess();
}

TEST(Startup, ColourScreenWithShippedHeader) {
  Viewer v(NumberedDocument(60), Traced());
  pc::Machine& m = v.machine();
  EXPECT_EQ(ScreenSegment(v), 0xB800);
  EXPECT_EQ(ClearAttr(v), 0x1F);

  // The fill: one retrace wait, then the first 16,384 bytes written at
  // B800h are blanks in 1Fh, before the status row and the page.
  std::vector<TraceEvent> video;
  const TraceEvent* last_read = nullptr;
  for (const TraceEvent& e : m.Trace()) {
    if (e.kind == TraceEvent::Kind::VideoWrite) video.push_back(e);
    if (e.kind == TraceEvent::Kind::PortRead && video.empty()) last_read = &e;
  }
  ASSERT_NE(last_read, nullptr) << "no retrace wait before the fill";
  EXPECT_TRUE(last_read->b & 0x08);
  ASSERT_GE(video.size(), 16384u);
  for (unsigned i = 0; i < 16384; ++i) {
    ASSERT_EQ(video[i].a, 0x8000 + i) << i;
    ASSERT_EQ(video[i].b, i % 2 ? 0x1Fu : 0x20u) << i;
  }
  // ...and beyond the screen the fill is what stays.
  EXPECT_TRUE(AllCells(m, pc::Adapter::Colour, 0x20, 0x1F, 4000));

  EXPECT_EQ(m.BorderColour(), 1);
  EXPECT_EQ(m.BorderCalls(), 1u);
  EXPECT_EQ(m.PortWrites(), (std::vector<pc::PortWrite>{{0x3D8, 0x09}}));

  // Start-up in its order: mouse, cursor read, hide, adapter, fill and
  // border, status row (79 characters), then the page.
  std::vector<std::string> sig = Signature(m);
  std::vector<std::string> head(sig.begin(), sig.begin() + std::min<std::size_t>(sig.size(), 12));
  EXPECT_EQ(Join(head), "int33/0000 int33/000B int10/03 int10/01 int10/12 in3DA video int10/0B out3D8=09 int10/09 "
                        "video int21/0B ");
  EXPECT_EQ(CountInts(m, 0x10, 0x09), 79u);

  EXPECT_EQ(v.Row(24, 0, 79), StatusText());
  for (int c = 0; c < 79; ++c) EXPECT_EQ(m.AttrAt(24, c), 0x4E) << c;
  EXPECT_EQ(m.CharAt(24, 68), 0x18);
  EXPECT_EQ(m.CharAt(24, 69), 0x19);
  EXPECT_EQ(m.CharAt(24, 79), 0x20);  // the fill's blank, never painted
  EXPECT_EQ(m.AttrAt(24, 79), 0x1F);

  EXPECT_TRUE(v.ShowsNumberedPage(0, 60));
  EXPECT_EQ(m.AttrAt(0, 0), 0x1F);
  EXPECT_EQ(m.CharAt(0, 20), 0x00);  // the page clear: 00h in text_attr
  EXPECT_EQ(m.AttrAt(0, 20), 0x1F);
  EXPECT_EQ(v.TopLine(), 0);
  EXPECT_EQ(v.NextLine(), 24);
  EXPECT_TRUE(m.CursorHidden());
  EXPECT_EQ(m.CursorShape(), 0x2000);
  EXPECT_EQ(m.CursorRow(), 24);
  EXPECT_EQ(m.CursorCol(), 78);
  EXPECT_NO_STRAY_WRITES(v);
}

// Which video memory the viewer takes, from the EGA answer or, without
// one, from the equipment word's initial-mode bits.
struct AdapterCase {
  const char* name;
  pc::Adapter adapter;
  bool ega_answers;
  std::uint8_t mode_byte;
  std::uint8_t equipment_bits;
  std::uint16_t segment;
};

TEST(Startup, AdapterChoice) {
  const AdapterCase cases[] = {
      {"EGA colour, equipment says mono", pc::Adapter::Colour, true, 0x00, 3, 0xB800},
      {"EGA mono, equipment says colour", pc::Adapter::Monochrome, true, 0x01, 2, 0xB000},
      {"no EGA, bits 0", pc::Adapter::Colour, false, 0, 0, 0xB800},
      {"no EGA, bits 1", pc::Adapter::Colour, false, 0, 1, 0xB800},
      {"no EGA, bits 2", pc::Adapter::Colour, false, 0, 2, 0xB800},
      {"no EGA, bits 3", pc::Adapter::Monochrome, false, 0, 3, 0xB000},
  };
  for (const AdapterCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::MachineConfig cfg = Traced();
    cfg.adapter = c.adapter;
    cfg.ega_answers = c.ega_answers;
    cfg.ega_mode_byte = c.mode_byte;
    cfg.equipment_video_bits = c.equipment_bits;
    Viewer v(NumberedDocument(30), cfg);
    EXPECT_EQ(ScreenSegment(v), c.segment);
    EXPECT_EQ(CountInts(v.machine(), 0x11), c.ega_answers ? 0u : 1u);
    pc::Adapter shown = c.segment == 0xB800 ? pc::Adapter::Colour : pc::Adapter::Monochrome;
    EXPECT_EQ(v.machine().VideoMemory(shown)[0], 'L');
    EXPECT_EQ(ClearAttr(v), c.segment == 0xB800 ? 0x1F : 0x07);
    EXPECT_NO_STRAY_WRITES(v);
  }
}

TEST(Startup, MonochromeClearsThroughTheBiosAndStillWipesAtTheEnd) {
  pc::MachineConfig cfg = Traced();
  cfg.adapter = pc::Adapter::Monochrome;  // no retrace ever shows at 3DAh
  pack::Document doc = NumberedDocument(60);
  doc.lines[1] = "\xE2x\xE2y";  // marker 3 has attribute 07h
  Viewer v(doc, cfg);
  pc::Machine& m = v.machine();
  EXPECT_EQ(ScreenSegment(v), 0xB000);

  std::vector<std::string> sig = Signature(m);
  std::vector<std::string> head(sig.begin(), sig.begin() + std::min<std::size_t>(sig.size(), 8));
  EXPECT_EQ(Join(head), "int33/0000 int33/000B int10/03 int10/01 int10/12 int10/06 int10/09 video ");
  EXPECT_EQ(m.BorderCalls(), 0u);
  EXPECT_TRUE(m.PortWrites().empty());
  EXPECT_EQ(m.StatusReads(), 0u);
  // The BIOS clear blanked all 25 rows in 07h; the status row's column 79
  // keeps that blank, and nothing beyond the screen was written.
  EXPECT_EQ(m.CharAt(24, 79), 0x20);
  EXPECT_EQ(m.AttrAt(24, 79), 0x07);
  EXPECT_EQ(v.Row(24, 0, 79), StatusText());
  EXPECT_TRUE(AllCells(m, pc::Adapter::Monochrome, 0x00, 0x00, 4000));

  // Each page's text begins in 07h; the page clear is in text_attr; the
  // marker whose attribute is 07h finds it in force and switches to
  // text_attr first.
  EXPECT_EQ(v.RowText(0), "Line 0");
  EXPECT_EQ(m.AttrAt(0, 0), 0x07);
  EXPECT_EQ(m.AttrAt(0, 10), 0x1F);
  EXPECT_EQ(v.RowText(1), "xy");
  EXPECT_EQ(m.AttrAt(1, 0), 0x1F);
  EXPECT_EQ(m.AttrAt(1, 1), 0x07);
  EXPECT_EQ(m.AttrAt(2, 0), 0x07);

  v.Press({pc::keys::PgDn});
  EXPECT_TRUE(v.ShowsNumberedPage(24, 60));
  EXPECT_EQ(ClearAttr(v), 0x07);
  EXPECT_EQ(m.AttrAt(0, 0), 0x07);

  std::uint64_t before = m.Instructions();
  pc::RunResult r = v.Press({pc::keys::Esc});
  EXPECT_EQ(r.end, pc::End::Exited);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_LT(m.Instructions() - before, 2'000'000u) << "the retrace wait kept the exit from ending";
  EXPECT_TRUE(AllCells(m, pc::Adapter::Monochrome, 0x20, 0x07));
  EXPECT_EQ(m.BorderColour(), 0);
  EXPECT_EQ(m.BorderCalls(), 1u);
  EXPECT_EQ(m.PortWrites(), (std::vector<pc::PortWrite>{{0x3D8, 0x09}}));
  EXPECT_EQ(m.CursorShape(), 0x0B0C);
  EXPECT_EQ(m.CursorRow(), 24);
  EXPECT_EQ(m.CursorCol(), 34);
  EXPECT_NO_STRAY_WRITES(v);
}

// A colour machine whose status port never shows the retrace: the fill's
// wait runs out once, and from then on nothing waits, /c included.
TEST(Startup, RetraceThatNeverComesStopsWaitingAfterOneTimeOut) {
  pc::MachineConfig cfg;
  cfg.retrace = pc::Retrace::Never;
  cfg.args = "/c";
  Viewer v(NumberedDocument(60), cfg);
  pc::Machine& m = v.machine();
  EXPECT_TRUE(v.ShowsNumberedPage(0, 60));
  std::uint64_t reads = m.StatusReads();
  EXPECT_GE(reads, 60000u);
  EXPECT_LE(reads, 65536u);
  v.Press({pc::keys::PgDn});
  EXPECT_TRUE(v.ShowsNumberedPage(24, 60));
  pc::RunResult r = v.Press({pc::keys::Esc});
  EXPECT_EQ(r.end, pc::End::Exited);
  EXPECT_EQ(m.StatusReads(), reads);
  EXPECT_TRUE(AllCells(m, pc::Adapter::Colour, 0x20, 0x07));
  EXPECT_NO_STRAY_WRITES(v);
}

// Every way the loop quits: the BIOS clear and the status row, then the
// wipe, the border, the mode port, the saved cursor shape and the end.
struct QuitCase {
  const char* name;
  std::uint16_t cursor_shape;
  bool mouse;  // the right button instead of a key
  pc::Key key;
};

TEST(Startup, QuitWipesTheScreenAndRestoresTheCursor) {
  const QuitCase cases[] = {
      {"ESC key", 0x0607, false, pc::keys::Esc},
      {"extended key with scan code 1Bh", 0x0607, false, pc::keys::Extended(0x1B)},
      {"right mouse button", 0x0607, true, {}},
      {"ESC with a cursor hidden at start", 0x2000, false, pc::keys::Esc},
      {"ESC with an odd cursor shape", 0x0D0E, false, pc::keys::Esc},
  };
  for (const QuitCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::MachineConfig cfg;
    cfg.cursor_shape = c.cursor_shape;
    Viewer v(NumberedDocument(60), cfg);
    pc::Machine& m = v.machine();
    v.Press({pc::keys::PgDn});
    m.ClearTrace();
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
    std::vector<std::string> sig = Signature(m);
    auto from = std::find(sig.begin(), sig.end(), "int10/06");
    EXPECT_EQ(Join({from, sig.end()}), "int10/06 int10/09 in3DA video int10/0B out3D8=09 int10/01 int21/4C ");
    EXPECT_TRUE(AllCells(m, pc::Adapter::Colour, 0x20, 0x07));
    EXPECT_EQ(m.BorderColour(), 0);
    EXPECT_EQ(m.PortWrites(), (std::vector<pc::PortWrite>{{0x3D8, 0x09}, {0x3D8, 0x09}}));
    EXPECT_EQ(m.CursorShape(), c.cursor_shape);
    EXPECT_EQ(m.CursorRow(), 24);
    EXPECT_EQ(m.CursorCol(), 34);
    EXPECT_EQ(ClearAttr(v), 0x07);
    EXPECT_NO_STRAY_WRITES(v);
  }
}

// Ctrl-C at the key poll: DOS ends the program; the page, its colours, the
// border and the hidden cursor stay as they were (but for DOS's own echo).
TEST(Startup, CtrlCAtTheKeyPollLeavesEverythingAsItWas) {
  Viewer v(NumberedDocument(60), Traced());
  pc::Machine& m = v.machine();
  v.Press({pc::keys::PgDn});
  std::string before(reinterpret_cast<const char*>(m.ScreenCells()), 4000);
  m.ClearTrace();
  pc::RunResult r = v.Press({pc::keys::CtrlC});
  EXPECT_EQ(r.end, pc::End::CtrlBreak);
  // DOS echoes ^C and CR LF at the cursor (row 24, column 78): the C fills
  // column 79, the wrap scrolls the screen up one row, and the CR LF a
  // second time; each new row takes the attribute under the cursor, the
  // status row's 4Eh. Everything else is the page as it stood.
  std::string after(reinterpret_cast<const char*>(m.ScreenCells()), 4000);
  std::string expected = before;
  expected[(24 * 80 + 78) * 2] = '^';
  expected[(24 * 80 + 79) * 2] = 'C';
  for (int scroll = 0; scroll < 2; ++scroll) {
    expected.erase(0, 160);
    for (int c = 0; c < 80; ++c) expected += std::string("\x20\x4E", 2);
  }
  EXPECT_EQ(after, expected) << v.Screen();
  EXPECT_EQ(v.RowText(0), "Line 26");
  EXPECT_TRUE(m.CursorHidden());
  EXPECT_EQ(m.BorderColour(), 1);
  EXPECT_EQ(m.PortWrites().size(), 1u);
  EXPECT_EQ(CountInts(m, 0x10), 0u);
  EXPECT_TRUE(AllCells(m, pc::Adapter::Colour, 0x20, 0x1F, 4000));
  EXPECT_NO_STRAY_WRITES(v);
}

TEST(Startup, ShortDocumentDrawsAllItsLinesOnTheFirstPass) {
  Viewer v(NumberedDocument(5));
  EXPECT_TRUE(v.ShowsNumberedPage(0, 5));
  EXPECT_EQ(v.NextLine(), 5);
  EXPECT_EQ(v.TopLine(), 0);
  EXPECT_NO_STRAY_WRITES(v);
}

}  // namespace
}  // namespace viewer_test
