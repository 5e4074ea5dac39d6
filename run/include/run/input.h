// Terminal input turned into what a PC delivers: DOS keys (an ordinary
// character, or 00h and a scan code) and the mouse driver's presses,
// releases and motion counts. libtermkey decodes the terminal's byte
// sequences (through terminfo, with modifiers and SGR mouse reports), behind
// an InputGuard; the table from its keys to PC scan codes and the mouse
// accounting are here.
#pragma once

#include <termkey.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "run/input_guard.h"

namespace run {

// Mouse driver units: one text column of motion is 8 mickeys, one text row
// 16 (the driver's default ratio on the 640x200 screen of 8x8 cells).
constexpr int kMickeysPerColumn = 8;
constexpr int kMickeysPerRow = 16;

// Something to hand to the PC model.
struct InputEvent {
  enum class Type { Key, Press, Release, Move };
  Type type = Type::Key;
  pc::Key key{};   // Key
  int button = 0;  // Press, Release: 0 left, 1 right, 2 middle
  int dx = 0;      // Move: mickeys, positive to the right
  int dy = 0;      // Move: mickeys, positive downwards

  static InputEvent OfKey(pc::Key k) { return {Type::Key, k, 0, 0, 0}; }
  static InputEvent Press(int b) { return {Type::Press, {}, b, 0, 0}; }
  static InputEvent Release(int b) { return {Type::Release, {}, b, 0, 0}; }
  static InputEvent Move(int dx, int dy) { return {Type::Move, {}, 0, dx, dy}; }
  friend bool operator==(const InputEvent& a, const InputEvent& b) {
    return a.type == b.type && a.key == b.key && a.button == b.button && a.dx == b.dx && a.dy == b.dy;
  }
};

std::string Describe(const InputEvent& e);  // for test messages

// How many function-key numbers the terminal adds for Shift: xterm and most
// others report Shift-F1..F10 as F13..F22, the Linux console as F11..F20.
int ShiftFunctionOffset(const std::string& term);

// The DOS key for one decoded terminal key, or none where the PC has no code
// for it. An Alt combination gives what the enhanced keyboard's BIOS gives
// for it: 00h and its own scan code (Alt-Enter 00h 1Ch, Alt-. 00h 34h,
// Alt-Up 00h 98h), the blank for Alt-Space, nothing for Ctrl and Alt
// together; never the Esc that the terminal sent before the key.
std::optional<pc::Key> DosKeyFor(const TermKeyKey& key, int shift_function_offset);

// The byte of code page 437 whose glyph is this code point, or -1.
int Cp437FromUnicode(long codepoint);

// Terminal mouse reports (1-based line and column, termkey's event and
// button) turned into the driver's counts. Motion is the change of the
// pointer's cell since the previous report, one Move for each row crossed
// (up to pc::kMouseSteps of them) and one for each wheel step: the program
// reads each as a motion of its own (pc::Machine::MouseStep).
class MouseTracker {
 public:
  void Report(TermKeyMouseEvent event, int button, int line, int col, std::vector<InputEvent>& out);

 private:
  bool have_position_ = false;
  int line_ = 0, col_ = 0;
  bool held_[3] = {false, false, false};
};

// One decoder for keys and mouse reports from the terminal's bytes.
class InputDecoder {
 public:
  // term: the terminal type whose terminfo entry names the keys.
  explicit InputDecoder(const std::string& term, int wait_ms = 25);
  ~InputDecoder();
  InputDecoder(const InputDecoder&) = delete;
  InputDecoder& operator=(const InputDecoder&) = delete;

  // Room for far more than one read of the terminal: decode after each
  // read and the buffer never fills.
  static constexpr std::size_t kBufferSize = 65536;
  // Returns how many bytes were taken (all of them unless the buffer is full).
  std::size_t Feed(const char* bytes, std::size_t n);
  std::size_t Feed(const std::string& bytes) { return Feed(bytes.data(), bytes.size()); }
  // Decodes every complete key and report fed so far. Returns true when
  // the bytes end in what may be the start of a sequence (a lone Esc): call
  // Flush if nothing more arrives within WaitMs().
  bool Decode(std::vector<InputEvent>& out);
  // Takes the waiting bytes as they are (a lone Esc is the Esc key).
  void Flush(std::vector<InputEvent>& out);
  int WaitMs() const;

 private:
  void Push(const std::string& bytes);
  void Take(const TermKeyKey& key, std::vector<InputEvent>& out);

  InputGuard guard_;  // what of the bytes termkey may see
  TermKey* tk_;
  int shift_offset_;
  MouseTracker mouse_;
};

}  // namespace run
