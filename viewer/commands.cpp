// The special commands: help, find and repeat, chapter and FFh searches,
// text copy and print.
#include "platform/platform.h"
#include "viewer.h"

namespace {

const char find_prompt_text[20] = {' ', 'F', 'i', 'n', 'd', ':', ' ', ' ', ' ', ' ',
                                   ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

constexpr Dispatch kSearchDue = {0, true};

Dispatch FindPrompt() {
  SetCursor(24, 34);
  WriteStdout(find_prompt_text, sizeof find_prompt_text);
  ShowCursor();
  SetCursor(24, 40);
  InputField* field = AsField(search.find_field);
  ReadFieldInput(field);  // ESC keeps what was typed, as Enter does
  HideCursor();
  ShowStatusLine();
  if (field->char_count == 0) return {0x0920, false};
  LowercasePattern(field);
  StartFreshSearch();
  return kSearchDue;
}

Dispatch MarkSearch(u8 mark) {
  PrepareMarkerSearch(mark);
  StartFreshSearch();
  return kSearchDue;
}

}  // namespace

Dispatch DispatchCommandKey(CommandKey key) {
  if (viewer.pause_mode) return {key, false};
  u8 code = LowByte(key);
  if (HighByte(key) == 0) {
    switch (code) {
      case key::kF7: return FindPrompt();
      case key::kF8: return kSearchDue;
      case key::kF2: return MarkSearch(0x00);
      case key::kF3: return MarkSearch(0xFF);
      case key::kAltF: return {CloneToDisk(), false};
      case key::kAltH: return {PrintDocument(), false};
      case key::kF1: return {ShowHelp(), false};
      default: return {key, false};
    }
  }
  if (code >= 'a' && code <= 'z') {
    code = static_cast<u8>(code & ~0x20);
    key = static_cast<CommandKey>((key & 0xFF00) | code);
  }
  if (code == 'R') return kSearchDue;
  if (code == 'F') return FindPrompt();
  return {key, false};
}
