// The PC's 80x25 text screen drawn on a terminal: code page 437 glyphs as
// UTF-8, the adapter's attributes as ANSI colours (16 colours or true
// colour), the BIOS cursor as the terminal cursor, and only the cells that
// changed since the last drawing.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace run {

constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr int kCellBytes = kRows * kCols * 2;

enum class ColourMode { Ansi16, TrueColour };

// True colour when COLORTERM says the terminal has it (truecolor, 24bit).
ColourMode ColourModeFrom(const char* colorterm);

// The colour adapter's 16 colours as 0xRRGGBB.
extern const std::uint32_t kPalette[16];

// What one attribute looks like: colour indexes into kPalette (0-15, the
// background too: blinking is off, so bit 7 gives the bright backgrounds)
// and an underline.
struct CellStyle {
  std::uint8_t fg = 7;
  std::uint8_t bg = 0;
  bool underline = false;
  friend bool operator==(const CellStyle& a, const CellStyle& b) {
    return a.fg == b.fg && a.bg == b.bg && a.underline == b.underline;
  }
  friend bool operator!=(const CellStyle& a, const CellStyle& b) { return !(a == b); }
};

// monochrome: the monochrome adapter's rendering (light grey on black,
// bright, underline where the foreground is 1 and the background 0, inverse
// for 70h, nothing visible for 00h, 08h, 80h, 88h).
CellStyle StyleFor(std::uint8_t attr, bool monochrome);

// The SGR sequence that sets a style from any previous one ("\e[0;...m").
std::string Sgr(const CellStyle& style, ColourMode mode);

// The terminal cursor for the BIOS cursor.
struct CursorView {
  bool visible = true;
  int row = 0, col = 0;
  int decscusr = 3;  // 1 blinking block, 3 blinking underline
  friend bool operator==(const CursorView& a, const CursorView& b) {
    return a.visible == b.visible && a.row == b.row && a.col == b.col && a.decscusr == b.decscusr;
  }
  friend bool operator!=(const CursorView& a, const CursorView& b) { return !(a == b); }
};

// shape: start scan line in the high byte (bit 5 hides the cursor), end
// line in the low byte. A cursor in the lower half of the character cell
// (8 lines on the colour adapter, 14 on the monochrome one) is an
// underline, a taller one a block. Off screen positions hide it.
CursorView CursorFor(int row, int col, std::uint16_t shape, bool hidden, bool monochrome);

// Draws screens as the difference to what the terminal shows.
class ScreenPainter {
 public:
  ScreenPainter(ColourMode mode, bool monochrome) : mode_(mode), monochrome_(monochrome) {}

  // The output that brings the terminal from the last drawn screen to this
  // one: the changed cells and the cursor. Empty when nothing changed.
  // cells: 80x25 cells of character and attribute.
  std::string Paint(const std::uint8_t* cells, const CursorView& cursor);

  // The terminal's contents are unknown (a resize, a new start): the next
  // Paint clears it and draws every cell.
  void Invalidate() { valid_ = false; }

 private:
  ColourMode mode_;
  bool monochrome_;
  bool valid_ = false;
  std::array<std::uint8_t, kCellBytes> shown_{};
  CursorView cursor_{};
};

// What the screen says, as UTF-8 text for a normal terminal screen: each
// row without its trailing blanks, trailing blank rows left out, each row
// ended by a newline.
std::string ScreenAsText(const std::uint8_t* cells);

}  // namespace run
