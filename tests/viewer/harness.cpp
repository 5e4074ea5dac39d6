#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "viewer_image_layout.h"

namespace viewer_test {

namespace layout = dayleaf::viewer::layout;

// Field offsets inside ViewerState (the record is packed, in this order).
namespace field {
constexpr unsigned keep_page = 7;
constexpr unsigned next_line = 8;
constexpr unsigned top_line = 10;
}  // namespace field

std::string NumberedLine(unsigned i) { return "Line " + std::to_string(i); }

pack::Document NumberedDocument(unsigned n) {
  pack::Document doc;
  doc.source_name = "TEST.TXT";
  for (unsigned i = 0; i < n; ++i) doc.lines.push_back(NumberedLine(i));
  return doc;
}

pack::Document DocumentOf(std::vector<std::string> lines) {
  pack::Document doc;
  doc.source_name = "TEST.TXT";
  doc.lines = std::move(lines);
  return doc;
}

std::string ConsoleEcho(std::string cells, int row, int col, const std::string& text) {
  auto next_row = [&] {
    if (++row < 25) return;
    char attr = cells[(24 * 80 + col) * 2 + 1];
    cells.erase(0, 160);
    for (int c = 0; c < 80; ++c) cells += std::string(1, ' ') + attr;
    row = 24;
  };
  for (char ch : text) {
    if (ch == '\r') {
      col = 0;
    } else if (ch == '\n') {
      next_row();
    } else {
      cells[(row * 80 + col) * 2] = ch;
      if (++col == 80) {
        col = 0;
        next_row();
      }
    }
  }
  return cells;
}

std::uint16_t ViewerStateOffset() { return static_cast<std::uint16_t>(layout::viewer_state); }

Viewer::Viewer(const pack::Document& doc, pc::MachineConfig config)
    : Viewer(pack::BuildExecutable(doc, /*validate=*/false), std::move(config)) {}

Viewer::Viewer(const pack::Bytes& exe, pc::MachineConfig config) {
  std::uint32_t image_end = 0x100 + static_cast<std::uint32_t>(exe.size() - 64);
  config.writable = std::vector<pc::OffsetRange>{
      {layout::data_start, layout::data_end},  // the variables
      {0x80, 0x100},                           // the scratch line
      {image_end, 0x10000},                    // the stack
  };
  machine_ = std::make_unique<pc::Machine>(config);
  machine_->Load(exe);
  Run();
}

pc::RunResult Viewer::Run() {
  pc::RunResult r = machine_->Run(50'000'000);
  EXPECT_NE(r.end, pc::End::Fault) << r.message << "\n" << Screen();
  EXPECT_NE(r.end, pc::End::Unsupported) << r.message;
  EXPECT_NE(r.end, pc::End::Budget) << "the viewer did not come back to a key wait\n" << Screen();
  return r;
}

pc::RunResult Viewer::Press(std::initializer_list<pc::Key> keys) {
  machine_->PushKeys(keys);
  return Run();
}

pc::RunResult Viewer::Type(const std::string& chars) {
  machine_->Type(chars);
  return Run();
}

std::string Viewer::Row(int row, int from, int to) const {
  std::string s;
  for (int c = from; c < to; ++c) s.push_back(static_cast<char>(machine_->CharAt(row, c)));
  return s;
}

std::string Viewer::RowText(int row) const {
  std::string s = Row(row);
  while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
  return s;
}

::testing::AssertionResult Viewer::ShowsNumberedPage(unsigned top, unsigned line_count) const {
  for (unsigned r = 0; r < 24; ++r) {
    std::string want = top + r < line_count ? NumberedLine(top + r) : "";
    std::string got = RowText(static_cast<int>(r));
    if (got != want)
      return ::testing::AssertionFailure() << "row " << r << " shows \"" << got << "\", expected \"" << want
                                           << "\" (page from line " << top << ")\n"
                                           << Screen();
  }
  return ::testing::AssertionSuccess();
}

std::string Viewer::Screen() const { return pc::ScreenText(*machine_); }

std::uint16_t Viewer::TopLine() const { return machine_->ProgramWord(ViewerStateOffset() + field::top_line); }
std::uint16_t Viewer::NextLine() const {
  return machine_->ProgramWord(ViewerStateOffset() + field::next_line);
}
std::uint8_t Viewer::KeepPage() const { return machine_->ProgramByte(ViewerStateOffset() + field::keep_page); }

}  // namespace viewer_test
