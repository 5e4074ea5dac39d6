#include "document.h"

// Shipped colours and markers; the packer sets line_count and source_name.
__attribute__((section(".header"), used)) DocumentHeader document_header = {
    0,    0x1F, 0x4E, 0x20, 0xE0, 0x50, 0xE1, 0x07, 0xE2, {0},
    {'D', 'O', 'C', '.', 'T', 'X', 'T', 0, 0, 0},     0,
};

const u8* LineAddress(u16 number) {
  const u8* place = __records;
  while (--number) place += static_cast<u16>(*place + 1);
  return place;
}

LineText TakeLineLength(const u8* record) { return {record + 1, *record}; }

ExpandedLine ExpandTabs(const u8* text, u16 count) {
  u8* out = ScratchLine();
  u16 width = 0;
  for (; count; --count) {
    u8 c = *text++;
    u8 cells = 1;
    if (c == '\t') {
      c = ' ';
      cells = 8;
    }
    do {
      if (width == kScratchLineSize) break;
      out[width++] = c;
    } while (--cells);
  }
  return {text, width};
}
