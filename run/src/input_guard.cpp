// The byte stream on its way to libtermkey, split into keys as libtermkey
// splits it: plain bytes and UTF-8 characters go through at once, escape
// sequences once they are complete and safe.
#include "run/input_guard.h"

namespace run {

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kCsi = 0x9B;  // the 8-bit forms libtermkey reads as well
constexpr unsigned char kDcs = 0x90;
constexpr unsigned char kOsc = 0x9D;
constexpr unsigned char kSt = 0x9C;
constexpr unsigned char kNoCharacter = 0xFF;  // never part of UTF-8

// libtermkey keeps 16 parameters; 9 digits never overflow its long.
constexpr int kMaxParams = 16;
constexpr int kMaxDigits = 9;
constexpr int kX10ReportBytes = 3;

bool IsFinal(unsigned char b) { return b >= 0x40 && b < 0x80; }

// How many continuation bytes libtermkey reads after this byte at the start
// of a character (it reads the 5- and 6-byte forms too).
int ContinuationsAfter(unsigned char b) {
  if (b >= 0xC0 && b < 0xE0) return 1;
  if (b >= 0xE0 && b < 0xF0) return 2;
  if (b >= 0xF0 && b < 0xF8) return 3;
  if (b >= 0xF8 && b < 0xFC) return 4;
  if (b >= 0xFC && b < 0xFE) return 5;
  return 0;
}

}  // namespace

void InputGuard::AddTerminfoKey(std::string_view key) {
  if (!key.empty()) terminfo_keys_.emplace(key);
}

std::string InputGuard::Pass(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + Held());
  for (char c : bytes) Step(static_cast<unsigned char>(c), out);
  return out;
}

InputGuard::Released InputGuard::Release() {
  Released r;
  const std::size_t intro = IntroducerLength();
  if (alt_) r.introducer = "\x1b";
  r.introducer.append(seq_, 0, intro);
  r.rest.assign(seq_, intro, std::string::npos);
  Reset();
  utf8_left_ = raw_left_ = 0;
  return r;
}

std::size_t InputGuard::IntroducerLength() const {
  if (seq_.empty()) return 0;
  return static_cast<unsigned char>(seq_[0]) == kEsc && kind_ != Kind::Esc ? 2 : 1;
}

void InputGuard::Step(unsigned char b, std::string& out) {
  switch (kind_) {
    case Kind::None:
      Ground(b, out);
      return;

    case Kind::Esc:
      // Esc before a key is Alt; libtermkey reads every further Esc in a row
      // by recursing, to the same Alt.
      if (b == kEsc) {
        alt_ = true;
      } else if (b == '[') {
        kind_ = Kind::Csi;
        seq_ += static_cast<char>(b);
      } else if (b == 'P' || b == ']') {
        kind_ = Kind::String;
        seq_ += static_cast<char>(b);
      } else if (b == kCsi || b == kDcs || b == kOsc) {
        alt_ = true;
        kind_ = b == kCsi ? Kind::Csi : Kind::String;
        seq_.assign(1, static_cast<char>(b));
      } else {
        Emit(out);
        Ground(b, out);
      }
      return;

    case Kind::Csi:
    case Kind::String: {
      seq_ += static_cast<char>(b);
      if (terminfo_keys_.count(seq_)) {
        Emit(out);
        return;
      }
      if (kind_ == Kind::Csi && IsFinal(b)) {
        bool x10 = false;
        if (CsiIsSafe(x10)) {
          Emit(out);
          if (x10) raw_left_ = kX10ReportBytes;
        } else {
          Drop(out);
        }
        return;
      }
      // A control string ends with ST, as 9Ch or ESC \ (libtermkey looks
      // for both anywhere in it); it carries no key.
      const bool st = b == kSt || (b == '\\' && seq_.size() >= IntroducerLength() + 2 &&
                                   static_cast<unsigned char>(seq_[seq_.size() - 2]) == kEsc);
      if ((kind_ == Kind::String && st) || Held() > kMaxSequence) Drop(out);
      return;
    }
  }
}

// A byte where libtermkey starts a key, or inside a character or report it
// is reading.
void InputGuard::Ground(unsigned char b, std::string& out) {
  if (raw_left_ > 0) {
    --raw_left_;
    out += static_cast<char>(b);
    return;
  }
  if (utf8_left_ > 0 && b >= 0x80 && b < 0xC0) {
    --utf8_left_;
    out += static_cast<char>(b);
    return;
  }
  const bool ends_character = utf8_left_ > 0;
  utf8_left_ = 0;
  switch (b) {
    case kEsc: kind_ = Kind::Esc; break;
    case kCsi: kind_ = Kind::Csi; break;
    case kDcs: case kOsc: kind_ = Kind::String; break;
    default:
      utf8_left_ = ContinuationsAfter(b);
      out += static_cast<char>(b);
      return;
  }
  seq_.assign(1, static_cast<char>(b));
  ends_character_ = ends_character;
}

void InputGuard::Emit(std::string& out) {
  if (alt_) out += static_cast<char>(kEsc);
  out += seq_;
  Reset();
}

// The sequence's introducer ended a character libtermkey is still reading:
// without it the bytes after could complete the character, so a byte that
// is no character either ends it (libtermkey gives both as U+FFFD, no key).
void InputGuard::Drop(std::string& out) {
  if (ends_character_) out += static_cast<char>(kNoCharacter);
  Reset();
}

void InputGuard::Reset() {
  kind_ = Kind::None;
  seq_.clear();
  alt_ = false;
  ends_character_ = false;
}

// The CSI shapes libtermkey parses within its bounds: an optional initial
// byte < = > ?, up to 16 parameters of digits separated by ';', the final
// byte. With an initial byte the final must not name a cursor or function
// key (libtermkey looks those up by the whole command), and CSI 27 ~ and
// CSI u must carry their code point. x10: libtermkey takes the next three
// bytes as an X10 mouse report.
bool InputGuard::CsiIsSafe(bool& x10) const {
  const std::string_view body = std::string_view(seq_).substr(IntroducerLength(), seq_.size() - IntroducerLength() - 1);
  const unsigned char final = static_cast<unsigned char>(seq_.back());
  std::size_t p = 0;
  const bool initial = !body.empty() && body[0] >= '<' && body[0] <= '?';
  if (initial) ++p;

  bool present[kMaxParams] = {};
  long first = 0;
  int n = 0, digits = 0;
  for (; p < body.size(); ++p) {
    const char c = body[p];
    if (c >= '0' && c <= '9') {
      if (++digits > kMaxDigits) return false;
      present[n] = true;
      if (n == 0) first = first * 10 + (c - '0');
    } else if (c == ';') {
      if (++n == kMaxParams) return false;
      digits = 0;
    } else {
      return false;  // an intermediate, control or 8-bit byte, or an initial byte out of place
    }
  }
  const int count = n + (present[n] ? 1 : 0);

  if (initial && final >= 'A' && final <= 'Z' && final != 'M') return false;
  if (final == '~' && (!present[0] || (first == 27 && (count < 3 || !present[2])))) return false;
  if (final == 'u' && !initial && !present[0]) return false;
  x10 = final == 'M' && !initial && count < 3;
  return true;
}

}  // namespace run
