// The document carried in the program image: the header at image offsets
// 03h-29h and the line records that follow the last byte of code.
#pragma once
#include "../types.h"

struct DocumentHeader {
  u16 line_count;
  u8 text_attr;
  u8 status_attr;
  u8 marker1_attr;
  u8 marker1_char;
  u8 marker2_attr;
  u8 marker2_char;
  u8 marker3_attr;
  u8 marker3_char;
  u8 reserved[18];
  char source_name[10];
  u8 reserved_end;
} __attribute__((packed));

static_assert(sizeof(DocumentHeader) == 0x27, "the header spans image offsets 03h-29h");

// Filled in by the packer; never written while the program runs.
extern DocumentHeader document_header;

// The first line record: the byte after the code.
extern "C" u8 __records[];

// Offsets 80h-FFh of the program segment prefix: the command tail at start,
// then the scratch line that holds one tab-expanded line.
constexpr u16 kScratchLineOffset = 0x80;
constexpr u16 kScratchLineSize = 128;
inline u8* ScratchLine() { return AtOffset<u8>(kScratchLineOffset); }

struct LineText {
  const u8* text;  // first text byte of the record
  u16 length;      // 0 to 255
};

struct ExpandedLine {
  const u8* next;  // the place just after the last byte taken
  u16 width;       // bytes now in the scratch line, 0 to 128
};

// The record of a line by its 1-based number (1 to line_count).
const u8* LineAddress(u16 number);

// A record's length and the place of its first text byte.
LineText TakeLineLength(const u8* record);

// Copies count bytes from text into the scratch line, each TAB as eight
// blanks. Never writes past the 128 bytes of the scratch line.
ExpandedLine ExpandTabs(const u8* text, u16 count);
