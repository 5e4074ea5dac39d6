// Search over the document's lines, without regard to the case of A-Z.
#include "platform/platform.h"
#include "viewer.h"

SearchState search = {
    0, 0, 0, 0, {12, 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0x20, static_cast<u8>(0x80)}, 0, 0, 0, 0, 0,
};

namespace {

u8 Fold(u8 c) { return (c >= 'A' && c <= 'Z') ? static_cast<u8>(c | 0x20) : c; }

// The first offset in the line that holds the pattern, or -1.
i16 FindInLine(LineText line, const u8* pattern, u8 n) {
  if (!n) return -1;
  for (u16 i = 0; i + n <= line.length; ++i) {
    u8 k = 0;
    while (Fold(line.text[i + k]) == Fold(pattern[k]))
      if (++k == n) return static_cast<i16>(i);
  }
  return -1;
}

}  // namespace

void StartFreshSearch() {
  search.search_to = document_header.line_count;
  search.search_from = viewer.top_line;
  search.search_restart = viewer.top_line;
  if (viewer.top_line) search.search_wrap = 1;
}

void PrepareMarkerSearch(u8 mark) {
  search.marker_search = 1;
  search.find_field.char_count = 1;
  search.find_field.chars[0] = mark;
  u16 x = static_cast<u16>(viewer.top_line + search.match_row + 1);
  if (x >= document_header.line_count) x = 0;
  search.search_restart = x;
  viewer.top_line = x;
}

void LowercasePattern(InputField* field) {
  u8* chars = field->chars();
  for (u8 i = 0; i < field->char_count; ++i) chars[i] = Fold(chars[i]);
}

SearchResult SearchForward() {
  const u8 n = search.find_field.char_count;
  const u8* pattern = search.find_field.chars;
  const u16 count = document_header.line_count;
  for (;;) {
    u16 line = static_cast<u16>(search.search_from + 1);
    if (line < count) {
      const u8* record = LineAddress(static_cast<u16>(line + 1));
      for (;;) {
        LineText text = TakeLineLength(record);
        i16 at = FindInLine(text, pattern, n);
        if (at >= 0) {
          search.match_offset = static_cast<u8>(at);
          search.search_from = line;
          u16 top = PageToTopLine(static_cast<u16>(line / 24 + 1));
          search.match_row = static_cast<u8>(line - top);
          SetCursor(search.match_row, search.match_offset);
          search.highlight_on = 1;
          return {top, true};
        }
        record = text.text + text.length;
        ++line;
        if (static_cast<u16>(line + 1) > search.search_to || line >= count) break;
      }
    }
    if (search.search_wrap != 1) break;
    search.search_from = 0;
    search.search_wrap = 0;
    search.search_to = search.search_restart;
  }
  DosPutChar(0x07);
  ClearMatchMark();
  u16 back = viewer.top_line;
  if (search.marker_search == 1) {
    search.marker_search = 0;
    --back;
  }
  return {back, false};
}
