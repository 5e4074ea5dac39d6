// The help box: a framed list of the keys over the upper left of the page.
#include "../platform/platform.h"
#include "../viewer.h"

namespace {

// The frame, in code page 437 box-drawing characters.
#define CORNER_TOP_LEFT "\xDA"
#define CORNER_TOP_RIGHT "\xBF"
#define CORNER_BOTTOM_LEFT "\xC0"
#define CORNER_BOTTOM_RIGHT "\xD9"
#define TEE_LEFT "\xC3"
#define TEE_RIGHT "\xB4"
#define SIDE "\xB3"
#define LINE1 "\xC4"
#define LINE11 LINE1 LINE1 LINE1 LINE1 LINE1 LINE1 LINE1 LINE1 LINE1 LINE1 LINE1
#define LINE13 LINE11 LINE1 LINE1
#define LINE37 LINE11 LINE11 LINE11 LINE1 LINE1 LINE1 LINE1

// 16 lines of 39 characters, each followed by CR LF (the string's closing
// NUL lies outside the 656 bytes written).
const char help_box[657] =
    CORNER_TOP_LEFT LINE13 " ESC: Return " LINE11 CORNER_TOP_RIGHT "\r\n"
    SIDE "    Help for Quillane                " SIDE "\r\n"
    TEE_LEFT LINE37 TEE_RIGHT "\r\n"
    SIDE " F1    :  Help       (This Screen )  " SIDE "\r\n"
    SIDE " F2    :  Other Chapters             " SIDE "\r\n"
    SIDE " F3-F6 :  Not Used                   " SIDE "\r\n"
    SIDE " F, F7 :  Find String                " SIDE "\r\n"
    SIDE " R, F8 :  Repeat Find                " SIDE "\r\n"
    SIDE " PgUp  :  Up a Screen                " SIDE "\r\n"
    SIDE " PgDn  :  Down a Screen              " SIDE "\r\n"
    SIDE " UpKey :  Up a Line                  " SIDE "\r\n"
    SIDE " DnKey :  Down a Line                " SIDE "\r\n"
    SIDE " Alt-F :  Send Scriptures to Disk    " SIDE "\r\n"
    SIDE " Alt-H :  Send Scriptures to Printer " SIDE "\r\n"
    SIDE " (0-9) :  Jump to Page #             " SIDE "\r\n"
    CORNER_BOTTOM_LEFT LINE37 CORNER_BOTTOM_RIGHT "\r\n";

static_assert(sizeof help_box - 1 == 656, "help box is 16 lines of 39 characters and CR LF");

}  // namespace

CommandKey ShowHelp() {
  u8 attr = viewer.screen_segment == 0xB800 ? document_header.marker3_attr : 0x0F;
  BiosClearWindow(attr, 0x0000, 0x1028);
  SetCursor(0, 0);
  WriteStdout(help_box, 656);
  while (LowByte(ReadCommandKey()) != key::kEsc) {
  }
  viewer.keep_page = 1;
  return 0x0000;
}
