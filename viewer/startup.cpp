// Program entry, start-up, the main loop and every way out.
#include "entry.h"
#include "platform/platform.h"
#include "viewer.h"

DOS_IMAGE_ENTRY(ViewerMain);

ViewerState viewer = {
    1,     // no_retrace_wait
    1,     // direct_video
    0,     // screen_segment
    0,     // pause_mode
    0,     // has_mouse
    1,     // redraw
    0,     // keep_page
    0,     // next_line
    0,     // top_line
    24,    // page_lines
    0x07,  // clear_attr
    {0, 0},
};

const char write_error_text[18] = {'D', 'O', 'S', ' ', 'W', 'r', 'i', 't', 'e', ' ',
                                   'E', 'r', 'r', 'o', 'r', '.', '\r', '\n'};

void WriteStdout(const void* bytes, u16 count) { DosWriteHandle(1, bytes, count); }

[[noreturn]] void TerminateProgram() {
  ShowCursor();
  DosExit(0);
}

[[noreturn]] void ExitWithClearScreen() {
  viewer.clear_attr = 0x07;
  FillScreenAndBorder();
  TerminateProgram();
}

void StartUp() {
  HideCursor();
  DetectVideoSegment();
  ParseCommandLine();
  if (viewer.screen_segment == 0xB800) {
    viewer.clear_attr = document_header.text_attr;
    FillScreenAndBorder();
  } else {
    ClearScreenBios();
  }
  ShowInitialStatusLine();
}

extern "C" [[noreturn]] void ViewerMain() {
  InitMouse();
  u16 shape = BiosReadCursor().shape;
  viewer.saved_cursor_shape[0] = HighByte(shape);
  viewer.saved_cursor_shape[1] = LowByte(shape);
  StartUp();
  for (;;) {
    if (viewer.redraw == 1) {
      viewer.top_line = viewer.next_line;
      if (viewer.direct_video)
        DrawPageDirect();
      else
        DrawPageStdout();
    }
    HighlightMatch();
    if (NextCommand()) break;
  }
  ClearScreenBios();
  ShowStatusLine();
  ExitWithClearScreen();
}
