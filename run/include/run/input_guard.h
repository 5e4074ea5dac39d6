// What of the terminal's bytes libtermkey may see. libtermkey 0.22 indexes
// its key table with the whole CSI command, so an intermediate byte (or an
// initial byte such as '?') before a cursor or function key's final reads
// far out of bounds: ESC [ # F is a segfault. It also writes past its 16
// parameters, takes the code point of CSI 27 ~ and CSI u from parameters
// that were never given, recurses once for every Esc in a row, and holds an
// unterminated control string or CSI until the wait for more bytes ends.
//
// The guard follows the bytes as libtermkey splits them into keys, holds
// each escape sequence back until it is complete and passes it only in a
// shape that libtermkey parses safely; any other sequence, every control
// string (none is a key) and anything held longer than kMaxSequence bytes
// is dropped, and the bytes after it are keys again.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace run {

class InputGuard {
 public:
  // Far longer than any key or mouse report a terminal sends.
  static constexpr std::size_t kMaxSequence = 256;

  // A key string of the terminal's terminfo entry. libtermkey matches these
  // before it parses a CSI (rxvt's Shift-End is ESC [ 8 $, with no final
  // byte), so they pass as they are.
  void AddTerminfoKey(std::string_view key);

  // What libtermkey may be given of these bytes, in order.
  std::string Pass(std::string_view bytes);

  // How many bytes are held back: the start of a sequence not complete yet.
  std::size_t Held() const { return (alt_ ? 1 : 0) + seq_.size(); }

  // When the wait for the rest of a sequence ends, libtermkey takes the
  // introducer as a key (a lone Esc is the Esc key, ESC [ is Alt-[) and
  // what followed it as keys again. Release hands both over (empty when
  // nothing is held) and starts afresh, as libtermkey does once it has
  // taken its waiting bytes as they are.
  struct Released {
    std::string introducer;
    std::string rest;
  };
  Released Release();

 private:
  enum class Kind { None, Esc, Csi, String };

  void Step(unsigned char b, std::string& out);
  void Ground(unsigned char b, std::string& out);
  void Emit(std::string& out);
  void Drop(std::string& out);
  void Reset();
  std::size_t IntroducerLength() const;
  bool CsiIsSafe(bool& x10) const;

  Kind kind_ = Kind::None;
  std::string seq_;    // the held sequence from its introducer on
  bool alt_ = false;   // an Esc before it (more Escs mean nothing more)
  bool ends_character_ = false;  // it ended a character libtermkey is reading
  int utf8_left_ = 0;  // continuation bytes of the character libtermkey is reading
  int raw_left_ = 0;   // bytes of an X10 mouse report, taken as they are
  std::set<std::string, std::less<>> terminfo_keys_;
};

}  // namespace run
