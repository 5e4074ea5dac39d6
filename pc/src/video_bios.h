// The video BIOS (INT 10h) and the equipment word (INT 11h), on the text
// adapter's page 0; and the console output that DOS writes through it.
#pragma once

#include <cstdint>
#include <optional>

#include "cpu.h"
#include "service.h"

namespace pc {

class GuestMemory;

class VideoBios {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;
  static constexpr std::uint32_t kMonoBase = 0xB0000;
  static constexpr std::uint32_t kColourBase = 0xB8000;
  static constexpr std::uint32_t kPageBytes = kRows * kCols * 2;  // what the services write

  // Sets the BIOS data area's video fields and the equipment word, and
  // blanks both text pages in light grey.
  VideoBios(const MachineConfig& config, GuestMemory& memory);

  Outcome Int10(Cpu& cpu);
  void Int11(Cpu& cpu) { cpu.Set(Reg::AX, equipment_); }

  // One byte of console output, as DOS's console driver writes it: BEL
  // beeps, CR, LF, BS and TAB move the cursor, everything else is a glyph;
  // the screen scrolls up from the bottom row.
  void ConsoleByte(std::uint8_t c);
  void ConsoleText(const char* text);

  std::uint32_t video_base() const { return video_base_; }
  const std::uint8_t* cells() const { return page_; }
  std::uint8_t row() const { return row_; }
  std::uint8_t col() const { return col_; }
  std::uint16_t shape() const { return shape_; }
  std::optional<std::uint8_t> border() const { return border_; }
  unsigned border_calls() const { return border_calls_; }
  unsigned beeps() const { return beeps_; }

 private:
  void PutCell(int row, int col, std::uint8_t ch, const std::uint8_t* attr);
  void ScrollUp(int top, int left, int bottom, int right, int lines, std::uint8_t attr);
  void NewLine();
  void ConsoleGlyph(std::uint8_t c);

  const bool ega_answers_;
  std::uint8_t ega_mode_;
  std::uint16_t equipment_;
  std::uint32_t video_base_;
  std::uint8_t* page_;  // the active adapter's page 0: 80x25 cells

  std::uint8_t row_, col_;
  std::uint16_t shape_;
  std::optional<std::uint8_t> border_;
  unsigned border_calls_ = 0;
  unsigned beeps_ = 0;
};

}  // namespace pc
