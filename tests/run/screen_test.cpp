// The runner's drawing, read back through a terminal emulator (libvterm):
// glyphs, colours, cursor, and that a drawing touches only changed cells.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "pc/cp437.h"
#include "run/screen.h"
#include "virtual_terminal.h"

namespace {

using run::ColourMode;
using run::kCols;
using run::kRows;
using Cells = std::array<std::uint8_t, run::kCellBytes>;
using test_support::VirtualTerminal;

// The glyphs a drawing writes (escape sequences left out).
int GlyphsWritten(const std::string& out) {
  int n = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(out[i]);
    if (b == 0x1B) {
      ++i;
      if (i < out.size() && out[i] == '[') {
        while (++i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E)) {
        }
      }
      continue;
    }
    if ((b & 0xC0) != 0x80) ++n;
  }
  return n;
}

// The ANSI index that 16-colour output gives a PC colour.
int AnsiIndex(int pc_colour) {
  return (pc_colour & 8) | ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2);
}

// Every cell of the terminal shows the cell's glyph in the cell's colours.
void ExpectShows(const VirtualTerminal& vt, const Cells& cells, ColourMode mode, const char* when) {
  int mismatches = 0;
  for (int r = 0; r < kRows && mismatches < 5; ++r)
    for (int c = 0; c < kCols && mismatches < 5; ++c) {
      const std::uint8_t ch = cells[(r * kCols + c) * 2], attr = cells[(r * kCols + c) * 2 + 1];
      VTermScreenCell cell = vt.Cell(r, c);
      bool ok = cell.chars[0] == pc::kCp437[ch] && cell.width == 1;
      if (mode == ColourMode::Ansi16) {
        ok = ok && VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx == AnsiIndex(attr & 15) &&
             VTERM_COLOR_IS_INDEXED(&cell.bg) && cell.bg.indexed.idx == AnsiIndex(attr >> 4);
      } else {
        std::uint32_t f = run::kPalette[attr & 15], b = run::kPalette[attr >> 4];
        ok = ok && VTERM_COLOR_IS_RGB(&cell.fg) && cell.fg.rgb.red == (f >> 16) && cell.fg.rgb.green == ((f >> 8) & 255) &&
             cell.fg.rgb.blue == (f & 255) && VTERM_COLOR_IS_RGB(&cell.bg) && cell.bg.rgb.red == (b >> 16) &&
             cell.bg.rgb.green == ((b >> 8) & 255) && cell.bg.rgb.blue == (b & 255);
      }
      if (!ok) {
        ++mismatches;
        ADD_FAILURE() << when << ": cell " << r << "," << c << " byte " << int(ch) << " attr " << int(attr)
                      << " shows U+" << std::hex << cell.chars[0];
      }
    }
}

Cells RandomCells(std::mt19937& rng) {
  Cells cells;
  for (auto& b : cells) b = static_cast<std::uint8_t>(rng());
  return cells;
}

const run::CursorView kHidden{false, 0, 0, 3};

TEST(CellDiff, EveryDrawingLeavesTheTerminalShowingTheScreen) {
  for (ColourMode mode : {ColourMode::Ansi16, ColourMode::TrueColour}) {
    std::mt19937 rng(7);
    VirtualTerminal vt;
    run::ScreenPainter painter(mode, false);
    Cells cells = RandomCells(rng);
    std::string out = painter.Paint(cells.data(), kHidden);
    vt.Write(out);
    EXPECT_EQ(GlyphsWritten(out), kRows * kCols) << "the first drawing is whole";
    ExpectShows(vt, cells, mode, "first drawing");

    for (int frame = 0; frame < 20; ++frame) {
      // Change a few cells, some only in their attribute, some to the value they had.
      int changed = 0;
      Cells before = cells;
      for (int k = 0; k < 1 + frame * 7; ++k) {
        int i = static_cast<int>(rng() % (kRows * kCols));
        if (rng() % 2) cells[i * 2] = static_cast<std::uint8_t>(rng());
        cells[i * 2 + 1] = static_cast<std::uint8_t>(rng());
      }
      for (int i = 0; i < kRows * kCols; ++i)
        changed += cells[i * 2] != before[i * 2] || cells[i * 2 + 1] != before[i * 2 + 1];
      out = painter.Paint(cells.data(), kHidden);
      vt.Write(out);
      EXPECT_EQ(GlyphsWritten(out), changed) << "frame " << frame << ": only changed cells are drawn";
      ExpectShows(vt, cells, mode, "after a change");
    }
    EXPECT_EQ(painter.Paint(cells.data(), kHidden), "") << "nothing changed, nothing written";
  }
}

TEST(CellDiff, InvalidateRedrawsAllOverWhateverTheTerminalShows) {
  std::mt19937 rng(11);
  VirtualTerminal vt(30, 100);  // a larger terminal after a resize
  run::ScreenPainter painter(ColourMode::Ansi16, false);
  Cells cells = RandomCells(rng);
  vt.Write(painter.Paint(cells.data(), kHidden));
  vt.Write("\x1b[5;5Hjunk from a resize\x1b[28;90Hmore junk");
  painter.Invalidate();
  std::string out = painter.Paint(cells.data(), kHidden);
  vt.Write(out);
  EXPECT_EQ(GlyphsWritten(out), kRows * kCols);
  ExpectShows(vt, cells, ColourMode::Ansi16, "after invalidate");
  EXPECT_EQ(vt.Cell(27, 89).chars[0], 0u) << "outside the 80x25 screen is cleared";
}

TEST(Glyphs, Cp437BytesShowAsTheirUnicodeCharacters) {
  const struct {
    std::uint8_t byte;
    const char* utf8;
  } cases[] = {
      {0x00, " "},  {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x0D, "♪"}, {0x18, "↑"}, {0x19, "↓"},
      {0x1F, "▼"},  {0x41, "A"}, {0x7F, "⌂"}, {0x82, "é"}, {0x9C, "£"}, {0xB0, "░"}, {0xB3, "│"},
      {0xC4, "─"},  {0xC9, "╔"}, {0xDA, "┌"}, {0xDB, "█"}, {0xE0, "α"}, {0xE1, "ß"}, {0xFB, "√"},
      {0xFE, "■"},
  };
  for (const auto& c : cases) {
    Cells cells{};
    for (int i = 0; i < kRows * kCols; ++i) cells[i * 2] = ' ', cells[i * 2 + 1] = 0x07;
    cells[0] = c.byte;
    cells[2] = 'x';  // a cell after it, to see nothing was pushed aside
    std::string expected_row = std::string(c.utf8) + "x\n";
    EXPECT_EQ(run::ScreenAsText(cells.data()), expected_row) << "byte " << int(c.byte);
    VirtualTerminal vt;
    run::ScreenPainter painter(ColourMode::Ansi16, false);
    vt.Write(painter.Paint(cells.data(), kHidden));
    ExpectShows(vt, cells, ColourMode::Ansi16, "glyph");
  }
}

TEST(Colours, AttributesGiveSgrSequences) {
  const struct {
    std::uint8_t attr;
    bool mono;
    ColourMode mode;
    const char* sgr;
  } cases[] = {
      {0x07, false, ColourMode::Ansi16, "\x1b[0;37;40m"},
      {0x1E, false, ColourMode::Ansi16, "\x1b[0;93;44m"},   // yellow on blue
      {0x4F, false, ColourMode::Ansi16, "\x1b[0;97;41m"},   // white on red
      {0x06, false, ColourMode::Ansi16, "\x1b[0;33;40m"},   // brown
      {0x9B, false, ColourMode::Ansi16, "\x1b[0;96;104m"},  // light cyan on light blue (no blinking)
      {0xF0, false, ColourMode::Ansi16, "\x1b[0;30;107m"},
      {0x1E, false, ColourMode::TrueColour, "\x1b[0;38;2;255;255;85;48;2;0;0;170m"},
      {0x06, false, ColourMode::TrueColour, "\x1b[0;38;2;170;85;0;48;2;0;0;0m"},
      {0x87, false, ColourMode::TrueColour, "\x1b[0;38;2;170;170;170;48;2;85;85;85m"},
      // The monochrome adapter: normal, bright, inverse, underline, invisible.
      {0x07, true, ColourMode::Ansi16, "\x1b[0;37;40m"},
      {0x0F, true, ColourMode::Ansi16, "\x1b[0;97;40m"},
      {0x70, true, ColourMode::Ansi16, "\x1b[0;30;47m"},
      {0x01, true, ColourMode::Ansi16, "\x1b[0;4;37;40m"},
      {0x09, true, ColourMode::Ansi16, "\x1b[0;4;97;40m"},
      {0x00, true, ColourMode::Ansi16, "\x1b[0;30;40m"},
      {0x1E, true, ColourMode::Ansi16, "\x1b[0;97;40m"},
      {0x70, true, ColourMode::TrueColour, "\x1b[0;38;2;0;0;0;48;2;170;170;170m"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run::Sgr(run::StyleFor(c.attr, c.mono), c.mode), c.sgr)
        << "attr " << std::hex << int(c.attr) << (c.mono ? " mono" : " colour");
}

TEST(Colours, TrueColourOnlyWhenColortermSaysSo) {
  EXPECT_EQ(run::ColourModeFrom("truecolor"), ColourMode::TrueColour);
  EXPECT_EQ(run::ColourModeFrom("24bit"), ColourMode::TrueColour);
  EXPECT_EQ(run::ColourModeFrom(nullptr), ColourMode::Ansi16);
  EXPECT_EQ(run::ColourModeFrom(""), ColourMode::Ansi16);
  EXPECT_EQ(run::ColourModeFrom("256"), ColourMode::Ansi16);
}

TEST(Cursor, BiosShapeGivesTerminalCursor) {
  const struct {
    std::uint16_t shape;
    bool mono;
    bool visible;
    int decscusr;  // 1 block, 3 underline
  } cases[] = {
      {0x0607, false, true, 3}, {0x0007, false, true, 1}, {0x0307, false, true, 1}, {0x0507, false, true, 3},
      {0x0B0C, true, true, 3},  {0x000D, true, true, 1},  {0x0706, false, true, 1}, {0x2607, false, false, 3},
  };
  for (const auto& c : cases) {
    run::CursorView v = run::CursorFor(3, 9, c.shape, (c.shape & 0x2000) != 0, c.mono);
    EXPECT_EQ(v.visible, c.visible) << std::hex << c.shape;
    if (c.visible) {
      EXPECT_EQ(v.decscusr, c.decscusr) << std::hex << c.shape;
    }
  }
  EXPECT_FALSE(run::CursorFor(25, 0, 0x0607, false, false).visible) << "below the screen";
}

TEST(Cursor, TerminalCursorFollowsTheBiosCursor) {
  Cells cells{};
  VirtualTerminal vt;
  run::ScreenPainter painter(ColourMode::Ansi16, false);
  vt.Write(painter.Paint(cells.data(), run::CursorFor(24, 34, 0x0607, false, false)));
  EXPECT_TRUE(vt.cursor_visible);
  EXPECT_EQ(vt.cursor_shape, VTERM_PROP_CURSORSHAPE_UNDERLINE);
  EXPECT_EQ(vt.Cursor().row, 24);
  EXPECT_EQ(vt.Cursor().col, 34);

  // Only the cursor moves: it is drawn though no cell changed.
  std::string out = painter.Paint(cells.data(), run::CursorFor(2, 5, 0x0007, false, false));
  vt.Write(out);
  EXPECT_EQ(GlyphsWritten(out), 0);
  EXPECT_EQ(vt.cursor_shape, VTERM_PROP_CURSORSHAPE_BLOCK);
  EXPECT_EQ(vt.Cursor().row, 2);
  EXPECT_EQ(vt.Cursor().col, 5);

  vt.Write(painter.Paint(cells.data(), run::CursorFor(2, 5, 0x2607, true, false)));
  EXPECT_FALSE(vt.cursor_visible);
  cells[0] = 'A';  // drawing a cell leaves a hidden cursor hidden
  vt.Write(painter.Paint(cells.data(), run::CursorFor(2, 5, 0x2607, true, false)));
  EXPECT_FALSE(vt.cursor_visible);
  vt.Write(painter.Paint(cells.data(), run::CursorFor(2, 5, 0x0607, false, false)));
  EXPECT_TRUE(vt.cursor_visible);
}

TEST(ScreenText, TrailingBlanksAndBlankRowsAreLeftOut) {
  Cells cells{};
  for (int i = 0; i < kRows * kCols; ++i) cells[i * 2] = ' ', cells[i * 2 + 1] = 0x07;
  auto put = [&](int row, int col, const char* s) {
    for (int i = 0; s[i]; ++i) cells[(row * kCols + col + i) * 2] = static_cast<std::uint8_t>(s[i]);
  };
  EXPECT_EQ(run::ScreenAsText(cells.data()), "");
  put(0, 0, "Syntax:");
  put(2, 4, "DOS Write Error.");
  cells[(3 * kCols + 79) * 2] = 0xDA;
  EXPECT_EQ(run::ScreenAsText(cells.data()), "Syntax:\n\n    DOS Write Error.\n" + std::string(79, ' ') + "┌\n");
}

}  // namespace
