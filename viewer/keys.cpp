// Command keys from the keyboard and, while no key waits, from the mouse.
#include "platform/platform.h"
#include "viewer.h"

void InitMouse() {
  // Calling INT 33h through an empty vector would jump to 0000:0000.
  if (ReadInterruptVector(0x33) == 0) return;
  if (MouseReset() != 0xFFFF) return;
  viewer.has_mouse = 1;
  MouseVerticalMotion();  // drop what was counted before the start
}

CommandKey ReadCommandKey() {
  for (;;) {
    if (DosInputStatus() == 0xFF) {
      u8 c = LowByte(DosReadCharRaw());
      if (c) return static_cast<CommandKey>(0x0700 | c);
      return LowByte(DosReadCharRaw());
    }
    if (viewer.has_mouse != 1) continue;
    MousePress left = MouseButtonPress(0);
    if (left.count) return (left.state & 1) ? key::kUp : key::kPgDn;
    if (MouseButtonPress(1).count) return key::kEsc;
    i16 dy = MouseVerticalMotion();
    if (dy > 10) return key::kDown;
    if (dy < -10) return key::kUp;
  }
}
