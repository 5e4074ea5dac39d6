// Page drawing in both modes, the status row and the small screen services.
#include "../platform/platform.h"
#include "../viewer.h"

namespace {

constexpr u16 kScreenCells = 2000;  // 80 x 25
constexpr u16 kPageCells = 1920;    // rows 0-23

// The two status rows, 79 characters each (no terminator: column 79 is
// never painted):
//   " ESC:Exit   F1:Help   F/R:Find/Repeat   #:Page   Home   End   PgUp  ↑↓  PgDn   "
//   " Press Any Key to Continue" + 41 blanks + "ESC to Quit "
const char status_text[79] = {
    ' ', 'E', 'S', 'C', ':', 'E', 'x', 'i', 't', ' ', ' ', ' ', 'F', '1', ':', 'H', 'e', 'l', 'p', ' ',
    ' ', ' ', 'F', '/', 'R', ':', 'F', 'i', 'n', 'd', '/', 'R', 'e', 'p', 'e', 'a', 't', ' ', ' ', ' ',
    '#', ':', 'P', 'a', 'g', 'e', ' ', ' ', ' ', 'H', 'o', 'm', 'e', ' ', ' ', ' ', 'E', 'n', 'd', ' ',
    ' ', ' ', 'P', 'g', 'U', 'p', ' ', ' ', 0x18, 0x19, ' ', ' ', 'P', 'g', 'D', 'n', ' ', ' ', ' '};

const char pause_status_text[79] = {
    ' ', 'P', 'r', 'e', 's', 's', ' ', 'A', 'n', 'y', ' ', 'K', 'e', 'y', ' ', 't', 'o', ' ', 'C', 'o',
    'n', 't', 'i', 'n', 'u', 'e', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', 'E', 'S', 'C', ' ', 't', 'o', ' ', 'Q', 'u', 'i', 't', ' '};

// Set once a bounded retrace wait has run out: the status port shows no
// retrace on this machine (no colour adapter answers), so later waits would
// only stall the drawing.
u8 retrace_missing = 0;

struct LineEnd {
  const u8* next;  // the record after this one
  u8 attr;         // attribute in force after the line
};

void PutCell(u16& cell, u8 c, u8 attr) {
  if (cell < kScreenCells) VideoWriteCell(static_cast<u16>(cell * 2), static_cast<u16>(attr << 8 | c));
  ++cell;
}

u8 ToggleMarker(u8 attr, u8 marker_attr) {
  return attr == marker_attr ? document_header.text_attr : marker_attr;
}

LineEnd DrawLineDirect(const u8* record, u8 attr, u16 cell) {
  u16 length = *record++;
  for (; length; --length) {
    u8 c = *record++;
    if (c == '\t') {
      for (u8 k = 8; k; --k) PutCell(cell, ' ', attr);
    } else if (c == document_header.marker1_char) {
      attr = ToggleMarker(attr, document_header.marker1_attr);
    } else if (c == document_header.marker2_char) {
      attr = ToggleMarker(attr, document_header.marker2_attr);
    } else if (c == document_header.marker3_char) {
      attr = ToggleMarker(attr, document_header.marker3_attr);
    } else {
      if (!viewer.no_retrace_wait) WaitVerticalRetrace();
      PutCell(cell, c, attr);
    }
  }
  return {record, attr};
}

void PaintStatusText(const char* text) {
  for (u8 column = 0; column < 79; ++column) {
    SetCursor(24, column);
    BiosWriteCharAttr(static_cast<u8>(text[column]), document_header.status_attr);
  }
}

const char* StatusTextOfMode() { return viewer.pause_mode ? pause_status_text : status_text; }

}  // namespace

void SetCursor(u8 row, u8 column) { BiosSetCursor(static_cast<u16>(row << 8 | column)); }

void WaitVerticalRetrace() {
  if (retrace_missing) return;
  // About 65,000 reads of an ISA port take longer than one frame, so a
  // colour adapter always shows a retrace within the bound.
  u16 tries = 0;
  do {
    if (ReadAdapterStatus() & 0x08) return;
  } while (--tries);
  retrace_missing = 1;
}

void ClearTextArea() {
  if (viewer.direct_video) {
    if (!viewer.no_retrace_wait) WaitVerticalRetrace();
    VideoSelectSegment(viewer.screen_segment);
    VideoFillCells(0, static_cast<u16>(document_header.text_attr << 8), kPageCells);
  } else {
    BiosClearWindow(viewer.clear_attr, 0x0000, 0x174F);
  }
}

u16 PageLineCount() {
  u16 count = document_header.line_count;
  u16 first = viewer.next_line;
  if (first >= count) return 0;
  u16 left = static_cast<u16>(count - first);
  return left < viewer.page_lines ? left : viewer.page_lines;
}

void DrawPageDirect() {
  ClearTextArea();
  u16 lines = PageLineCount();
  if (!lines) return;
  u8 attr = viewer.clear_attr;
  const u8* record = LineAddress(static_cast<u16>(viewer.next_line + 1));
  u16 cell = 0;
  do {
    LineEnd end = DrawLineDirect(record, attr, cell);
    record = end.next;
    attr = end.attr;
    cell = static_cast<u16>(cell + 80);
    ++viewer.next_line;
  } while (--lines);
}

void DrawPageStdout() {
  ClearTextArea();
  ShowStatusLine();
  SetCursor(0, 0);
  u16 lines = PageLineCount();
  if (lines) {
    const u8* record = LineAddress(static_cast<u16>(viewer.next_line + 1));
    do {
      u8 length = *record;
      if (length == 0) {
        WriteStdout(CrLf(), 2);
        ++record;
      } else {
        ExpandedLine line = ExpandTabs(record + 1, length);
        WriteStdout(ScratchLine(), line.width);
        // A line of exactly 80 bytes ends where the console wraps; a wider
        // one needs its CR LF like any other.
        if (length != 80) WriteStdout(CrLf(), 2);
        record = line.next;
      }
      ++viewer.next_line;
    } while (--lines);
  }
  SetCursor(search.match_row, search.match_offset);
}

void ShowStatusLine() {
  PaintStatusText(StatusTextOfMode());
  SetCursor(24, 34);
}

void ShowInitialStatusLine() { PaintStatusText(StatusTextOfMode()); }
