// The command step: one key turned into the next top line, a redraw flag
// and the decision to quit.
#include "viewer.h"

namespace {

constexpr i16 kPage = 24;

u16 PageDownTop() { return ClampTopLine(static_cast<i16>(viewer.next_line)); }

u16 PageUpTop() {
  i16 next = static_cast<i16>(viewer.next_line);
  if (static_cast<i16>(next - kPage) <= 0) return 0;
  return ClampTopLine(static_cast<i16>(next - 2 * kPage));
}

u16 LineUpTop() { return ClampTopLine(static_cast<i16>(viewer.top_line - 1)); }

u16 LineDownTop() { return ClampTopLine(static_cast<i16>(viewer.next_line - (kPage - 1))); }

}  // namespace

u16 ClampTopLine(i16 candidate) {
  if (candidate >= static_cast<i16>(document_header.line_count)) return viewer.top_line;
  if (candidate < 0) return 0;
  return static_cast<u16>(candidate);
}

u16 PageToTopLine(u16 page) {
  u8 index = static_cast<u8>(page - 1);
  return ClampTopLine(static_cast<i16>(index * kPage));
}

void ClearMatchMark() {
  search.match_row = 0;
  search.match_offset = 0;
  search.search_restart = 0;
  search.highlight_on = 0;
}

bool NextCommand() {
  viewer.redraw = 1;
  Dispatch d = DispatchCommandKey(ReadCommandKey());
  u16 top;
  if (d.search_due) {
    top = SearchForward().line;
  } else {
    ClearMatchMark();
    CommandKey value = d.value;
    if (LowByte(value) == key::kEsc) return true;
    if (viewer.pause_mode == 1) {
      if (viewer.next_line >= document_header.line_count) ExitWithClearScreen();
      top = PageDownTop();
    } else if (HighByte(value)) {
      if (viewer.keep_page == 1) {
        viewer.keep_page = 0;
        viewer.redraw = 1;
        top = viewer.top_line;
      } else {
        viewer.redraw = 0;
        top = HandleDigitKey(value);
      }
    } else {
      switch (LowByte(value)) {
        case key::kPgDn: top = PageDownTop(); break;
        case key::kPgUp: top = PageUpTop(); break;
        case key::kUp: top = LineUpTop(); break;
        case key::kDown: top = LineDownTop(); break;
        case key::kHome: top = 0; break;
        case key::kEnd:
          top = ClampTopLine(static_cast<i16>(document_header.line_count - kPage));
          break;
        default:
          // An unlisted key draws nothing, and next_line keeps the line
          // after the page on screen for the next navigation key; after a
          // dialog the page on screen is drawn again from its top.
          if (viewer.keep_page == 1) {
            viewer.keep_page = 0;
            top = viewer.top_line;
          } else {
            viewer.redraw = 0;
            top = viewer.next_line;
          }
      }
    }
  }
  if (top == 0xFFFF) top = 0;
  viewer.next_line = top;
  return false;
}
