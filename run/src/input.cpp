// Terminal keys and mouse reports to DOS keys and mouse driver counts.
#include "run/input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "pc/cp437.h"

namespace run {

namespace {

using pc::Key;
using pc::keys::Char;
using pc::keys::Extended;

// Scan codes of the letter keys, A to Z.
constexpr std::uint8_t kLetterScan[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,  // A-M
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,  // N-Z
};

// The code of Alt with the key that types this character on the US layout
// (Shift makes no difference under Alt): the digit row gives 78h-83h, the
// punctuation keys their own scan codes. The space bar gives its blank.
std::optional<Key> AltCharacterKey(long cp) {
  if (cp >= 'a' && cp <= 'z') return Extended(kLetterScan[cp - 'a']);
  if (cp >= 'A' && cp <= 'Z') return Extended(kLetterScan[cp - 'A']);
  if (cp == ' ') return Char(' ');
  static constexpr struct {
    const char* chars;  // unshifted, then shifted
    std::uint8_t code;
  } kAltKeys[] = {
      {"1!", 0x78}, {"2@", 0x79}, {"3#", 0x7A}, {"4$", 0x7B}, {"5%", 0x7C}, {"6^", 0x7D},
      {"7&", 0x7E}, {"8*", 0x7F}, {"9(", 0x80}, {"0)", 0x81}, {"-_", 0x82}, {"=+", 0x83},
      {"[{", 0x1A}, {"]}", 0x1B}, {";:", 0x27}, {"'\"", 0x28}, {"`~", 0x29}, {"\\|", 0x2B},
      {",<", 0x33}, {".>", 0x34}, {"/?", 0x35},
  };
  for (const auto& k : kAltKeys)
    if (cp == k.chars[0] || cp == k.chars[1]) return Extended(k.code);
  return std::nullopt;
}

// Ordinary character keys, possibly with Ctrl or Alt. Ctrl and Alt together
// give nothing.
std::optional<Key> CharacterKey(long cp, int mods) {
  const bool ctrl = mods & TERMKEY_KEYMOD_CTRL;
  const bool alt = mods & TERMKEY_KEYMOD_ALT;
  if (ctrl && alt) return std::nullopt;
  if (alt) return AltCharacterKey(cp);
  if (ctrl) {
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) return Char(static_cast<std::uint8_t>(cp & 0x1F));
    switch (cp) {
      case ' ': case '@': case '2': return Extended(0x03);  // Ctrl-@ gives 00h 03h
      case '[': return Char(0x1B);
      case '\\': return Char(0x1C);
      case ']': return Char(0x1D);
      case '^': case '6': return Char(0x1E);
      case '_': case '-': return Char(0x1F);
      default: return std::nullopt;
    }
  }
  if (cp >= 0 && cp < 0x80) return Char(static_cast<std::uint8_t>(cp));
  int b = Cp437FromUnicode(cp);
  if (b >= 0x80) return Char(static_cast<std::uint8_t>(b));
  return std::nullopt;
}

// Function keys: F1-F10 with Shift, Ctrl or Alt, and F11-F12 with Alt.
// Terminals whose terminfo entry names the modified keys as higher function
// numbers send those: the xterm family in groups of 12 (Shift-F1 is F13,
// Ctrl-F1 F25, Ctrl-Shift-F1 F37, Alt-F1 F49, Alt-Shift-F1 F61), the Linux
// console Shift-F1..F10 as F11..F20.
std::optional<Key> FunctionKey(int n, int mods, int shift_offset) {
  if (n > 12 && shift_offset == 12 && mods == 0) {
    static constexpr int kGroupMods[] = {0,
                                         TERMKEY_KEYMOD_SHIFT,
                                         TERMKEY_KEYMOD_CTRL,
                                         TERMKEY_KEYMOD_CTRL | TERMKEY_KEYMOD_SHIFT,
                                         TERMKEY_KEYMOD_ALT,
                                         TERMKEY_KEYMOD_ALT | TERMKEY_KEYMOD_SHIFT};
    const int group = (n - 1) / 12;
    if (group >= 6) return std::nullopt;
    mods = kGroupMods[group];
    n = (n - 1) % 12 + 1;
  } else if (n > shift_offset && n <= shift_offset + 10 && mods == 0) {
    n -= shift_offset;
    mods = TERMKEY_KEYMOD_SHIFT;
  }
  if (mods & TERMKEY_KEYMOD_ALT) mods &= ~TERMKEY_KEYMOD_SHIFT;  // Shift makes no difference under Alt
  if (mods == TERMKEY_KEYMOD_ALT && (n == 11 || n == 12)) return Extended(static_cast<std::uint8_t>(0x8B + n - 11));
  if (n < 1 || n > 10) return std::nullopt;
  const std::uint8_t i = static_cast<std::uint8_t>(n - 1);
  switch (mods) {
    case 0: return Extended(0x3B + i);
    case TERMKEY_KEYMOD_SHIFT: return Extended(0x54 + i);
    case TERMKEY_KEYMOD_CTRL: return Extended(0x5E + i);
    case TERMKEY_KEYMOD_ALT: return Extended(0x68 + i);
    default: return std::nullopt;
  }
}

struct SymKey {
  TermKeySym sym;
  std::uint8_t plain;  // scan code (extended) unless plain_char
  bool plain_char;
  std::uint8_t ctrl;   // scan code with Ctrl; 0: Ctrl ignored
  std::uint8_t alt;    // scan code with Alt; 0: Alt gives the plain code
};

// The cursor keys are the enhanced keyboard's own block, whose Alt codes
// differ from the keypad's.
constexpr SymKey kSymKeys[] = {
    {TERMKEY_SYM_UP, 0x48, false, 0x8D, 0x98},      {TERMKEY_SYM_DOWN, 0x50, false, 0x91, 0xA0},
    {TERMKEY_SYM_LEFT, 0x4B, false, 0x73, 0x9B},    {TERMKEY_SYM_RIGHT, 0x4D, false, 0x74, 0x9D},
    {TERMKEY_SYM_PAGEUP, 0x49, false, 0x84, 0x99},  {TERMKEY_SYM_PAGEDOWN, 0x51, false, 0x76, 0xA1},
    {TERMKEY_SYM_HOME, 0x47, false, 0x77, 0x97},    {TERMKEY_SYM_END, 0x4F, false, 0x75, 0x9F},
    {TERMKEY_SYM_FIND, 0x47, false, 0x77, 0x97},    {TERMKEY_SYM_SELECT, 0x4F, false, 0x75, 0x9F},  // VT220
    {TERMKEY_SYM_INSERT, 0x52, false, 0x92, 0xA2},  {TERMKEY_SYM_DELETE, 0x53, false, 0x93, 0xA3},
    {TERMKEY_SYM_ENTER, 0x0D, true, 0, 0x1C},       {TERMKEY_SYM_ESCAPE, 0x1B, true, 0, 0x01},
    {TERMKEY_SYM_BACKSPACE, 0x08, true, 0, 0x0E},   {TERMKEY_SYM_DEL, 0x08, true, 0, 0x0E},
    {TERMKEY_SYM_TAB, 0x09, true, 0, 0xA5},         {TERMKEY_SYM_SPACE, 0x20, true, 0, 0},
};

std::optional<Key> SymbolKey(TermKeySym sym, int mods) {
  if (sym == TERMKEY_SYM_TAB && mods == TERMKEY_KEYMOD_SHIFT) return Extended(0x0F);  // Shift-Tab
  mods &= ~TERMKEY_KEYMOD_SHIFT;  // the PC gives the same codes with Shift
  if (mods == (TERMKEY_KEYMOD_CTRL | TERMKEY_KEYMOD_ALT)) return std::nullopt;
  for (const SymKey& s : kSymKeys) {
    if (s.sym != sym) continue;
    if (mods == TERMKEY_KEYMOD_ALT && s.alt) return Extended(s.alt);
    if (mods == TERMKEY_KEYMOD_CTRL && s.ctrl) return Extended(s.ctrl);
    return s.plain_char ? Char(s.plain) : Extended(s.plain);
  }
  return std::nullopt;
}

}  // namespace

std::string Describe(const InputEvent& e) {
  char buf[64];
  switch (e.type) {
    case InputEvent::Type::Key:
      std::snprintf(buf, sizeof buf, e.key.kind == Key::Kind::Char ? "key %02Xh" : "key 00h %02Xh", e.key.code);
      if (e.key.kind == Key::Kind::Break) std::snprintf(buf, sizeof buf, "break");
      break;
    case InputEvent::Type::Press: std::snprintf(buf, sizeof buf, "press %d", e.button); break;
    case InputEvent::Type::Release: std::snprintf(buf, sizeof buf, "release %d", e.button); break;
    case InputEvent::Type::Move: std::snprintf(buf, sizeof buf, "move %d,%d", e.dx, e.dy); break;
  }
  return buf;
}

int ShiftFunctionOffset(const std::string& term) { return term.rfind("linux", 0) == 0 ? 10 : 12; }

int Cp437FromUnicode(long codepoint) {
  if (codepoint < 0x80) return static_cast<int>(codepoint);
  for (int b = 0x80; b < 0x100; ++b)
    if (static_cast<long>(pc::kCp437[b]) == codepoint) return b;
  return -1;
}

std::optional<pc::Key> DosKeyFor(const TermKeyKey& key, int shift_function_offset) {
  switch (key.type) {
    case TERMKEY_TYPE_UNICODE: return CharacterKey(key.code.codepoint, key.modifiers);
    case TERMKEY_TYPE_FUNCTION: return FunctionKey(key.code.number, key.modifiers, shift_function_offset);
    case TERMKEY_TYPE_KEYSYM: return SymbolKey(key.code.sym, key.modifiers);
    default: return std::nullopt;
  }
}

void MouseTracker::Report(TermKeyMouseEvent event, int button, int line, int col, std::vector<InputEvent>& out) {
  if (have_position_) {
    // Each row crossed is a motion of its own, the columns go with the
    // first; past the driver's bound of waiting steps, the rest of the
    // motion goes with the last, held to the driver's 16-bit counts.
    auto mickeys = [](long long cells, int per_cell) {
      return static_cast<int>(std::clamp(cells * per_cell, -0x8000LL, 0x7FFFLL));
    };
    const long long rows = static_cast<long long>(line) - line_;
    const int dx = mickeys(static_cast<long long>(col) - col_, kMickeysPerColumn);
    const long long steps = std::min<long long>(rows < 0 ? -rows : rows, static_cast<long long>(pc::kMouseSteps));
    if (steps == 0 && dx) out.push_back(InputEvent::Move(dx, 0));
    for (long long i = 0; i < steps; ++i) {
      const long long step_rows = i + 1 < steps ? (rows < 0 ? -1 : 1) : rows - (rows < 0 ? -i : i);
      out.push_back(InputEvent::Move(i == 0 ? dx : 0, mickeys(step_rows, kMickeysPerRow)));
    }
  }
  have_position_ = true;
  line_ = line;
  col_ = col;

  // termkey's buttons: 1 left, 2 middle, 3 right, 4/5 wheel up/down.
  auto driver_button = [](int b) { return b == 1 ? 0 : b == 3 ? 1 : b == 2 ? 2 : -1; };
  switch (event) {
    case TERMKEY_MOUSE_PRESS:
      if (button == 4) {
        out.push_back(InputEvent::Move(0, -kMickeysPerRow));
      } else if (button == 5) {
        out.push_back(InputEvent::Move(0, kMickeysPerRow));
      } else if (int b = driver_button(button); b >= 0 && !held_[b]) {
        held_[b] = true;
        out.push_back(InputEvent::Press(b));
      }
      break;
    case TERMKEY_MOUSE_RELEASE:
      if (int b = driver_button(button); b >= 0) {
        if (held_[b]) {
          held_[b] = false;
          out.push_back(InputEvent::Release(b));
        }
      } else if (button == 0) {
        // A release that names no button (the X10 encoding), or motion
        // with no button down: nothing is held any more.
        for (int i = 0; i < 3; ++i)
          if (held_[i]) {
            held_[i] = false;
            out.push_back(InputEvent::Release(i));
          }
      }
      break;
    default: break;  // drag: motion only
  }
}

namespace {
// Newer terminfo entries give key_mouse as "\e[<", the start of an SGR
// report, which would make termkey read the report as an old-style one.
// termkey recognises every mouse encoding by itself, so the terminfo key is
// pointed at the old prefix. The other keys are the guard's to know.
const char* TerminfoHook(const char* name, const char* value, void* guard) {
  if (name && std::strcmp(name, "key_mouse") == 0) return "\x1b[M";
  if (name && value && std::strncmp(name, "key_", 4) == 0) static_cast<InputGuard*>(guard)->AddTerminfoKey(value);
  return value;
}
}  // namespace

InputDecoder::InputDecoder(const std::string& term, int wait_ms) : shift_offset_(ShiftFunctionOffset(term)) {
  tk_ = termkey_new_abstract(term.c_str(), TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_CTRLC |
                                               TERMKEY_FLAG_CONVERTKP | TERMKEY_FLAG_NOSTART);
  if (!tk_) throw std::runtime_error("cannot start the key decoder for terminal type '" + term + "'");
  termkey_hook_terminfo_getstr(tk_, TerminfoHook, &guard_);
  if (!termkey_start(tk_)) {
    termkey_destroy(tk_);
    throw std::runtime_error("cannot start the key decoder for terminal type '" + term + "'");
  }
  termkey_set_waittime(tk_, wait_ms);
  termkey_set_buffer_size(tk_, kBufferSize);
}

InputDecoder::~InputDecoder() { termkey_destroy(tk_); }

int InputDecoder::WaitMs() const { return termkey_get_waittime(tk_); }

std::size_t InputDecoder::Feed(const char* bytes, std::size_t n) {
  // What the guard holds may go to termkey with these bytes: take only as
  // many as surely fit.
  const std::size_t room = termkey_get_buffer_remaining(tk_);
  n = std::min(n, room - std::min(room, guard_.Held()));
  Push(guard_.Pass(std::string_view(bytes, n)));
  return n;
}

void InputDecoder::Push(const std::string& bytes) {
  if (!bytes.empty()) termkey_push_bytes(tk_, bytes.data(), bytes.size());
}

bool InputDecoder::Decode(std::vector<InputEvent>& out) {
  TermKeyKey key;
  for (;;) {
    TermKeyResult r = termkey_getkey(tk_, &key);
    if (r == TERMKEY_RES_KEY) {
      Take(key, out);
    } else {
      return r == TERMKEY_RES_AGAIN || guard_.Held() > 0;
    }
  }
}

void InputDecoder::Flush(std::vector<InputEvent>& out) {
  // termkey takes the introducer of a sequence the guard still holds as a
  // key of its own; what followed it is keys again, and may hold the start
  // of another sequence.
  for (;;) {
    InputGuard::Released held = guard_.Release();
    Push(held.introducer);
    TermKeyKey key;
    while (termkey_getkey_force(tk_, &key) == TERMKEY_RES_KEY) Take(key, out);
    if (held.rest.empty()) return;
    Push(guard_.Pass(held.rest));
  }
}

void InputDecoder::Take(const TermKeyKey& key, std::vector<InputEvent>& out) {
  if (key.type == TERMKEY_TYPE_MOUSE) {
    TermKeyMouseEvent event;
    int button = 0, line = 0, col = 0;
    if (termkey_interpret_mouse(tk_, &key, &event, &button, &line, &col) == TERMKEY_RES_KEY)
      mouse_.Report(event, button, line, col, out);
    return;
  }
  if (std::optional<pc::Key> k = DosKeyFor(key, shift_offset_)) out.push_back(InputEvent::OfKey(*k));
}

}  // namespace run
