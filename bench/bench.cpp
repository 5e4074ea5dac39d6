// dayleaf-bench: what the viewer costs, measured in the PC model: the image
// size and the room left for a document, instructions per command (exact
// and repeatable, unlike time), and the deepest stack the viewer reaches.
//
//   dayleaf-bench [SAMPLE.TXT]
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "dayleaf/pack.h"
#include "pc/machine.h"
#include "viewer_image_layout.h"

namespace pack = dayleaf::pack;
namespace layout = dayleaf::viewer::layout;

namespace {

struct Run {
  explicit Run(const pack::Document& doc, const std::string& args = "", pc::MachineConfig cfg = {}) {
    exe = pack::BuildExecutable(doc);
    cfg.args = args;
    machine = std::make_unique<pc::Machine>(cfg);
    machine->Load(exe);
  }
  // Instructions from here to the next key wait (or the end) after the keys.
  std::uint64_t Keys(std::initializer_list<pc::Key> keys) {
    std::uint64_t before = machine->Instructions();
    machine->PushKeys(keys);
    machine->Run();
    return machine->Instructions() - before;
  }
  std::uint64_t Start() {
    machine->Run();
    return machine->Instructions();
  }
  pack::Bytes exe;
  std::unique_ptr<pc::Machine> machine;
};

// The largest document the packer takes: 6,144 lines filling the segment,
// a chapter heading every 48 lines, one TAB at the start of every line.
pack::Document LargestDocument() {
  pack::Document doc;
  doc.source_name = "LARGE.TXT";
  std::size_t room = pack::RecordRoom();
  std::size_t per_line = room / pack::kMaxLines;  // record bytes per line
  std::size_t extra = room % pack::kMaxLines;
  for (unsigned i = 0; i < pack::kMaxLines; ++i) {
    std::size_t len = per_line - 1 + (i < extra ? 1 : 0);
    std::string line = "\t";
    if (i % 48 == 5) line += std::string(" \0", 2);
    while (line.size() < len) line += static_cast<char>('a' + (line.size() + i) % 26);
    line.resize(len);
    doc.lines.push_back(line);
  }
  return doc;
}

void Report(const char* name, const pack::Document& doc) {
  std::printf("\n%s: %zu lines, %zu bytes of records, %zu bytes left in the segment\n", name, doc.lines.size(),
              pack::RecordBytes(doc), pack::RecordRoom() - pack::RecordBytes(doc));
  auto row = [](const char* what, std::uint64_t n) { std::printf("  %-44s %10llu\n", what, (unsigned long long)n); };

  for (const char* sw : {"", "/s", "/c", "/p"}) {
    Run r(doc, sw);
    std::string label = std::string("start-up and first page") + (*sw ? " " : "") + sw;
    row(label.c_str(), r.Start());
  }
  {
    Run r(doc);
    r.Start();
    row("PgDn", r.Keys({pc::keys::PgDn}));
    row("End", r.Keys({pc::keys::End}));
    row("Home", r.Keys({pc::keys::Home}));
    row("Down", r.Keys({pc::keys::Down}));
    r.Keys({pc::keys::Home});
    std::uint64_t f = r.Keys({pc::keys::Char('f')});
    for (char c : std::string("zzzzq")) f += r.Keys({pc::keys::Char(static_cast<std::uint8_t>(c))});
    f += r.Keys({pc::keys::Enter});
    row("failed search over the whole document", f);
    std::uint64_t f2 = 0, hops = 0;
    r.Keys({pc::keys::Home});
    std::uint16_t first = 0;
    for (;;) {
      f2 += r.Keys({pc::keys::F(2)});
      ++hops;
      std::uint16_t hit = r.machine->ProgramWord(static_cast<std::uint16_t>(layout::search_state));
      if (hops == 1) first = hit;
      else if (hit <= first || hops > 200) break;
    }
    std::string label = "F2 across the document (" + std::to_string(hops) + " jumps)";
    row(label.c_str(), f2);
    row("help box (F1, then Esc)", r.Keys({pc::keys::F(1)}) + r.Keys({pc::keys::Esc}));
    row("page prompt (5, Enter)", r.Keys({pc::keys::Char('5')}) + r.Keys({pc::keys::Enter}));
  }
  {
    char dir[] = "/tmp/dayleaf-bench-XXXXXX";
    pc::MachineConfig cfg;
    cfg.file_dir = ::mkdtemp(dir);
    Run r(doc, "", cfg);
    r.Start();
    row("text copy (Alt-F, y)", r.Keys({pc::keys::AltF}) + r.Keys({pc::keys::Char('y')}));
    row("printout (Alt-H, y)", r.Keys({pc::keys::AltH}) + r.Keys({pc::keys::Char('y')}));
    std::filesystem::remove_all(cfg.file_dir);
  }
}

// The deepest stack over a long random run of commands on several machines.
unsigned PeakStack(const pack::Document& doc, unsigned commands) {
  std::mt19937 rng(7);
  const pc::Key keys[] = {pc::keys::PgDn, pc::keys::PgUp, pc::keys::Up,     pc::keys::Down,   pc::keys::Home,
                          pc::keys::End,  pc::keys::F(2), pc::keys::F(3),   pc::keys::F(8),   pc::keys::F(1),
                          pc::keys::Esc,  pc::keys::Char('5'), pc::keys::Enter, pc::keys::Char('f'),
                          pc::keys::Char('a'), pc::keys::AltH, pc::keys::Char('n'), pc::keys::Backspace};
  unsigned peak = 0;
  for (const char* sw : {"", "/s", "/c", "/p"}) {
    pc::MachineConfig cfg;
    char dir[] = "/tmp/dayleaf-bench-XXXXXX";
    cfg.file_dir = ::mkdtemp(dir);
    cfg.args = sw;
    pc::Machine m(cfg);
    m.Load(pack::BuildExecutable(doc));
    m.Run();
    for (unsigned i = 0; i < commands && m.Ended() == pc::End::Running; ++i) {
      pc::Key k = keys[rng() % (sizeof keys / sizeof keys[0])];
      if (k == pc::keys::Esc && rng() % 4) k = pc::keys::PgDn;  // keep it running mostly
      m.PushKey(k);
      if (rng() % 8 == 0) m.MouseMove(0, static_cast<int>(rng() % 41) - 20);
      m.Run();
    }
    if (m.Ended() == pc::End::Running) {
      m.PushKeys({pc::keys::Esc, pc::keys::Esc, pc::keys::Esc});
      m.Run();
    }
    if (auto low = m.LowestStackWrite()) peak = std::max(peak, 0x10000u - *low);
    std::filesystem::remove_all(cfg.file_dir);
  }
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  std::string sample_path = argc > 1 ? argv[1] : "samples/GUIDE.TXT";
  std::ifstream in(sample_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "dayleaf-bench: cannot read %s\n", sample_path.c_str());
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  pack::Document sample;
  sample.lines = pack::SplitLines(text.str());
  sample.source_name = "GUIDE.TXT";

  std::printf("viewer image: %zu bytes (code %u, texts and variables %u)\n", pack::ViewerImage().size(),
              layout::code_end - layout::code_start, layout::code_start - layout::header_end);
  std::printf("room for line records: %zu bytes (segment less the viewer and a %u-byte stack reserve)\n",
              pack::RecordRoom(), pack::kStackReserve);
  Report("sample", sample);
  pack::Document large = LargestDocument();
  Report("largest document", large);
  unsigned peak = std::max(PeakStack(sample, 3000), PeakStack(large, 1000));
  std::printf("\npeak stack depth over a long random run: %u bytes; stack reserve kept by the packer: %u bytes "
              "(%ux)\n",
              peak, pack::kStackReserve, peak ? pack::kStackReserve / peak : 0);
  return 0;
}
