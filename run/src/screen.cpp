// Drawing the PC's text screen on a terminal.
#include "run/screen.h"

#include <cstdio>
#include <cstring>

#include "pc/cp437.h"

namespace run {

const std::uint32_t kPalette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

ColourMode ColourModeFrom(const char* colorterm) {
  if (colorterm && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
    return ColourMode::TrueColour;
  return ColourMode::Ansi16;
}

CellStyle StyleFor(std::uint8_t attr, bool monochrome) {
  if (!monochrome) return {static_cast<std::uint8_t>(attr & 0x0F), static_cast<std::uint8_t>(attr >> 4), false};
  const bool bright = attr & 0x08;
  const std::uint8_t fg = attr & 0x07, bg = (attr >> 4) & 0x07;
  if (fg == 0 && bg == 0) return {0, 0, false};     // 00h, 08h, 80h, 88h: nothing shows
  if (fg == 0 && bg == 7) return {0, 7, false};     // 70h: inverse
  return {static_cast<std::uint8_t>(bright ? 15 : 7), 0, fg == 1 && bg == 0};
}

std::string Sgr(const CellStyle& style, ColourMode mode) {
  char buf[64];
  const char* ul = style.underline ? ";4" : "";
  if (mode == ColourMode::TrueColour) {
    std::uint32_t f = kPalette[style.fg & 15], b = kPalette[style.bg & 15];
    std::snprintf(buf, sizeof buf, "\x1b[0%s;38;2;%u;%u;%u;48;2;%u;%u;%um", ul, (f >> 16) & 0xFF, (f >> 8) & 0xFF,
                  f & 0xFF, (b >> 16) & 0xFF, (b >> 8) & 0xFF, b & 0xFF);
  } else {
    // The PC orders its colour bits blue, green, red; ANSI red, green, blue.
    auto ansi = [](std::uint8_t c) { return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2); };
    int fg = (style.fg & 8 ? 90 : 30) + ansi(style.fg);
    int bg = (style.bg & 8 ? 100 : 40) + ansi(style.bg);
    std::snprintf(buf, sizeof buf, "\x1b[0%s;%d;%dm", ul, fg, bg);
  }
  return buf;
}

CursorView CursorFor(int row, int col, std::uint16_t shape, bool hidden, bool monochrome) {
  CursorView v;
  v.row = row;
  v.col = col;
  v.visible = !hidden && row >= 0 && row < kRows && col >= 0 && col < kCols;
  const int lines = monochrome ? 14 : 8;
  const int start = (shape >> 8) & 0x1F, end = shape & 0x1F;
  // Tall when it starts in the upper half, or wraps round (start > end).
  v.decscusr = (start < lines / 2 || start > end) ? 1 : 3;
  return v;
}

namespace {
void MoveTo(std::string& out, int row, int col) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "\x1b[%d;%dH", row + 1, col + 1);
  out += buf;
}
}  // namespace

std::string ScreenPainter::Paint(const std::uint8_t* cells, const CursorView& cursor) {
  std::string out;
  const bool full = !valid_;
  if (full) out += "\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
  bool have_style = false;
  CellStyle style;
  int at_row = -1, at_col = -1;  // where the terminal's cursor is, when known
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const int i = (r * kCols + c) * 2;
      if (!full && cells[i] == shown_[i] && cells[i + 1] == shown_[i + 1]) continue;
      if (out.empty()) out += "\x1b[?25l";  // no cursor flying about while drawing
      if (at_row != r || at_col != c) MoveTo(out, r, c);
      CellStyle s = StyleFor(cells[i + 1], monochrome_);
      if (!have_style || s != style) {
        out += Sgr(s, mode_);
        style = s;
        have_style = true;
      }
      pc::AppendUtf8(out, pc::kCp437[cells[i]]);
      // The glyphs of the control bytes are ones some terminals draw wider
      // than a cell: place the next cell explicitly after one of them.
      at_row = r;
      at_col = (cells[i] >= 0x01 && cells[i] < 0x20) || c + 1 == kCols ? -1 : c + 1;
      shown_[i] = cells[i];
      shown_[i + 1] = cells[i + 1];
    }
  }
  valid_ = true;
  if (out.empty() && cursor == cursor_) return out;
  if (have_style) out += "\x1b[0m";
  if (cursor.visible) {
    MoveTo(out, cursor.row, cursor.col);
    if (full || cursor.decscusr != cursor_.decscusr || !cursor_.visible) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\x1b[%d q", cursor.decscusr);
      out += buf;
    }
    out += "\x1b[?25h";
  } else if (!have_style && !full) {
    out += "\x1b[?25l";  // (drawing cells hid it already)
  }
  cursor_ = cursor;
  return out;
}

std::string ScreenAsText(const std::uint8_t* cells) {
  std::string text, blank_rows;
  for (int r = 0; r < kRows; ++r) {
    int len = kCols;
    while (len > 0) {
      std::uint8_t ch = cells[(r * kCols + len - 1) * 2];
      if (ch != 0x00 && ch != 0x20 && ch != 0xFF) break;
      --len;
    }
    if (len == 0) {
      blank_rows += '\n';
      continue;
    }
    text += blank_rows;
    blank_rows.clear();
    for (int c = 0; c < len; ++c) pc::AppendUtf8(text, pc::kCp437[cells[(r * kCols + c) * 2]]);
    text += '\n';
  }
  return text;
}

}  // namespace run
