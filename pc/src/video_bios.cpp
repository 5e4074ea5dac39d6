#include "video_bios.h"

#include <cstring>

#include "memory.h"
#include "text.h"

namespace pc {

VideoBios::VideoBios(const MachineConfig& config, GuestMemory& memory) : ega_answers_(config.ega_answers) {
  const bool mono = config.adapter == Adapter::Monochrome;
  video_base_ = mono ? kMonoBase : kColourBase;
  ega_mode_ = config.ega_mode_byte.value_or(mono ? 0x01 : 0x00);
  std::uint8_t video_bits = config.equipment_video_bits.value_or(mono ? 3 : 2) & 3;
  equipment_ = static_cast<std::uint16_t>(0x0001 | video_bits << 4);  // one floppy drive
  shape_ = config.cursor_shape.value_or(mono ? 0x0B0C : 0x0607);
  row_ = config.cursor_row;
  col_ = config.cursor_col;
  page_ = memory.Window(video_base_, kPageBytes);

  // BIOS data area: equipment word, video mode, columns, CRT port, rows.
  std::uint8_t* bda = memory.Window(0x400, 0x100);
  bda[0x10] = equipment_ & 0xFF;
  bda[0x11] = equipment_ >> 8;
  bda[0x49] = mono ? 7 : 3;
  bda[0x4A] = kCols;
  bda[0x63] = mono ? 0xB4 : 0xD4;
  bda[0x64] = 0x03;
  bda[0x84] = kRows - 1;
  for (std::uint32_t base : {kMonoBase, kColourBase}) {
    std::uint8_t* cells = memory.Window(base, kRows * kCols * 2);
    for (int i = 0; i < kRows * kCols; ++i) {
      cells[i * 2] = ' ';
      cells[i * 2 + 1] = 0x07;
    }
  }
}

void VideoBios::PutCell(int row, int col, std::uint8_t ch, const std::uint8_t* attr) {
  std::uint8_t* cell = page_ + (row * kCols + col) * 2;
  cell[0] = ch;
  if (attr) cell[1] = *attr;
}

void VideoBios::ScrollUp(int top, int left, int bottom, int right, int lines, std::uint8_t attr) {
  if (bottom >= kRows) bottom = kRows - 1;
  if (right >= kCols) right = kCols - 1;
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  if (lines <= 0 || lines >= height) lines = height;
  for (int r = top; r <= bottom - lines; ++r)
    std::memmove(page_ + (r * kCols + left) * 2, page_ + ((r + lines) * kCols + left) * 2, (right - left + 1) * 2);
  for (int r = bottom - lines + 1; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) {
      page_[(r * kCols + c) * 2] = ' ';
      page_[(r * kCols + c) * 2 + 1] = attr;
    }
}

void VideoBios::NewLine() {
  if (row_ >= kRows - 1) {
    // As the BIOS teletype output does, the new bottom row takes the
    // attribute of the cell the cursor stands on.
    int col = col_ < kCols ? col_ : kCols - 1;
    ScrollUp(0, 0, kRows - 1, kCols - 1, 1, page_[((kRows - 1) * kCols + col) * 2 + 1]);
    row_ = kRows - 1;
  } else {
    ++row_;
  }
}

void VideoBios::ConsoleGlyph(std::uint8_t c) {
  if (col_ >= kCols) {
    col_ = 0;
    NewLine();
  }
  if (row_ < kRows) PutCell(row_, col_, c, nullptr);
  if (++col_ >= kCols) {
    col_ = 0;
    NewLine();
  }
}

void VideoBios::ConsoleByte(std::uint8_t c) {
  switch (c) {
    case 0x07: ++beeps_; break;
    case 0x0D: col_ = 0; break;
    case 0x0A: NewLine(); break;
    case 0x08:
      if (col_ > 0) --col_;
      break;
    case 0x09:
      do ConsoleGlyph(' ');
      while (col_ % 8 != 0);
      break;
    default: ConsoleGlyph(c); break;
  }
}

void VideoBios::ConsoleText(const char* text) {
  for (; *text; ++text) ConsoleByte(static_cast<std::uint8_t>(*text));
}

Outcome VideoBios::Int10(Cpu& cpu) {
  const std::uint16_t ax = cpu.Get(Reg::AX), bx = cpu.Get(Reg::BX), cx = cpu.Get(Reg::CX), dx = cpu.Get(Reg::DX);
  const std::uint8_t ah = ax >> 8, al = ax & 0xFF, bh = bx >> 8, bl = bx & 0xFF;
  auto unsupported = [&]() -> Outcome {
    return Stop{End::Unsupported, "unsupported service INT 10h AH=" + Hex(ah, 2) + "h AL=" + Hex(al, 2) + "h BX=" +
                                      Hex(bx, 4) + "h at " + cpu.WhereInt()};
  };
  switch (ah) {
    case 0x01: shape_ = cx; return {};
    case 0x02:
      if (bh != 0) return unsupported();
      row_ = dx >> 8;
      col_ = dx & 0xFF;
      return {};
    case 0x03:
      if (bh != 0) return unsupported();
      cpu.Set(Reg::CX, shape_);
      cpu.Set(Reg::DX, static_cast<std::uint16_t>(row_ << 8 | col_));
      return {};
    case 0x06: ScrollUp(cx >> 8, cx & 0xFF, dx >> 8, dx & 0xFF, al, bh); return {};
    case 0x09:
    case 0x0A: {
      if (bh != 0) return unsupported();
      int pos = row_ * kCols + col_;
      for (std::uint16_t i = 0; i < cx && pos < kRows * kCols; ++i, ++pos)
        PutCell(pos / kCols, pos % kCols, al, ah == 0x09 ? &bl : nullptr);
      return {};
    }
    case 0x0B:
      if (bh != 0) return unsupported();
      border_ = bl;
      ++border_calls_;
      return {};
    case 0x12:
      if (!ega_answers_) return {};  // a BIOS without the function changes nothing
      if (bl != 0x10) return unsupported();
      cpu.Set(Reg::BX, static_cast<std::uint16_t>(ega_mode_ << 8 | 0x03));
      cpu.Set(Reg::CX, 0x0000);
      return {};
    default: return unsupported();
  }
}

}  // namespace pc
