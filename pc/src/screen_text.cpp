// The screen as text for failure messages: glyphs, then an attribute map.
#include "pc/screen_text.h"

#include <cstdio>
#include <vector>

#include "pc/cp437.h"
#include "pc/machine.h"

namespace pc {

namespace {
constexpr int kRows = 25;
constexpr int kCols = 80;
}  // namespace

std::string RowText(const std::uint8_t* cells, int row) {
  std::string s;
  for (int c = 0; c < kCols; ++c) AppendUtf8(s, kCp437[cells[(row * kCols + c) * 2]]);
  return s;
}

std::string RowBytes(const std::uint8_t* cells, int row) {
  std::string s;
  for (int c = 0; c < kCols; ++c) s += static_cast<char>(cells[(row * kCols + c) * 2]);
  return s;
}

std::string ScreenText(const std::uint8_t* cells, bool with_attributes) {
  std::string out;
  char num[16];
  out += "    +" + std::string(kCols, '-') + "+\n";
  for (int r = 0; r < kRows; ++r) {
    std::snprintf(num, sizeof num, "%2d  |", r);
    out += num;
    out += RowText(cells, r);
    out += "|\n";
  }
  out += "    +" + std::string(kCols, '-') + "+\n";
  if (!with_attributes) return out;

  // Attribute map: one letter per distinct attribute, in order of appearance.
  std::vector<int> letter(256, -1);
  std::vector<std::uint8_t> order;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const int kMaxLetters = static_cast<int>(sizeof kLetters - 1);
  std::string map;
  for (int r = 0; r < kRows; ++r) {
    std::snprintf(num, sizeof num, "%2d  |", r);
    map += num;
    for (int c = 0; c < kCols; ++c) {
      std::uint8_t a = cells[(r * kCols + c) * 2 + 1];
      if (letter[a] < 0) {
        letter[a] = static_cast<int>(order.size());
        order.push_back(a);
      }
      map += letter[a] < kMaxLetters ? kLetters[letter[a]] : '?';
    }
    map += "|\n";
  }
  out += "attributes:";
  for (std::size_t i = 0; i < order.size(); ++i) {
    std::snprintf(num, sizeof num, " %c=%02X", i < static_cast<std::size_t>(kMaxLetters) ? kLetters[i] : '?', order[i]);
    out += num;
  }
  out += "\n" + map;
  return out;
}

std::string ScreenText(const Machine& m, bool with_attributes) {
  char head[96];
  std::snprintf(head, sizeof head, "screen %04X, cursor row %u col %u shape %04X%s\n", m.VideoSegment(),
                m.CursorRow(), m.CursorCol(), m.CursorShape(), m.CursorHidden() ? " (hidden)" : "");
  return head + ScreenText(m.ScreenCells(), with_attributes);
}

}  // namespace pc
