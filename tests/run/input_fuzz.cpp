// dayleaf-input-fuzz: random terminal bytes through the runner's input
// decoder: random bytes, and escape sequences built at random (CSI, SS3,
// DCS, OSC and the other control strings, with random parameters,
// intermediates, controls, 8-bit introducers, very long, unterminated),
// cut into random reads, the wait for the rest of a sequence ending now and
// then, as the runner feeds them. Cases run in a child process, so a crash
// is reported with its seed and its bytes (the fewest pieces that still
// crash). After each case keys typed afterwards must still arrive: once the
// wait ends, or else after InputGuard::kMaxSequence more bytes; a case
// where they do not, or where bytes are refused, is a wedge; a case that
// takes over 10 s counts as a crash. A quarter of the cases are legitimate
// input only (keys, mouse reports, text, with the wait ending only between
// them), which must decode as libtermkey decodes it without the guard; a
// case where it does not is a change.
//
//   dayleaf-input-fuzz [--cases N] [--seconds S] [--seed FIRST] [--raw]
//
// Runs seeds FIRST, FIRST+1, ... until N cases or S seconds are done.
// --raw gives the cases to libtermkey itself, without the guard.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "run/input.h"

namespace {

using run::InputEvent;

// ---- Cases ------------------------------------------------------------------

struct Read {
  std::string bytes;
  bool wait_ends = false;  // the wait for the rest of a sequence ends after this read
};

struct Case {
  std::uint64_t seed = 0;
  const char* term = "xterm";
  std::vector<std::string> pieces;
  std::vector<Read> reads;
  bool bounded_check = false;  // keys must arrive after filler bytes, with no wait
  bool legitimate = false;     // keys, mouse reports and text only
};

class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}
  unsigned Below(unsigned n) { return static_cast<unsigned>(rng_() % n); }
  bool Chance(unsigned percent) { return Below(100) < percent; }
  char Byte() { return static_cast<char>(Below(256)); }
  char From(const char* set) { return set[Below(static_cast<unsigned>(std::strlen(set)))]; }

 private:
  std::mt19937_64 rng_;
};

const char* const kTerms[] = {"xterm", "xterm-256color", "screen", "tmux-256color", "linux", "rxvt-unicode", "vt220"};

// Keys, legitimate on any terminal, then three that start a sequence when
// bytes follow (rxvt's Shift-End is an unfinished CSI elsewhere).
const char* const kKeys[] = {
    "\x1b[A", "\x1bOB", "\x1b[1;5D", "\x1b[15~", "\x1b[17;2~", "\x1bOP", "\x1b[Z", "\x1b[[A", "\x9b" "B",
    "\x1b[<0;10;5M", "\x1b[<0;10;5m", "\x1b[<35;1;1M", "\x1b[32;10;5M", "\x1b[M !!", "\x1bq", "\x1b\xc3\xa9",
    "\x1b[27;5;97~", "\x1b[97;5u", "\xc3\xa9", "\r", "\x7f", "\x03", "\x1b[8$", "\x1b\x1b", "\x1b"};
constexpr unsigned kAllKeys = sizeof kKeys / sizeof kKeys[0];
constexpr unsigned kLegitimateKeys = kAllKeys - 3;

std::string Digits(Gen& g, unsigned n) {
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += static_cast<char>('0' + g.Below(10));
  return s;
}

std::string Csi(Gen& g) {
  static const char* const kIntro[] = {"\x1b[", "\x9b", "\x1b\x1b[", "\x1b\x9b"};
  std::string s = kIntro[g.Below(4)];
  if (g.Chance(30)) s += g.From("<=>?");
  const unsigned params = g.Chance(10) ? 10 + g.Below(30) : g.Below(5);
  for (unsigned i = 0; i < params; ++i) {
    if (i) s += g.Chance(95) ? ';' : ':';
    if (!g.Chance(20)) s += Digits(g, g.Chance(10) ? 10 + g.Below(20) : 1 + g.Below(3));
  }
  if (g.Chance(5)) s += Digits(g, 100 + g.Below(3000));
  if (g.Chance(30))
    for (unsigned i = 1 + g.Below(3); i > 0; --i) s += static_cast<char>(0x20 + g.Below(16));
  if (g.Chance(10)) {  // a stray byte inside
    const unsigned at = 1 + g.Below(static_cast<unsigned>(s.size()));
    s.insert(s.begin() + at, g.Chance(50) ? g.Byte() : '\x1b');
  }
  if (g.Chance(80)) s += g.Chance(50) ? g.From("ABCDEFHPQRSZ~umMy") : static_cast<char>(0x40 + g.Below(0x3F));
  else if (g.Chance(50)) s += g.Byte();
  return s;
}

std::string ControlString(Gen& g) {
  static const char* const kIntro[] = {"\x1bP", "\x1b]", "\x1bX", "\x1b^", "\x1b_",
                                       "\x90",  "\x9d",  "\x98",  "\x9e",  "\x9f"};
  static const char* const kEnd[] = {"\x9c", "\x1b\\", "\x07", ""};
  std::string s = kIntro[g.Below(10)];
  const unsigned n = g.Chance(10) ? 200 + g.Below(2000) : g.Below(40);
  const bool any = g.Chance(30);
  for (unsigned i = 0; i < n; ++i) s += any ? g.Byte() : static_cast<char>(0x20 + g.Below(0x5F));
  return s + kEnd[g.Below(4)];
}

std::string Utf8(Gen& g, bool cut) {
  std::string s;
  for (unsigned i = 1 + g.Below(6); i > 0; --i) {
    const unsigned cp = g.Chance(50) ? 0x80 + g.Below(0x780) : 0x800 + g.Below(0x10F800);
    if (cp < 0x800) {
      s += static_cast<char>(0xC0 | cp >> 6);
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | cp >> 12);
      s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | cp >> 18);
      s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    }
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  if (cut && g.Chance(50)) s.pop_back();
  return s;
}

std::string Piece(Gen& g) {
  std::string s;
  switch (g.Below(11)) {
    case 0: for (unsigned i = 1 + g.Below(32); i > 0; --i) s += g.Byte(); break;
    case 1: for (unsigned i = 1 + g.Below(16); i > 0; --i) s += static_cast<char>(0x20 + g.Below(0x5F)); break;
    case 2: s = Utf8(g, true); break;
    case 3: s = kKeys[g.Below(kAllKeys)]; break;
    case 4: case 5: case 6: s = Csi(g); break;
    case 7: s = g.Chance(50) ? "\x1bO" : "\x8f"; s += g.Byte(); break;
    case 8: s = ControlString(g); break;
    case 9: s.assign(g.Chance(5) ? 100 + g.Below(20000) : 1 + g.Below(4), '\x1b'); break;
    default: s = "\x1b[M"; for (unsigned i = g.Below(4); i > 0; --i) s += g.Byte(); break;
  }
  return s;
}

std::string LegitimatePiece(Gen& g) {
  std::string s;
  switch (g.Below(5)) {
    case 0: for (unsigned i = 1 + g.Below(16); i > 0; --i) s += static_cast<char>(0x20 + g.Below(0x5F)); break;
    case 1: s = Utf8(g, false); break;
    case 2:
      s = "\x1b[<" + std::to_string(g.Below(100)) + ";" + std::to_string(1 + g.Below(300)) + ";" +
          std::to_string(1 + g.Below(100)) + (g.Chance(50) ? "M" : "m");
      break;
    case 3: s = "\x1b[M"; for (int i = 0; i < 3; ++i) s += static_cast<char>(0x20 + g.Below(0x5F)); break;
    default: s = kKeys[g.Below(kLegitimateKeys)]; break;
  }
  return s;
}

Case MakeCase(std::uint64_t seed) {
  Gen g(seed);
  Case c;
  c.seed = seed;
  c.term = kTerms[g.Below(sizeof kTerms / sizeof kTerms[0])];
  c.legitimate = g.Chance(25);
  for (unsigned i = 1 + g.Below(20); i > 0; --i) c.pieces.push_back(c.legitimate ? LegitimatePiece(g) : Piece(g));
  std::string all;
  std::set<std::size_t> ends;  // where a piece ends
  for (const std::string& p : c.pieces) ends.insert((all += p).size());
  // Reads of the runner's size or less, some of a byte or a few. A terminal
  // sending legitimate input pauses only between keys and reports.
  for (std::size_t at = 0; at < all.size();) {
    std::size_t n = std::min<std::size_t>(all.size() - at, g.Chance(30) ? 1 + g.Below(16) : 1 + g.Below(4096));
    const bool wait_ends = g.Chance(10) && (!c.legitimate || ends.count(at + n));
    c.reads.push_back({all.substr(at, n), wait_ends});
    at += n;
  }
  c.bounded_check = !c.legitimate && g.Chance(50);
  return c;
}

// ---- Decoders -----------------------------------------------------------------

class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual std::size_t Feed(const std::string& bytes) = 0;
  virtual bool Decode(std::vector<InputEvent>& out) = 0;
  virtual void Flush(std::vector<InputEvent>& out) = 0;
};

class Guarded : public Decoder {
 public:
  explicit Guarded(const char* term) : d_(term) {}
  std::size_t Feed(const std::string& bytes) override { return d_.Feed(bytes); }
  bool Decode(std::vector<InputEvent>& out) override { return d_.Decode(out); }
  void Flush(std::vector<InputEvent>& out) override { d_.Flush(out); }

 private:
  run::InputDecoder d_;
};

// The decoder without its guard: libtermkey as the decoder sets it up, its
// keys and mouse reports taken the same way.
class Raw : public Decoder {
 public:
  explicit Raw(const char* term) : shift_(run::ShiftFunctionOffset(term)) {
    tk_ = termkey_new_abstract(term, TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_CTRLC |
                                         TERMKEY_FLAG_CONVERTKP | TERMKEY_FLAG_NOSTART);
    termkey_hook_terminfo_getstr(tk_, Hook, nullptr);
    termkey_start(tk_);
    termkey_set_buffer_size(tk_, run::InputDecoder::kBufferSize);
  }
  ~Raw() override { termkey_destroy(tk_); }
  std::size_t Feed(const std::string& bytes) override {
    std::size_t n = termkey_push_bytes(tk_, bytes.data(), bytes.size());
    return n == static_cast<std::size_t>(-1) ? 0 : n;
  }
  bool Decode(std::vector<InputEvent>& out) override {
    TermKeyKey key;
    TermKeyResult r;
    while ((r = termkey_getkey(tk_, &key)) == TERMKEY_RES_KEY) Take(key, out);
    return r == TERMKEY_RES_AGAIN;
  }
  void Flush(std::vector<InputEvent>& out) override {
    TermKeyKey key;
    while (termkey_getkey_force(tk_, &key) == TERMKEY_RES_KEY) Take(key, out);
  }

 private:
  static const char* Hook(const char* name, const char* value, void*) {
    return name && std::strcmp(name, "key_mouse") == 0 ? "\x1b[M" : value;
  }
  void Take(const TermKeyKey& key, std::vector<InputEvent>& out) {
    if (key.type == TERMKEY_TYPE_MOUSE) {
      TermKeyMouseEvent event;
      int button = 0, line = 0, col = 0;
      if (termkey_interpret_mouse(tk_, &key, &event, &button, &line, &col) == TERMKEY_RES_KEY)
        mouse_.Report(event, button, line, col, out);
      return;
    }
    if (std::optional<pc::Key> k = run::DosKeyFor(key, shift_)) out.push_back(InputEvent::OfKey(*k));
  }
  TermKey* tk_;
  int shift_;
  run::MouseTracker mouse_;
};

// ---- Running ------------------------------------------------------------------

bool g_raw = false;

std::unique_ptr<Decoder> MakeDecoder(const char* term) {
  if (g_raw) return std::make_unique<Raw>(term);
  return std::make_unique<Guarded>(term);
}

// The case's reads as the runner gives them; false when bytes were refused.
bool Give(Decoder& d, const Case& c, std::vector<InputEvent>& events) {
  bool taken = true;
  for (const Read& r : c.reads) {
    taken &= d.Feed(r.bytes) == r.bytes.size();
    if (d.Decode(events) && r.wait_ends) d.Flush(events);
  }
  return taken;
}

enum class Outcome { Fine, Wedge, Change };

// Runs the case; `why` says what went wrong.
Outcome RunCase(const Case& c, const char*& why) {
  std::unique_ptr<Decoder> d = MakeDecoder(c.term);
  std::vector<InputEvent> events;
  if (!Give(*d, c, events)) {
    why = "bytes refused";
    return Outcome::Wedge;
  }
  if (c.bounded_check) {
    d->Feed(std::string(run::InputGuard::kMaxSequence + 1, 'x'));
  } else {
    d->Decode(events);
    d->Flush(events);
  }
  d->Decode(events);
  if (c.legitimate && !g_raw) {
    Raw raw(c.term);
    std::vector<InputEvent> unguarded;
    Give(raw, c, unguarded);
    raw.Decode(unguarded);
    raw.Flush(unguarded);
    if (events != unguarded) {
      why = "legitimate input decoded differently";
      return Outcome::Change;
    }
  }
  events.clear();
  // Keys typed now: Up and z.
  d->Feed("\x1b[Az");
  const bool pending = d->Decode(events);
  const std::vector<InputEvent> typed = {InputEvent::OfKey(pc::keys::Up), InputEvent::OfKey(pc::keys::Char('z'))};
  const bool arrived = events.size() >= 2 && std::equal(typed.begin(), typed.end(), events.end() - 2) &&
                       (c.bounded_check || events.size() == 2);
  if (!arrived || pending) {
    why = c.bounded_check ? "keys lost after the filler" : "keys lost after the wait";
    return Outcome::Wedge;
  }
  return Outcome::Fine;
}

// A case of these pieces, given in one read and then taken as it is.
bool CrashesAsOneRead(const char* term, const std::vector<std::string>& pieces) {
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    std::unique_ptr<Decoder> d = MakeDecoder(term);
    std::string all;
    for (const std::string& p : pieces) all += p;
    std::vector<InputEvent> events;
    d->Feed(all);
    d->Decode(events);
    d->Flush(events);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFSIGNALED(status);
}

std::string Escaped(const std::string& s, std::size_t limit = 600) {
  std::string out;
  for (unsigned char b : s) {
    if (out.size() >= limit) return out + "...";
    char buf[8];
    if (b == 0x1B) out += "ESC ";
    else if (b >= 0x21 && b < 0x7F) out += static_cast<char>(b), out += ' ';
    else std::snprintf(buf, sizeof buf, "%02X ", b), out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

void ReportCrash(std::uint64_t seed, int sig) {
  Case c = MakeCase(seed);
  std::printf("crash: seed %llu: %s, TERM=%s\n", static_cast<unsigned long long>(seed), strsignal(sig), c.term);
  std::vector<std::string> pieces = c.pieces;
  if (CrashesAsOneRead(c.term, pieces)) {
    for (std::size_t i = 0; i < pieces.size();) {
      std::vector<std::string> fewer = pieces;
      fewer.erase(fewer.begin() + static_cast<long>(i));
      if (!fewer.empty() && CrashesAsOneRead(c.term, fewer)) pieces = fewer;
      else ++i;
    }
    std::string all;
    for (const std::string& p : pieces) all += p;
    std::printf("  bytes: %s\n", Escaped(all).c_str());
    return;
  }
  for (const Read& r : c.reads)
    std::printf("  read%s: %s\n", r.wait_ends ? " (then the wait ends)" : "", Escaped(r.bytes).c_str());
}

struct Totals {
  std::uint64_t cases = 0, legitimate = 0, crashes = 0, wedges = 0, changes = 0;
};

// Runs cases from `seed` on in a child and adds them up; a crash is reported
// and `seed` moves past the case it was on.
void RunChild(std::uint64_t& seed, std::uint64_t last, std::chrono::steady_clock::time_point deadline, Totals& t) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(2);
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    FILE* out = fdopen(fds[1], "w");
    for (std::uint64_t s = seed; s <= last && std::chrono::steady_clock::now() < deadline; ++s) {
      std::fprintf(out, "S %llu\n", static_cast<unsigned long long>(s));
      std::fflush(out);
      alarm(10);  // a hang ends the child as a crash would
      const char* why = "";
      const Case c = MakeCase(s);
      switch (RunCase(c, why)) {
        case Outcome::Fine: break;
        case Outcome::Wedge: std::fprintf(out, "W %s\n", why); break;
        case Outcome::Change: std::fprintf(out, "C %s\n", why); break;
      }
    }
    std::fprintf(out, "D\n");
    std::fclose(out);
    _exit(0);
  }
  close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  char line[256];
  bool done = false, started = false;
  std::uint64_t current = seed;
  while (std::fgets(line, sizeof line, in)) {
    if (line[0] == 'S') {
      current = std::strtoull(line + 2, nullptr, 10);
      started = true;
      ++t.cases;
      t.legitimate += MakeCase(current).legitimate;
    } else if (line[0] == 'W' || line[0] == 'C') {
      std::uint64_t& count = line[0] == 'W' ? t.wedges : t.changes;
      line[std::strcspn(line, "\n")] = 0;
      if (++count <= 20) {
        Case c = MakeCase(current);
        std::printf("%s: seed %llu: %s, TERM=%s\n", line[0] == 'W' ? "wedge" : "change",
                    static_cast<unsigned long long>(current), line + 2, c.term);
        std::string all;
        for (const Read& r : c.reads) all += r.bytes;
        std::printf("  bytes: %s\n", Escaped(all).c_str());
      }
    } else if (line[0] == 'D') {
      done = true;
    }
  }
  std::fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  if (done || !started) {
    seed = last + 1;
    return;
  }
  ++t.crashes;
  if (t.crashes <= 20) ReportCrash(current, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  seed = current + 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t cases = 0, first = 1;
  double seconds = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--cases" && i + 1 < argc) cases = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--seconds" && i + 1 < argc) seconds = std::strtod(argv[++i], nullptr);
    else if (a == "--seed" && i + 1 < argc) first = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--raw") g_raw = true;
    else {
      std::fprintf(stderr, "usage: dayleaf-input-fuzz [--cases N] [--seconds S] [--seed FIRST] [--raw]\n");
      return 2;
    }
  }
  if (!cases && !seconds) cases = 1000;
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = seconds ? start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                              std::chrono::duration<double>(seconds))
                                : std::chrono::steady_clock::time_point::max();
  const std::uint64_t last = cases ? first + cases - 1 : UINT64_MAX;
  Totals t;
  for (std::uint64_t seed = first; seed <= last && std::chrono::steady_clock::now() < deadline;)
    RunChild(seed, last, deadline, t);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto n = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
  std::printf("dayleaf-input-fuzz%s: %llu cases from seed %llu in %.1f s: %llu crashes, %llu wedges", g_raw ? " --raw" : "",
              n(t.cases), n(first), took, n(t.crashes), n(t.wedges));
  if (!g_raw) std::printf(", %llu changes in %llu cases of legitimate input", n(t.changes), n(t.legitimate));
  std::printf("\n");
  return t.crashes || t.wedges || t.changes ? 1 : 0;
}
