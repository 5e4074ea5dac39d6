// dayleaf-stress: random documents, random machines and random scripts of
// keys and mouse actions, run on the real viewer in the PC model, with the
// invariants every run must keep. A failure prints its seed and the
// shortest script that still fails.
//
//   dayleaf-stress [--runs N] [--seconds S] [--seed FIRST] [--verbose]
//
// Runs seeds FIRST, FIRST+1, ... until N runs or S seconds are done.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dayleaf/pack.h"
#include "pc/machine.h"
#include "pc/screen_text.h"
#include "viewer_image_layout.h"

namespace pack = dayleaf::pack;
namespace layout = dayleaf::viewer::layout;

namespace {

constexpr std::uint64_t kCommandBudget = 30'000'000;  // one group of keys back to a key wait

// ---- Scenario ---------------------------------------------------------------

enum class Switch { None, Stdout, Retrace, Pause, HardCopy };

struct Setup {
  pc::Adapter adapter = pc::Adapter::Colour;
  pc::Mouse mouse = pc::Mouse::Present;
  bool redirected = false;
  Switch sw = Switch::None;
  std::optional<std::uint64_t> disk_free;
  unsigned printer_fail_from = 0;
};

// One step of a script: a key, or a mouse action.
struct Action {
  enum Kind { KeyPress, Click, Press, Release, Move } kind = KeyPress;
  pc::Key key{};
  int button = 0;
  int dy = 0;
};

// Actions that start and end in the main command wait (a dialog or prompt
// opened and closed again, or one command).
using Group = std::vector<Action>;

struct Scenario {
  std::uint64_t seed = 0;
  pack::Document doc;
  Setup setup;
  std::vector<Group> groups;
};

std::string KeyName(const pc::Key& k) {
  char b[32];
  if (k.kind == pc::Key::Kind::Break) return "Ctrl-Break";
  if (k.kind == pc::Key::Kind::Extended) {
    std::snprintf(b, sizeof b, "ext:%02X", k.code);
    return b;
  }
  if (k.code >= 0x21 && k.code < 0x7F) return std::string("'") + static_cast<char>(k.code) + "'";
  std::snprintf(b, sizeof b, "chr:%02X", k.code);
  return b;
}

std::string Describe(const Action& a) {
  switch (a.kind) {
    case Action::KeyPress: return KeyName(a.key);
    case Action::Click: return "click" + std::to_string(a.button);
    case Action::Press: return "press" + std::to_string(a.button);
    case Action::Release: return "release" + std::to_string(a.button);
    case Action::Move: return "move" + std::to_string(a.dy);
  }
  return "?";
}

std::string Describe(const Scenario& s) {
  std::ostringstream o;
  o << "seed " << s.seed << ": " << s.doc.lines.size() << " lines, markers " << std::hex
    << int(s.doc.header.marker1_char) << "/" << int(s.doc.header.marker2_char) << "/"
    << int(s.doc.header.marker3_char) << std::dec << ", "
    << (s.setup.adapter == pc::Adapter::Colour ? "colour" : "mono") << ", mouse "
    << (s.setup.mouse == pc::Mouse::Present ? "present" : s.setup.mouse == pc::Mouse::Absent ? "absent" : "none")
    << (s.setup.redirected ? ", stdout redirected" : "") << ", switch "
    << (s.setup.sw == Switch::None ? "none" : s.setup.sw == Switch::Stdout ? "/s" : s.setup.sw == Switch::Retrace ? "/c" : s.setup.sw == Switch::Pause ? "/p" : "/h");
  if (s.setup.disk_free) o << ", disk free " << *s.setup.disk_free;
  if (s.setup.printer_fail_from) o << ", printer fails from write " << s.setup.printer_fail_from;
  o << "\nscript:";
  for (const Group& g : s.groups) {
    o << " [";
    for (std::size_t i = 0; i < g.size(); ++i) o << (i ? " " : "") << Describe(g[i]);
    o << "]";
  }
  return o.str();
}

// ---- Random generation ---------------------------------------------------------

class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}
  unsigned Below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }
  bool Chance(unsigned percent) { return Below(100) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& v) { return v[Below(static_cast<unsigned>(v.size()))]; }

 private:
  std::mt19937_64 rng_;
};

std::string RandomLine(Gen& g, const pack::HeaderFields& h) {
  unsigned target = g.Chance(70) ? g.Below(60) : g.Below(129);
  std::string line;
  unsigned width = 0;
  while (line.size() < target) {
    unsigned r = g.Below(100);
    std::uint8_t c;
    if (r < 70)
      c = static_cast<std::uint8_t>("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,;"[g.Below(66)]);
    else if (r < 80)
      c = '\t';
    else if (r < 84)
      c = 0x00;
    else if (r < 86)
      c = 0xFF;
    else if (r < 92)
      c = g.Pick(std::vector<std::uint8_t>{h.marker1_char, h.marker2_char, h.marker3_char});
    else
      c = static_cast<std::uint8_t>(g.Below(256));
    unsigned w = c == '\t' ? 8 : 1;
    if (width + w > pack::kMaxLineWidth) break;
    width += w;
    line.push_back(static_cast<char>(c));
  }
  return line;
}

pack::Document RandomDocument(Gen& g) {
  pack::Document doc;
  doc.source_name = "RUN.TXT";
  if (g.Chance(20)) {  // coinciding marker bytes, or a marker equal to TAB
    std::vector<std::uint8_t> pool = {0x09, 0xE0, 0xE1, 0x41, 0x00};
    doc.header.marker1_char = g.Pick(pool);
    doc.header.marker2_char = g.Pick(pool);
    doc.header.marker3_char = g.Pick(pool);
  }
  if (g.Chance(20)) doc.header.status_attr = static_cast<std::uint8_t>(g.Below(256));
  unsigned r = g.Below(100);
  unsigned lines = r < 30 ? 1 + g.Below(30) : r < 85 ? 30 + g.Below(470) : 500 + g.Below(pack::kMaxLines - 499);
  std::size_t room = pack::RecordRoom();
  std::size_t used = 0;
  bool long_lines = lines < 800 || g.Chance(10);
  for (unsigned i = 0; i < lines; ++i) {
    std::string line = long_lines ? RandomLine(g, doc.header) : RandomLine(g, doc.header).substr(0, 8);
    if (used + line.size() + 1 > room) break;
    used += line.size() + 1;
    doc.lines.push_back(line);
  }
  if (doc.lines.empty()) doc.lines.push_back("x");
  return doc;
}

Setup RandomSetup(Gen& g) {
  Setup s;
  s.adapter = g.Chance(75) ? pc::Adapter::Colour : pc::Adapter::Monochrome;
  unsigned m = g.Below(10);
  s.mouse = m < 7 ? pc::Mouse::Present : m < 9 ? pc::Mouse::Absent : pc::Mouse::NoHandler;
  s.redirected = g.Chance(15);
  unsigned sw = g.Below(10);
  s.sw = sw < 5 ? Switch::None : sw < 7 ? Switch::Stdout : sw < 9 ? Switch::Retrace : Switch::Pause;
  if (g.Chance(5)) s.sw = Switch::HardCopy;
  if (g.Chance(15)) s.disk_free = g.Below(4000);
  if (g.Chance(10)) s.printer_fail_from = 1 + g.Below(200);
  return s;
}

Action KeyAction(pc::Key k) {
  Action a;
  a.key = k;
  return a;
}

// A field's keys: characters the field accepts or refuses, Backspace and
// extended keys, tracked until the field ends by itself or is closed.
void FieldKeys(Gen& g, Group& out, unsigned max_len, std::uint8_t lo, std::uint8_t hi) {
  unsigned held = 0;
  unsigned n = g.Below(8);
  for (unsigned i = 0; i < n; ++i) {
    unsigned r = g.Below(10);
    if (r < 6) {
      std::uint8_t c = lo + static_cast<std::uint8_t>(g.Below(hi - lo + 1));
      out.push_back(KeyAction(pc::keys::Char(c)));
      if (++held == max_len) return;  // the full field ends at once
    } else if (r < 8) {
      out.push_back(KeyAction(pc::keys::Backspace));
      if (held) --held;
    } else if (r < 9) {
      out.push_back(KeyAction(pc::keys::Extended(static_cast<std::uint8_t>(0x3B + g.Below(20)))));
    } else {
      // A byte the field refuses: from 80h up, or a control character.
      out.push_back(KeyAction(pc::keys::Char(g.Chance(50) ? static_cast<std::uint8_t>(0x80 + g.Below(128)) : 0x01)));
    }
  }
  out.push_back(KeyAction(g.Chance(70) ? pc::keys::Enter : pc::keys::Esc));
}

Group RandomGroup(Gen& g, const Setup& setup) {
  Group grp;
  bool mouse = setup.mouse == pc::Mouse::Present;
  unsigned r = g.Below(100);
  const std::vector<pc::Key> nav = {pc::keys::PgDn, pc::keys::PgUp, pc::keys::Up,   pc::keys::Down,
                                    pc::keys::Home, pc::keys::End,  pc::keys::F(4), pc::keys::Left,
                                    pc::keys::Ins,  pc::keys::F(2), pc::keys::F(3), pc::keys::F(8),
                                    pc::keys::Char('r'), pc::keys::Char('x'), pc::keys::Char(0x0D),
                                    pc::keys::Extended(0x00)};
  if (r < 40) {
    grp.push_back(KeyAction(g.Pick(nav)));
  } else if (r < 50 && mouse) {
    Action a;
    unsigned m = g.Below(5);
    a.kind = m == 0 ? Action::Click : m == 1 ? Action::Press : m == 2 ? Action::Release : Action::Move;
    a.button = g.Chance(3) ? 1 : 0;  // the right button ends the viewer
    a.dy = static_cast<int>(g.Below(41)) - 20;
    grp.push_back(a);
  } else if (r < 60) {  // the page prompt
    grp.push_back(KeyAction(pc::keys::Char(static_cast<std::uint8_t>('0' + g.Below(10)))));
    if (setup.sw != Switch::Pause) FieldKeys(g, grp, 3, '0', '9');
  } else if (r < 72) {  // the find prompt
    grp.push_back(KeyAction(g.Chance(50) ? pc::keys::Char('f') : pc::keys::F(7)));
    if (setup.sw != Switch::Pause) FieldKeys(g, grp, 12, 0x20, 0x7F);
  } else if (r < 80) {  // the help box, with keys it drops
    grp.push_back(KeyAction(pc::keys::F(1)));
    if (setup.sw != Switch::Pause) {
      for (unsigned i = g.Below(3); i; --i) grp.push_back(KeyAction(g.Pick(nav)));
      if (mouse && g.Chance(30)) {
        Action a;
        a.kind = Action::Click;
        a.button = 1;
        grp.push_back(a);
      } else {
        grp.push_back(KeyAction(pc::keys::Esc));
      }
    }
  } else if (r < 88) {  // the text copy
    grp.push_back(KeyAction(pc::keys::AltF));
    if (setup.sw != Switch::Pause) {
      pc::Key answer = g.Chance(50) ? pc::keys::Char('y')
                                    : g.Pick(std::vector<pc::Key>{pc::keys::Char('n'), pc::keys::PgDn,
                                                                  pc::keys::Char('Y'), pc::keys::Alt2});
      grp.push_back(KeyAction(answer));
      // A navigation key answering the question moves the page and leaves
      // the dialog's redraw request standing: the next ordinary character
      // only draws the page again (and opens no prompt).
      if (answer == pc::keys::PgDn) grp.push_back(KeyAction(pc::keys::Char('x')));
    }
  } else if (r < 95) {  // the printout
    grp.push_back(KeyAction(pc::keys::AltH));
    if (setup.sw != Switch::Pause)
      grp.push_back(KeyAction(g.Chance(50) ? pc::keys::Char('Y') : g.Pick(std::vector<pc::Key>{
                                                                       pc::keys::Char('n'), pc::keys::Esc,
                                                                       pc::keys::ShiftF6})));
  } else {
    grp.push_back(KeyAction(pc::keys::F(g.Chance(50) ? 2 : 3)));
  }
  return grp;
}

Scenario RandomScenario(std::uint64_t seed) {
  Gen g(seed);
  Scenario s;
  s.seed = seed;
  s.doc = RandomDocument(g);
  s.setup = RandomSetup(g);
  for (unsigned i = 4 + g.Below(40); i; --i) s.groups.push_back(RandomGroup(g, s.setup));
  return s;
}

// ---- Running and checking ------------------------------------------------------

// The characters of rows 0-23 as direct drawing must leave them: each line
// from column 0 of its row, TAB as eight blanks, marker bytes taking no cell,
// cells after the end of a line as the clear left them (00h), and a line
// that runs past column 79 going on in the next row.
std::vector<std::uint8_t> ExpectedPageChars(const pack::Document& doc, unsigned top) {
  std::vector<std::uint8_t> cells(2000, 0);
  const auto& h = doc.header;
  for (unsigned i = 0; i < 24 && top + i < doc.lines.size(); ++i) {
    unsigned cell = i * 80;
    for (unsigned char c : doc.lines[top + i]) {
      if (c == '\t') {
        for (int k = 0; k < 8; ++k, ++cell)
          if (cell < 2000) cells[cell] = ' ';
      } else if (c == h.marker1_char || c == h.marker2_char || c == h.marker3_char) {
      } else {
        if (cell < 2000) cells[cell] = c;
        ++cell;
      }
    }
  }
  return cells;
}

std::string Args(Switch sw) {
  switch (sw) {
    case Switch::None: return "";
    case Switch::Stdout: return "/s";
    case Switch::Retrace: return "/c";
    case Switch::Pause: return "/p";
    case Switch::HardCopy: return "/h";
  }
  return "";
}

// Runs a scenario; returns what went wrong, or nothing.
std::optional<std::string> RunScenario(const Scenario& s) {
  std::string dir_pattern = (std::filesystem::temp_directory_path() / "dayleaf-stress-XXXXXX").string();
  if (!::mkdtemp(dir_pattern.data())) return "cannot make a temporary directory";
  std::filesystem::path dir = dir_pattern;
  struct Cleanup {
    std::filesystem::path p;
    ~Cleanup() { std::filesystem::remove_all(p); }
  } cleanup{dir};

  pack::Bytes exe = pack::BuildExecutable(s.doc);
  pc::MachineConfig cfg;
  cfg.adapter = s.setup.adapter;
  cfg.mouse = s.setup.mouse;
  cfg.stdout_redirected = s.setup.redirected;
  cfg.args = Args(s.setup.sw);
  cfg.file_dir = dir;
  cfg.disk_free = s.setup.disk_free;
  cfg.printer.fail_from_write = s.setup.printer_fail_from;
  std::uint32_t image_end = 0x100 + static_cast<std::uint32_t>(exe.size() - 64);
  cfg.writable = std::vector<pc::OffsetRange>{{layout::data_start, layout::data_end}, {0x80, 0x100}, {image_end, 0x10000}};
  pc::Machine m(cfg);
  m.Load(exe);

  auto check_run = [&](const pc::RunResult& r, const std::string& when) -> std::optional<std::string> {
    if (r.end == pc::End::Fault || r.end == pc::End::Unsupported) return when + ": " + r.message;
    if (r.end == pc::End::Budget) return when + ": no key wait within " + std::to_string(kCommandBudget) + " instructions";
    if (r.end == pc::End::CtrlBreak) return when + ": ended by Ctrl-Break";
    if (r.end == pc::End::Exited && r.exit_code != 0) return when + ": exit code " + std::to_string(r.exit_code);
    if (!m.Violations().empty()) return when + ": stray writes\n" + pc::Describe(m.Violations());
    return std::nullopt;
  };
  // At the command wait the navigation works from the page on screen:
  // next_line is the line after its last line, whether the steps since the
  // draw drew nothing or not. In direct drawing the cells show that page.
  auto check_page = [&](const std::string& when) -> std::optional<std::string> {
    std::uint16_t next = m.ProgramWord(static_cast<std::uint16_t>(layout::viewer_state + 8));
    std::uint16_t top = m.ProgramWord(static_cast<std::uint16_t>(layout::viewer_state + 10));
    if (top >= s.doc.lines.size()) return when + ": top line " + std::to_string(top) + " past the end";
    std::size_t after = std::min<std::size_t>(top + 24u, s.doc.lines.size());
    if (next != after)
      return when + ": next line " + std::to_string(next) + " on the page from line " + std::to_string(top);
    if (s.setup.sw == Switch::Stdout || s.setup.sw == Switch::Pause) return std::nullopt;
    std::vector<std::uint8_t> want = ExpectedPageChars(s.doc, top);
    for (int cell = 0; cell < 1920; ++cell)
      if (m.ScreenCells()[cell * 2] != want[cell])
        return when + ": page from line " + std::to_string(top) + " wrong at row " + std::to_string(cell / 80) +
               " column " + std::to_string(cell % 80) + "\n" + pc::ScreenText(m, false);
    return std::nullopt;
  };

  pc::RunResult r = m.Run(kCommandBudget);
  if (auto e = check_run(r, "start-up")) return e;
  if (s.setup.sw == Switch::HardCopy) {
    // The printer question, answered by the first key of the script: y or Y
    // (in the low byte) prints the raw lines and two form feeds, anything
    // else nothing; a failing printer ends it with the message.
    pc::Key answer = pc::keys::Char('y');
    if (!s.groups.empty() && s.groups[0][0].kind == Action::KeyPress) answer = s.groups[0][0].key;
    m.PushKey(answer);
    r = m.Run(kCommandBudget);
    if (auto e = check_run(r, "hard copy")) return e;
    if (m.Ended() != pc::End::Exited) return std::string("the hard copy did not end the program");
    std::string raw;
    for (const std::string& line : s.doc.lines) raw += line + "\r\n";
    raw += "\f\f";
    const std::string& printed = m.PrinterBytes();
    bool yes = (answer.code | 0x20) == 'y' && answer.kind != pc::Key::Kind::Break;
    if (!yes && !printed.empty()) return std::string("the hard copy printed after a no");
    if (yes && printed != raw) {
      const std::string& out = m.StdoutBytes();
      bool reported = out.size() >= 18 && out.compare(out.size() - 18, 18, "DOS Write Error.\r\n") == 0;
      if (!reported || raw.compare(0, printed.size(), printed) != 0)
        return "the hard copy printed " + std::to_string(printed.size()) + " of " + std::to_string(raw.size()) +
               " bytes" + (reported ? " (a wrong start)" : " without an error");
    }
    return std::nullopt;
  }
  if (auto e = check_page("start-up")) return e;
  for (std::size_t gi = 0; gi < s.groups.size() && m.Ended() == pc::End::Running; ++gi) {
    for (const Action& a : s.groups[gi]) {
      switch (a.kind) {
        case Action::KeyPress: m.PushKey(a.key); break;
        case Action::Click: m.MouseClick(a.button); break;
        case Action::Press: m.MousePress(a.button); break;
        case Action::Release: m.MouseRelease(a.button); break;
        case Action::Move: m.MouseMove(0, a.dy); break;
      }
      r = m.Run(kCommandBudget);
      std::string when = "group " + std::to_string(gi + 1) + " (" + Describe(a) + ")";
      if (auto e = check_run(r, when)) return e;
      if (m.Ended() != pc::End::Running) break;
    }
    if (m.Ended() == pc::End::Running)
      if (auto e = check_page("after group " + std::to_string(gi + 1))) return e;
  }
  // ESC always ends it (twice at most: a dialog left open takes the first).
  for (int i = 0; i < 3 && m.Ended() == pc::End::Running; ++i) {
    m.PushKey(pc::keys::Esc);
    r = m.Run(kCommandBudget);
    if (auto e = check_run(r, "ESC at the end")) return e;
  }
  if (m.Ended() != pc::End::Exited) return std::string("ESC did not end the program");
  const std::string& out = m.StdoutBytes();
  bool write_error = out.size() >= 18 && out.compare(out.size() - 18, 18, "DOS Write Error.\r\n") == 0;
  if (!write_error) {
    const std::uint8_t* vm = m.VideoMemory(s.setup.adapter);
    for (int cell = 0; cell < 8192; ++cell)
      if (vm[cell * 2] != 0x20 || vm[cell * 2 + 1] != 0x07)
        return "the end left cell " + std::to_string(cell) + " not blank in 07h\n" + pc::ScreenText(m);
    if (m.BorderColour() != 0) return std::string("the end left the border not black");
  }
  return std::nullopt;
}

// Drops whole groups as long as the scenario still fails (a group is the
// unit that starts and ends at the command wait, so what is left is still
// a script the checks understand).
Scenario Shrink(Scenario s) {
  bool progress = true;
  while (progress) {
    progress = false;
    for (std::size_t i = 0; i < s.groups.size(); ++i) {
      Scenario t = s;
      t.groups.erase(t.groups.begin() + static_cast<long>(i));
      if (RunScenario(t)) {
        s = t;
        progress = true;
        --i;
      }
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long runs = 0;
  double seconds = 0;
  std::uint64_t seed = 1;
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc)
      runs = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--seconds" && i + 1 < argc)
      seconds = std::strtod(argv[++i], nullptr);
    else if (a == "--seed" && i + 1 < argc)
      seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--verbose")
      verbose = true;
    else {
      std::fprintf(stderr, "usage: dayleaf-stress [--runs N] [--seconds S] [--seed FIRST] [--verbose]\n");
      return 2;
    }
  }
  if (!runs && !seconds) runs = 100;
  auto start = std::chrono::steady_clock::now();
  unsigned long done = 0, failed = 0;
  for (std::uint64_t s = seed;; ++s) {
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if ((runs && done >= runs) || (seconds && elapsed >= seconds)) break;
    Scenario sc = RandomScenario(s);
    if (verbose) std::printf("%s\n", Describe(sc).c_str());
    std::optional<std::string> e = RunScenario(sc);
    ++done;
    if (e) {
      ++failed;
      Scenario small = Shrink(sc);
      std::optional<std::string> why = RunScenario(small);
      std::printf("FAILED %s\n  %s\n  shortest failing: %s\n  %s\n", Describe(sc).c_str(), e->c_str(),
                  Describe(small).c_str(), why ? why->c_str() : "");
      if (failed >= 5) break;
    }
  }
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("stress: seeds %llu-%llu, %.1f s\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(seed + done - 1), elapsed);
  std::printf("%lu passed, %lu failed\n", done - failed, failed);
  return failed ? 1 : 0;
}
