// The status-row line editor and the page prompt.
#include "platform/platform.h"
#include "viewer.h"

InputFieldRecord<3> page_field = {3, 0, {0, 0, 0}, '0', '9'};

namespace {

const char page_prompt_text[11] = {' ', 'P', 'a', 'g', 'e', ':', ' ', ' ', ' ', ' ', ' '};

void ShowPagePrompt() {
  SetCursor(24, 44);
  WriteStdout(page_prompt_text, sizeof page_prompt_text);
  SetCursor(24, 51);
}

u16 ParsePageNumber() {
  u16 sum = 0;
  u16 place = 1;
  for (u8 i = page_field.char_count; i;) {
    --i;
    sum = static_cast<u16>(sum + (page_field.chars[i] & 0x0F) * place);
    place = static_cast<u16>(place * 10);
  }
  return PageToTopLine(sum);
}

}  // namespace

bool ReadFieldInput(InputField* field) {
  u8 length = field->max_length;
  u8* chars = field->chars();
  i8 lowest = field->lowest_char();
  u8 highest = field->highest_char();
  u8 room = length;
  bool abandoned = false;
  for (;;) {
    u8 c = DosReadChar();
    if (c == 0x08) {
      if (room == length) continue;
      ++room;
      u16 at = BiosReadCursor().row_col;
      if (LowByte(at)) --at;
      BiosSetCursor(at);
      BiosWriteChar(' ');
    } else if (c == 0x1B) {
      abandoned = true;
      break;
    } else if (c == 0x0D) {
      break;
    } else if (c == 0x00) {
      DosReadChar();
    } else if (static_cast<i8>(c) >= lowest && c <= highest) {
      chars[length - room] = c;
      DosPutChar(c);
      if (--room == 0) break;
    }
  }
  field->char_count = static_cast<u8>(length - room);
  return abandoned;
}

u16 HandleDigitKey(CommandKey key) {
  u8 c = LowByte(key);
  if (c >= '0' && c <= '9') {
    ShowCursor();
    ShowPagePrompt();
    if (!ReadFieldInput(AsField(page_field))) {
      viewer.next_line = ParsePageNumber();
      viewer.redraw = 1;
    }
  }
  // With no page typed the page stays, and next_line keeps the line after it.
  ShowStatusLine();
  HideCursor();
  return viewer.next_line;
}
