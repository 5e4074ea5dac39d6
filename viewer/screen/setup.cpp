// Adapter detection, whole-screen clears and the text cursor.
#include "../platform/platform.h"
#include "../viewer.h"

namespace {

struct EgaAnswer {
  bool answered;
  u8 mode;  // 00h colour, anything else monochrome
};

EgaAnswer ProbeEgaAdapter() {
  u16 bx = BiosEgaInformation();
  return {bx != 0x0010, HighByte(bx)};
}

}  // namespace

void DetectVideoSegment() {
  EgaAnswer ega = ProbeEgaAdapter();
  bool mono;
  if (ega.answered)
    mono = ega.mode != 0;
  else
    mono = ((BiosEquipmentList() >> 4) & 3) == 3;
  viewer.screen_segment = mono ? 0xB000 : 0xB800;
}

void FillScreenAndBorder() {
  WaitVerticalRetrace();
  VideoSelectSegment(viewer.screen_segment);
  VideoFillCells(0, static_cast<u16>(viewer.clear_attr << 8 | ' '), 8192);
  BiosSetBorder(viewer.clear_attr >> 4);
  WriteModeControl(0x09);
}

void ClearScreenBios() { BiosClearWindow(viewer.clear_attr, 0x0000, 0x184F); }

void HideCursor() { BiosSetCursorShape(0x2000); }

void ShowCursor() {
  BiosSetCursorShape(static_cast<u16>(viewer.saved_cursor_shape[0] << 8 | viewer.saved_cursor_shape[1]));
}
