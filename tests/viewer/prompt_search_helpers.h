// Helpers shared by the page-prompt, special-command and search tests: the
// SearchState fields read out of the viewer's memory, the keys of a find,
// and whether a step drew the page.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "harness.h"
#include "viewer_image_layout.h"

namespace viewer_test {
namespace prompt_search {

namespace layout = dayleaf::viewer::layout;

// The status row's 79 painted columns outside pause mode.
inline const std::string kStatusText =
    " ESC:Exit   F1:Help   F/R:Find/Repeat   #:Page   Home   End   PgUp  \x18\x19  PgDn   ";

// SearchState as the viewer holds it (the record is packed in this order).
struct SearchFields {
  std::uint16_t search_from, search_to, search_restart;
  std::uint8_t search_wrap;
  std::uint8_t char_count;
  std::string chars;  // the first char_count bytes
  std::uint8_t match_offset, match_row, highlight_on, marker_search, match_column;
};

inline SearchFields ReadSearch(const Viewer& v) {
  const pc::Machine& m = v.machine();
  const std::uint16_t s = static_cast<std::uint16_t>(layout::search_state);
  SearchFields f;
  f.search_from = m.ProgramWord(s + 0);
  f.search_to = m.ProgramWord(s + 2);
  f.search_restart = m.ProgramWord(s + 4);
  f.search_wrap = m.ProgramByte(s + 6);
  // find_field: max_length at +7, char_count at +8, 12 chars from +9, bounds at +21, +22.
  f.char_count = m.ProgramByte(s + 8);
  pc::Bytes chars = m.ProgramBytes(static_cast<std::uint16_t>(s + 9), f.char_count <= 12 ? f.char_count : 12);
  f.chars.assign(chars.begin(), chars.end());
  f.match_offset = m.ProgramByte(s + 23);
  f.match_row = m.ProgramByte(s + 24);
  f.highlight_on = m.ProgramByte(s + 25);
  f.marker_search = m.ProgramByte(s + 26);
  f.match_column = m.ProgramByte(s + 27);
  return f;
}

// F, the characters, then the key that ends the field (none when the text
// fills the field by itself).
inline std::vector<pc::Key> FindKeys(const std::string& text, std::vector<pc::Key> end = {pc::keys::Enter},
                                     pc::Key open = pc::keys::Char('F')) {
  std::vector<pc::Key> keys{open};
  for (char c : text) keys.push_back(pc::keys::Char(static_cast<std::uint8_t>(c)));
  keys.insert(keys.end(), end.begin(), end.end());
  return keys;
}

// Queues the keys one by one, running to the next wait after each.
inline void PressAll(Viewer& v, const std::vector<pc::Key>& keys) {
  for (const pc::Key& k : keys) v.Press({k});
}

// Bytes the program wrote straight into the page area (rows 0-23) of the
// colour screen while it took the keys: a page draw writes all 3,840.
inline unsigned PageAreaWrites(Viewer& v, const std::vector<pc::Key>& keys) {
  v.machine().EnableTrace(true);
  v.machine().ClearTrace();
  PressAll(v, keys);
  unsigned n = 0;
  for (const pc::TraceEvent& e : v.machine().Trace())
    if (e.kind == pc::TraceEvent::Kind::VideoWrite && e.a >= 0x8000 && e.a < 0x8000 + 3840) ++n;
  v.machine().EnableTrace(false);
  return n;
}

// INT 10h calls with AH = the function, in the trace of the last
// PageAreaWrites-style run (trace left as it was).
inline unsigned BiosCalls(const Viewer& v, std::uint8_t function) {
  unsigned n = 0;
  for (const pc::TraceEvent& e : v.machine().Trace())
    if (e.kind == pc::TraceEvent::Kind::Interrupt && e.a == 0x10 && (e.b >> 8) == function) ++n;
  return n;
}

// A line as direct drawing shows it (no marker bytes here): TABs as eight
// blanks, trailing blanks and 00h left off as RowText leaves them.
inline std::string Displayed(const std::string& line) {
  std::string s;
  for (char c : line) s += c == '\t' ? std::string(8, ' ') : std::string(1, c);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace prompt_search
}  // namespace viewer_test
