// The highlight of the last search hit, painted into the attribute bytes.
#include "../platform/platform.h"
#include "../viewer.h"

namespace {

// The cell column of the hit's first byte: a TAB takes eight cells, a
// marker byte none (8-bit, as the column field is).
u8 MatchDisplayColumn() {
  u8 column = search.match_offset;
  const u8* text = LineAddress(static_cast<u16>(search.search_from + 1)) + 1;
  for (u8 k = 0; k < search.match_offset; ++k) {
    u8 c = text[k];
    if (c == '\t')
      column = static_cast<u8>(column + 7);
    else if (c == document_header.marker3_char || c == document_header.marker1_char ||
             c == document_header.marker2_char)
      --column;
  }
  search.match_column = column;
  return column;
}

u16 MatchRowOffset() { return static_cast<u16>(search.match_row * 160); }

}  // namespace

void HighlightMatch() {
  // Only a hit that is on shows: no walk to its line on the other passes.
  if (search.highlight_on != 1) return;
  u16 place = static_cast<u16>(MatchRowOffset() + 2 * MatchDisplayColumn());
  u8 attr = viewer.screen_segment == 0xB800 ? static_cast<u8>(document_header.status_attr | 0x08) : 0xF0;
  VideoSelectSegment(viewer.screen_segment);
  for (u8 k = search.find_field.char_count; k && place < 4000; --k) {
    VideoWriteByte(static_cast<u16>(place + 1), attr);
    place = static_cast<u16>(place + 2);
  }
}
