// Document probe: walks the line records placed behind its code with the
// viewer's own LineAddress, TakeLineLength and ExpandTabs, records what each
// returns, and writes each expanded scratch line to standard output.
#include "document/document.h"
#include "entry.h"
#include "platform/platform.h"

struct LineReport {
  u16 address;  // LineAddress(n)
  u16 text;     // TakeLineLength: first text byte
  u16 length;   // TakeLineLength: length
  u16 next;     // ExpandTabs: place after the last byte taken
  u16 width;    // ExpandTabs: bytes in the scratch line
} __attribute__((packed));

constexpr int kMaxLines = 40;

extern "C" {
__attribute__((used)) LineReport __probe_lines[kMaxLines] = {{1, 0, 0, 0, 0}};
__attribute__((used)) u16 __probe_count = 0;
}

DOS_IMAGE_ENTRY(ProbeMain);

extern "C" [[noreturn]] void ProbeMain() {
  u16 n = document_header.line_count;
  if (n > kMaxLines) n = kMaxLines;
  for (u16 i = 1; i <= n; ++i) {
    LineReport& r = __probe_lines[i - 1];
    const u8* record = LineAddress(i);
    LineText t = TakeLineLength(record);
    ExpandedLine e = ExpandTabs(t.text, t.length);
    r.address = OffsetOf(record);
    r.text = OffsetOf(t.text);
    r.length = t.length;
    r.next = OffsetOf(e.next);
    r.width = e.width;
    DosWriteHandle(1, ScratchLine(), e.width);
    __probe_count = i;
  }
  DosExit(0);
}
