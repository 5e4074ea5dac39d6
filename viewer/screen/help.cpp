// The help box: a framed list of the keys over the upper left of the page.
#include "../platform/platform.h"
#include "../viewer.h"

namespace {

// 16 lines of 39 characters, each followed by CR LF (the string's closing
// NUL lies outside the 656 bytes written).
const char help_box[657] =
    "\xDA""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4"" ESC: Return \xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xBF""\r\n"
    "\xB3""    Help for Quillane                \xB3""\r\n"
    "\xC3""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xB4""\r\n"
    "\xB3"" F1    :  Help       (This Screen )  \xB3""\r\n"
    "\xB3"" F2    :  Other Chapters             \xB3""\r\n"
    "\xB3"" F3-F6 :  Not Used                   \xB3""\r\n"
    "\xB3"" F, F7 :  Find String                \xB3""\r\n"
    "\xB3"" R, F8 :  Repeat Find                \xB3""\r\n"
    "\xB3"" PgUp  :  Up a Screen                \xB3""\r\n"
    "\xB3"" PgDn  :  Down a Screen              \xB3""\r\n"
    "\xB3"" UpKey :  Up a Line                  \xB3""\r\n"
    "\xB3"" DnKey :  Down a Line                \xB3""\r\n"
    "\xB3"" Alt-F :  Send Scriptures to Disk    \xB3""\r\n"
    "\xB3"" Alt-H :  Send Scriptures to Printer \xB3""\r\n"
    "\xB3"" (0-9) :  Jump to Page #             \xB3""\r\n"
    "\xC0""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xC4""\xD9""\r\n";

static_assert(sizeof help_box - 1 == 656, "help box is 16 lines of 39 characters and CR LF");

}  // namespace

CommandKey ShowHelp() {
  u8 attr = viewer.screen_segment == 0xB800 ? document_header.marker3_attr : 0x0F;
  BiosClearWindow(attr, 0x0000, 0x1028);
  SetCursor(0, 0);
  DosWriteHandle(1, help_box, 656);
  while (LowByte(ReadCommandKey()) != key::kEsc) {
  }
  viewer.keep_page = 1;
  return 0x0000;
}
