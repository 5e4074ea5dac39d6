// Hostile terminal input through the real decoder: the byte sequences that
// crash libtermkey 0.22 or make it read out of bounds give no key, the keys
// after them arrive, and nothing holds the decoder up for ever. Each case
// runs in a child process, so a crash names its case.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input_events.h"
#include "run/input.h"

namespace {

using run::InputDecoder;
using run::InputEvent;
namespace keys = pc::keys;
using test_support::Describe;
using test_support::Keys;

struct Case {
  const char* name;
  std::string bytes;
  std::vector<InputEvent> expected;
  const char* term = "xterm";
};

// Decodes in this process as the runner does (the wait ends after the
// bytes) and exits 0 when the events are the expected ones.
[[noreturn]] void DecodeAndExit(const Case& c) {
  InputDecoder d(c.term);
  std::vector<InputEvent> got;
  d.Feed(c.bytes);
  if (d.Decode(got)) d.Flush(got);
  if (got == c.expected) std::exit(0);
  std::fprintf(stderr, "got %s, want %s\n", Describe(got).c_str(), Describe(c.expected).c_str());
  std::exit(1);
}

void ExpectDecodes(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EXIT(DecodeAndExit(c), ::testing::ExitedWithCode(0), "") << c.name;
}

TEST(HostileInput, SequencesThatCrashLibtermkeyGiveNoKey) {
  const InputEvent a = InputEvent::OfKey(keys::Char('a'));
  ExpectDecodes({
      // An intermediate byte before a cursor or function key's final: the
      // key table is read at the whole command, megabytes out.
      {"ESC [ # F", "\x1b[#Fa", {a}},
      {"ESC [ SP F", "\x1b[ Fa", {a}},
      {"ESC [ $ F", "\x1b[$Fa", {a}},
      {"ESC [ # R", "\x1b[#Ra", {a}},
      {"parameters, then an intermediate", "\x1b[1;2/Aa", {a}},
      {"8-bit CSI", "\x9b#Fa", {a}},
      {"with Alt before it", "\x1b\x1b[!Za", {a}},
      {"8-bit CSI with Alt before it", "\x1b\x9b(Qa", {a}},
      {"on screen", "\x1b[%Sa", {a}, "screen"},
      // Digits past a long: a negative code point indexes the C0 table.
      {"CSI u with a huge code point", "\x1b[1234567890123456789012ua", {a}},
      {"CSI 27 ~ with a huge code point", "\x1b[27;1;1234567890123456789012~a", {a}},
      // Out-of-bounds reads and writes that happen not to crash.
      {"an initial byte before a cursor final", "\x1b[?Aa", {a}},
      {"CSI 27 ~ without its code point", "\x1b[27;5~a", {a}},
      {"CSI u without a code point", "\x1b[ua", {a}},
      {"17 parameters", "\x1b[" + std::string(16, ';') + "1~a", {a}},
      // A character cut short by a sequence that is dropped: the 9Bh of the
      // X10 report after it must not complete the character.
      {"cut character, dropped CSI, X10 report", "\xe2\x82\x1b[#F\x9bM\x9b#Fa", {a}},
  });
}

TEST(HostileInput, SequencesLibtermkeyParsesSafelyStillGiveTheirKeys) {
  const InputEvent f = InputEvent::OfKey(keys::Char('F'));
  ExpectDecodes({
      {"8-bit CSI cursor key", "\x9b" "A", Keys({keys::Up})},
      {"modifyOtherKeys Ctrl-a", "\x1b[27;5;97~", Keys({keys::Char(0x01)})},
      {"CSI u Ctrl-a", "\x1b[97;5u", Keys({keys::Char(0x01)})},
      {"16 parameters", "\x1b[6" + std::string(15, ';') + "~", Keys({keys::PgDn})},
      // Bytes that only look like a CSI: the X10 report's column byte and a
      // UTF-8 continuation byte (U+00DB, no CP437 glyph).
      {"X10 report at column 123", "\x1b[M \x9b#F", {InputEvent::Press(0), f}},
      {"UTF-8 character with a 9Bh byte", "\xc3\x9b#F", {InputEvent::OfKey(keys::Char('#')), f}},
      // rxvt's Shift-End has no final byte; its terminfo entry names it.
      {"rxvt Shift-End", "\x1b[8$", Keys({keys::End}), "rxvt-unicode"},
      {"rxvt Shift-End and a key", "\x1b[8$x", Keys({keys::End, keys::Char('x')}), "rxvt-unicode"},
  });
}

TEST(HostileInput, ControlStringsGiveNoKeyUnlessTheWaitEndsFirst) {
  const InputEvent a = InputEvent::OfKey(keys::Char('a'));
  const InputEvent b = InputEvent::OfKey(keys::Char('b'));
  ExpectDecodes({
      {"OSC ended by ESC \\", "\x1b]0;title\x1b\\a", {a}},
      {"DCS ended by 9Ch", "\x1bPq#F\x9c" "a", {a}},
      {"8-bit OSC", "\x9d" "0;x\x9c" "a", {a}},
      // Alt-Shift-P and Alt-] start a control string; alone they are keys.
      {"unterminated DCS when the wait ends", "\x1bPab", {InputEvent::OfKey(keys::Alt('p')), a, b}},
      {"unterminated OSC when the wait ends", "\x1b]a", Keys({keys::Extended(0x1B), keys::Char('a')})},
      {"a crashing CSI inside an unterminated DCS", "\x1bP\x1b[#Fa", {InputEvent::OfKey(keys::Alt('p')), a}},
  });
}

TEST(HostileInput, KeysArriveAfterANeverEndingSequenceWithoutTheWait) {
  // The runner ends its wait only when the terminal is quiet for a moment:
  // a sequence that never ends must not hold the keys after it.
  const std::string filler(3 * run::InputGuard::kMaxSequence, '7');
  for (const std::string start : {"\x1bP", "\x1b]", "\x90", "\x1b[", "\x9b", "\x1b[<"}) {
    InputDecoder d("xterm");
    std::vector<InputEvent> got;
    d.Feed(start + filler);
    d.Decode(got);
    got.clear();
    d.Feed("\x1b[Az");
    EXPECT_FALSE(d.Decode(got)) << Describe(got);
    const std::vector<InputEvent> last(got.end() - std::min<std::size_t>(got.size(), 2), got.end());
    EXPECT_EQ(last, Keys({keys::Up, keys::Char('z')})) << "after " << start.size() << " bytes of introducer: "
                                                        << Describe(got);
  }
}

TEST(HostileInput, SequenceSplitOverReadsIsHeldUntilComplete) {
  InputDecoder d("xterm");
  std::vector<InputEvent> got;
  for (const char* read : {"\x1b", "[", "#"}) {
    d.Feed(read);
    EXPECT_TRUE(d.Decode(got)) << "the sequence is not complete";
  }
  d.Feed("Fa");
  EXPECT_FALSE(d.Decode(got));
  EXPECT_EQ(got, Keys({keys::Char('a')})) << Describe(got);
}

// libtermkey recurses once for each Esc in a row, about 100 bytes of stack
// each: a buffer of them overflows a small stack.
void* DecodeEscRun(void*) {
  InputDecoder d("xterm");
  std::vector<InputEvent> got;
  for (int i = 0; i < 16; ++i) {
    d.Feed(std::string(4096, '\x1b'));
    d.Decode(got);
  }
  d.Feed("a");
  d.Decode(got);
  std::exit(got == Keys({keys::Alt('a')}) ? 0 : 1);
}

TEST(HostileInput, ARunOfEscsDoesNotRecurse) {
  auto run = [] {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    pthread_create(&t, &attr, DecodeEscRun, nullptr);
    pthread_join(t, nullptr);
    std::exit(2);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
