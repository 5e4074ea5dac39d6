// The viewer's only contact with the machine: one wrapper per MS-DOS,
// video BIOS, equipment, mouse-driver, port and video-memory operation.
// Each passes exactly what the operation takes and hands back only what
// the callers use. Nothing outside this file issues an interrupt, touches a
// port or uses a segment override.
#pragma once
#include "../types.h"

#define PLATFORM_INLINE inline __attribute__((always_inline))

// ---- MS-DOS, INT 21h --------------------------------------------------

struct DosResult {
  u16 ax;       // handle of a create, bytes written by a write
  bool failed;  // carry flag
};

// 02h: write one character to standard output (honours Ctrl-C).
PLATFORM_INLINE void DosPutChar(u8 c) {
  u16 ax = 0x0200;
  asm volatile("int $0x21" : "+a"(ax) : "d"(static_cast<u16>(c)) : "memory", "cc");
}

// 07h: read a character without echo and without the Ctrl-Break test.
// AH keeps the function number, so an ordinary key comes back as 07xxh.
PLATFORM_INLINE u16 DosReadCharRaw() {
  u16 ax = 0x0700;
  asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
  return ax;
}

// 08h: read a character without echo, with the Ctrl-Break test.
PLATFORM_INLINE u8 DosReadChar() {
  u16 ax = 0x0800;
  asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
  return static_cast<u8>(ax);
}

// 0Bh: input status; FFh when a character is waiting.
PLATFORM_INLINE u8 DosInputStatus() {
  u16 ax = 0x0B00;
  asm volatile("int $0x21" : "+a"(ax) : : "memory", "cc");
  return static_cast<u8>(ax);
}

// 3Ch: create (or empty) a file with attribute 0; AX is the handle.
PLATFORM_INLINE DosResult DosCreateFile(const char* name) {
  DosResult r;
  u16 ax = 0x3C00;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(r.failed)
               : "c"(static_cast<u16>(0)), "d"(OffsetOf(name))
               : "memory");
  r.ax = ax;
  return r;
}

// 3Eh: close a handle; true when it failed (carry flag).
PLATFORM_INLINE bool DosCloseHandle(u16 handle) {
  u16 ax = 0x3E00;
  bool failed;
  asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "b"(handle) : "memory");
  return failed;
}

// 40h: write count bytes to a handle; AX is the number written.
PLATFORM_INLINE DosResult DosWriteHandle(u16 handle, const void* bytes, u16 count) {
  DosResult r;
  u16 ax = 0x4000;
  asm volatile("int $0x21"
               : "+a"(ax), "=@ccc"(r.failed)
               : "b"(handle), "c"(count), "d"(OffsetOf(static_cast<const u8*>(bytes)))
               : "memory");
  r.ax = ax;
  return r;
}

// 4Ch: end the program with a return code.
[[noreturn]] PLATFORM_INLINE void DosExit(u8 code) {
  asm volatile("int $0x21" : : "a"(static_cast<u16>(0x4C00 | code)) : "memory");
  __builtin_unreachable();
}

// ---- IBM PC video BIOS, INT 10h; equipment list, INT 11h ----------------

// 01h: cursor shape; a start line with bit 5 set hides the cursor.
PLATFORM_INLINE void BiosSetCursorShape(u16 start_end) {
  asm volatile("int $0x10" : : "a"(static_cast<u16>(0x0100)), "c"(start_end) : "memory", "cc");
}

// 02h: cursor position on display page 0 (row in the high byte).
PLATFORM_INLINE void BiosSetCursor(u16 row_col) {
  asm volatile("int $0x10" : : "a"(static_cast<u16>(0x0200)), "b"(static_cast<u16>(0)), "d"(row_col)
               : "memory", "cc");
}

struct CursorInfo {
  u16 shape;    // start line in the high byte, end line in the low byte
  u16 row_col;  // row in the high byte, column in the low byte
};

// 03h: cursor position and shape on display page 0.
PLATFORM_INLINE CursorInfo BiosReadCursor() {
  CursorInfo c;
  u16 ax = 0x0300;
  asm volatile("int $0x10" : "+a"(ax), "=c"(c.shape), "=d"(c.row_col) : "b"(static_cast<u16>(0))
               : "memory", "cc");
  return c;
}

// 06h with 0 lines: blank a window in an attribute.
PLATFORM_INLINE void BiosClearWindow(u8 attr, u16 upper_left, u16 lower_right) {
  asm volatile("int $0x10"
               :
               : "a"(static_cast<u16>(0x0600)), "b"(static_cast<u16>(attr << 8)), "c"(upper_left),
                 "d"(lower_right)
               : "memory", "cc");
}

// 09h: one character with an attribute at the cursor, page 0; the cursor stays.
PLATFORM_INLINE void BiosWriteCharAttr(u8 c, u8 attr) {
  asm volatile("int $0x10"
               :
               : "a"(static_cast<u16>(0x0900 | c)), "b"(static_cast<u16>(attr)), "c"(static_cast<u16>(1))
               : "memory", "cc");
}

// 0Ah: one character at the cursor, page 0, keeping the cell's attribute.
PLATFORM_INLINE void BiosWriteChar(u8 c) {
  asm volatile("int $0x10"
               :
               : "a"(static_cast<u16>(0x0A00 | c)), "b"(static_cast<u16>(0)), "c"(static_cast<u16>(1))
               : "memory", "cc");
}

// 0Bh, palette id 0: border colour.
PLATFORM_INLINE void BiosSetBorder(u8 colour) {
  asm volatile("int $0x10" : : "a"(static_cast<u16>(0x0B00)), "b"(static_cast<u16>(colour)) : "memory", "cc");
}

// 12h, sub-function 10h: EGA information. BX goes in as 0010h; a BIOS that
// does not know the function hands it back unchanged.
PLATFORM_INLINE u16 BiosEgaInformation() {
  u16 bx = 0x0010;
  asm volatile("int $0x10" : "+b"(bx) : "a"(static_cast<u16>(0x1200)) : "cx", "memory", "cc");
  return bx;
}

// INT 11h: the equipment word.
PLATFORM_INLINE u16 BiosEquipmentList() {
  u16 ax;
  asm volatile("int $0x11" : "=a"(ax) : : "memory", "cc");
  return ax;
}

// ---- Mouse driver, INT 33h ---------------------------------------------

// The far pointer in the interrupt vector table for vector n (0 when unset).
PLATFORM_INLINE u32 ReadInterruptVector(u8 n) {
  u32 v;
  asm volatile("xorw %%ax, %%ax\n\t"
               "movw %%ax, %%gs\n\t"
               "movl %%gs:(%%bx), %%eax"
               : "=a"(v)
               : "b"(static_cast<u16>(n * 4))
               : "memory");
  return v;
}

// 00h: reset and presence test; FFFFh when a driver is present.
PLATFORM_INLINE u16 MouseReset() {
  u16 ax = 0;
  asm volatile("int $0x33" : "+a"(ax) : : "bx", "memory", "cc");
  return ax;
}

struct MousePress {
  u16 state;  // bit 0 set while the left button is down
  u16 count;  // presses since the previous query of this button
};

// 05h: button press data for button 0 (left) or 1 (right).
PLATFORM_INLINE MousePress MouseButtonPress(u16 button) {
  MousePress p;
  u16 ax = 5;
  u16 bx = button;
  asm volatile("int $0x33" : "+a"(ax), "+b"(bx) : : "cx", "dx", "memory", "cc");
  p.state = ax;
  p.count = bx;
  return p;
}

// 0Bh: motion counters; gives the vertical count (positive downwards).
PLATFORM_INLINE i16 MouseVerticalMotion() {
  u16 dx;
  asm volatile("int $0x33" : "=d"(dx) : "a"(static_cast<u16>(0x0B)) : "cx", "memory", "cc");
  return static_cast<i16>(dx);
}

// ---- Colour adapter ports -------------------------------------------------

// Port 3DAh, the status register (bit 3: vertical retrace).
PLATFORM_INLINE u8 ReadAdapterStatus() {
  u8 v;
  asm volatile("inb %%dx, %%al" : "=a"(v) : "d"(static_cast<u16>(0x3DA)) : "memory");
  return v;
}

// Port 3D8h, the mode-control register.
PLATFORM_INLINE void WriteModeControl(u8 v) {
  asm volatile("outb %%al, %%dx" : : "a"(v), "d"(static_cast<u16>(0x3D8)) : "memory");
}

// ---- Text video memory ------------------------------------------------------
// FS holds the video segment; every writer selects it first.

PLATFORM_INLINE void VideoSelectSegment(u16 segment) {
  asm volatile("movw %0, %%fs" : : "r"(segment) : "memory");
}

// One cell (character in the low byte, attribute in the high byte).
PLATFORM_INLINE void VideoWriteCell(u16 byte_offset, u16 cell) {
  asm volatile("movw %1, %%fs:(%0)" : : "b"(byte_offset), "r"(cell) : "memory");
}

// One attribute byte.
PLATFORM_INLINE void VideoWriteByte(u16 byte_offset, u8 value) {
  asm volatile("movb %1, %%fs:(%0)" : : "b"(byte_offset), "q"(value) : "memory");
}

// count cells from byte_offset, all the same; ES is borrowed and restored.
PLATFORM_INLINE void VideoFillCells(u16 byte_offset, u16 cell, u16 count) {
  asm volatile("pushw %%es\n\t"
               "pushw %%fs\n\t"
               "popw %%es\n\t"
               "rep stosw\n\t"
               "popw %%es"
               : "+D"(byte_offset), "+c"(count)
               : "a"(cell)
               : "memory");
}
