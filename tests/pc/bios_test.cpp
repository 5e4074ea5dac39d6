// Video BIOS and equipment services: cursor, window clear and scroll,
// character writes, border, the EGA query and the equipment word.
#include <gtest/gtest.h>

#include "probe.h"

namespace {

using probe::Int;
using probe::ServiceProbe;

// The row and column arguments count from 0, like the BIOS coordinates. A start past the end of
// the row makes substr throw, while a length that runs past it is cut short.
std::string Row(pc::Machine& m, int row, int from, int n) { return pc::RowBytes(m.ScreenCells(), row).substr(from, n); }

TEST(PcVideoBios, CursorShapeAndPositionRoundTrip) {
  struct Case {
    const char* what;
    pc::MachineConfig cfg;
    std::uint16_t shape, pos;  // what the first read gives
  };
  pc::MachineConfig colour, mono, placed;
  mono.adapter = pc::Adapter::Monochrome;
  placed.cursor_shape = 0x0E0F;
  placed.cursor_row = 3;
  placed.cursor_col = 4;
  const Case cases[] = {
      {"colour default", colour, 0x0607, 0x0000},
      {"monochrome default", mono, 0x0B0C, 0x0000},
      {"configured", placed, 0x0E0F, 0x0304},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first read sees the machine's starting state. The next two calls set shape 2000h and
    // position 0A05h (DH = row 10, DL = column 5), and the second read must return both. The last
    // call puts the case's own shape back, so the checks on the machine after the run expect
    // c.shape and a visible cursor.
    ServiceProbe p({Int(0x10, 0x0300), Int(0x10, 0x0100, 0, 0x2000), Int(0x10, 0x0200, 0, 0, 0x0A05),
                    Int(0x10, 0x0300), Int(0x10, 0x0100, 0, c.shape)},
                   c.cfg);
    p.RunToEnd();
    EXPECT_EQ(p.At(0).cx(), c.shape);
    EXPECT_EQ(p.At(0).dx(), c.pos);
    EXPECT_EQ(p.At(3).cx(), 0x2000);
    EXPECT_EQ(p.At(3).dx(), 0x0A05);
    // The mask names the registers a call may change: CX and DX carry the answer of function 03h,
    // while the two setting calls must leave all as they were.
    p.ExpectKept(0, probe::kCX | probe::kDX);
    p.ExpectKept(1, probe::kNone);
    p.ExpectKept(2, probe::kNone);
    EXPECT_EQ(p.m().CursorRow(), 10);
    EXPECT_EQ(p.m().CursorCol(), 5);
    EXPECT_EQ(p.m().CursorShape(), c.shape);
    EXPECT_FALSE(p.m().CursorHidden());
  }
  // This needs a run of its own because the programs above end by restoring a visible shape. Bit 5
  // of CH, set in 2000h, is what hides the cursor.
  ServiceProbe hidden({Int(0x10, 0x0100, 0, 0x2000)});
  hidden.RunToEnd();
  EXPECT_TRUE(hidden.m().CursorHidden());
}

TEST(PcVideoBios, ClearAndScrollWindows) {
  // Rows 0-4 read R0..R4; then rows 1-3 scroll up by 2 in 70h, and a
  // window of rows 10-12, columns 5-9 is blanked in 4Eh.
  std::string text = "R0\r\nR1\r\nR2\r\nR3\r\nR4";
  // The window calls take the line count in AL, the fill attribute in BH, the top left corner in
  // CX and the bottom right in DX. 0602h with 0100h and 034Fh moves rows 1-3 up by two: R3 lands
  // on row 1, R1 and R2 are lost, and rows 2 and 3 are filled. A count of 0 blanks the whole
  // window.
  ServiceProbe p({Int(0x21, 0x4000, 1, static_cast<std::uint16_t>(text.size()), probe::BufferOffset()),
                  Int(0x10, 0x0602, 0x7000, 0x0100, 0x034F), Int(0x10, 0x0600, 0x4E00, 0x0A05, 0x0C09),
                  Int(0x10, 0x0605, 0x1F00, 0x1400, 0x184F)},
                 {}, text);
  p.RunToEnd();
  pc::Machine& m = p.m();
  EXPECT_EQ(Row(m, 0, 0, 2), "R0");
  EXPECT_EQ(Row(m, 1, 0, 2), "R3") << pc::ScreenText(m);
  EXPECT_EQ(Row(m, 2, 0, 2), "  ");
  EXPECT_EQ(Row(m, 3, 0, 2), "  ");
  EXPECT_EQ(Row(m, 4, 0, 2), "R4");
  EXPECT_EQ(m.AttrAt(1, 0), 0x07) << "a scrolled row keeps its attributes";
  EXPECT_EQ(m.AttrAt(2, 79), 0x70);
  EXPECT_EQ(m.AttrAt(3, 0), 0x70);
  EXPECT_EQ(m.AttrAt(4, 0), 0x07);
  // The loop covers the window and a ring one cell wide around it, so a fill that is off by one on
  // any side fails here.
  for (int r = 9; r <= 13; ++r)
    for (int c = 4; c <= 10; ++c) {
      bool inside = r >= 10 && r <= 12 && c >= 5 && c <= 9;
      EXPECT_EQ(m.AttrAt(r, c), inside ? 0x4E : 0x07) << r << "," << c;
    }
  // A scroll by as many lines as the window has blanks it all.
  for (int r = 20; r <= 24; ++r) EXPECT_EQ(m.AttrAt(r, 40), 0x1F);
  // Call 0 is left out because it is the DOS write that supplies the text, and DOS returns its
  // result in AX.
  for (int i = 1; i < 4; ++i) p.ExpectKept(i, probe::kNone);
}

TEST(PcVideoBios, CharacterWritesAtTheCursor) {
  // Both write functions take the character in AL and a repeat count in CX. Starting at column 78
  // or 79 makes the count run over the end of the line, which must continue on the next row.
  ServiceProbe p({Int(0x10, 0x0200, 0, 0, 0x024E), Int(0x10, 0x095A, 0x002F, 3),  // Z in 2Fh at 2,78 2,79 3,0
                  Int(0x10, 0x0200, 0, 0, 0x024F), Int(0x10, 0x0A71, 0x0000, 2),  // q at 2,79 and 3,0
                  Int(0x10, 0x0200, 0, 0, 0x0500), Int(0x10, 0x09DB, 0x00C4, 1), Int(0x10, 0x0A20, 0, 1),
                  Int(0x10, 0x0300)});
  p.RunToEnd();
  pc::Machine& m = p.m();
  EXPECT_EQ(m.CharAt(2, 78), 'Z');
  EXPECT_EQ(m.CharAt(2, 79), 'q');
  EXPECT_EQ(m.CharAt(3, 0), 'q');
  EXPECT_EQ(m.CharAt(3, 1), ' ');
  // The q cells still show 2Fh although function 0Ah was called with BL = 0, so it must ignore BL.
  for (auto [r, c] : {std::pair{2, 78}, {2, 79}, {3, 0}}) EXPECT_EQ(m.AttrAt(r, c), 0x2F);
  EXPECT_EQ(m.AttrAt(3, 1), 0x07);
  // 0Ah over a cell written by 09h: the character goes, the attribute stays.
  EXPECT_EQ(m.CharAt(5, 0), ' ');
  EXPECT_EQ(m.AttrAt(5, 0), 0xC4);
  EXPECT_EQ(p.At(7).dx(), 0x0500) << "the cursor does not move";
  // The bound stops short of call 7, the cursor read, which has to change CX and DX.
  for (int i = 0; i < 7; ++i) p.ExpectKept(i, probe::kNone);
}

TEST(PcVideoBios, BorderEgaQueryAndEquipmentWord) {
  struct Case {
    const char* what;
    pc::MachineConfig cfg;
    std::uint16_t ega_bx;  // BX after the EGA query
    bool ega_answers;
    std::uint16_t video_bits;
  };
  pc::MachineConfig colour, mono, mode5, silent, cga_mono;
  mono.adapter = pc::Adapter::Monochrome;
  mode5.ega_mode_byte = 0x05;
  silent.ega_answers = false;
  cga_mono.ega_answers = false;
  // The adapter stays at its default here, so the 3 expected in the equipment word can come only
  // from this setting.
  cga_mono.equipment_video_bits = 3;
  // With an EGA, BH tells colour (0) from monochrome (1) unless a mode byte is configured, which
  // then appears there: 05h gives 0503h. Without one, BX keeps the 0010h it was called with, which
  // is how a program sees that nobody answered.
  const Case cases[] = {
      {"colour", colour, 0x0003, true, 2},
      {"monochrome", mono, 0x0103, true, 3},
      {"colour with another mode byte", mode5, 0x0503, true, 2},
      {"no EGA", silent, 0x0010, false, 2},
      {"no EGA, monochrome equipment bits", cga_mono, 0x0010, false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceProbe p({Int(0x10, 0x1200, 0x0010), Int(0x11, 0), Int(0x10, 0x0B00, 0x0001), Int(0x10, 0x0B00, 0x000E)},
                   c.cfg);
    EXPECT_FALSE(p.m().BorderColour());
    p.RunToEnd();
    EXPECT_EQ(p.At(0).bx(), c.ega_bx);
    p.ExpectKept(0, c.ega_answers ? probe::kBX | probe::kCX : probe::kNone);
    // Bits 4 and 5 of the equipment word hold the initial video mode: 2 is 80-column colour, 3 is
    // monochrome. A word of 0020h would give 2.
    EXPECT_EQ((p.At(1).ax() >> 4) & 3, c.video_bits);
    p.ExpectKept(1, probe::kAX);
    EXPECT_EQ(p.m().BorderColour(), 0x0E);
    // The colour shows just the last call, so the count is needed to prove that the first one was
    // registered too.
    EXPECT_EQ(p.m().BorderCalls(), 2u);
    p.ExpectKept(2, probe::kNone);
  }
}

TEST(PcVideoBios, UnknownFunctionsAndPagesStopTheRun) {
  struct Case {
    probe::Op op;
    const char* message_part;
  };
  // The last three functions are served in the tests above with other values in BX. Here page 1,
  // BH = 1 and BL = 30h select variants that must stop the run instead of being quietly ignored.
  const Case cases[] = {
      {Int(0x10, 0x0F00), "INT 10h AH=0Fh"},
      {Int(0x10, 0x0200, 0x0100, 0, 0), "INT 10h AH=02h"},
      {Int(0x10, 0x0B00, 0x0101), "INT 10h AH=0Bh"},
      {Int(0x10, 0x1200, 0x0030), "INT 10h AH=12h"},
  };
  for (const Case& c : cases) {
    ServiceProbe p({c.op});
    pc::RunResult r = p.Run();
    EXPECT_EQ(r.end, pc::End::Unsupported) << r.message;
    EXPECT_NE(r.message.find(c.message_part), std::string::npos) << r.message;
  }
}

}  // namespace
