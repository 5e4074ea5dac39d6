// Running the real viewer executable in the PC model: a document packed in
// the test, a machine of the test's choosing, keys and mouse actions, and
// what the screen, the outputs and the files show afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "dayleaf/pack.h"
#include "pc/machine.h"
#include "pc/screen_text.h"
#include "temp_dir.h"

namespace viewer_test {

namespace pack = dayleaf::pack;

// A document of n lines whose line i reads "Line i" (i from 0), so that a
// row shows which line it holds.
pack::Document NumberedDocument(unsigned n);
pack::Document DocumentOf(std::vector<std::string> lines);

// The text of "Line i" as NumberedDocument writes it.
std::string NumberedLine(unsigned i);

using TempDir = test_support::TempDir;

// The screen cells (80x25, character and attribute) as the console leaves
// them after it writes text from (row, col): CR to column 0, LF a row down,
// a wrap after column 79, and below row 24 the whole screen scrolled up with
// a blank row in the attribute under the cursor; attributes of written
// cells kept.
std::string ConsoleEcho(std::string cells, int row, int col, const std::string& text);

// The viewer, packed with a document and loaded into a machine whose write
// guard allows the viewer's variables, the scratch line and the stack, and
// run to its first key wait (or its end).
class Viewer {
 public:
  explicit Viewer(const pack::Document& doc, pc::MachineConfig config = {});
  // The same for an executable as the packer wrote it (the sample's, say).
  explicit Viewer(const pack::Bytes& exe, pc::MachineConfig config = {});

  // Runs until the program ends or waits for input; fails the test on a
  // fault, an unsupported service or a run that never comes back to a key
  // wait (an instruction budget).
  pc::RunResult Run();

  // Queues keys (or typed characters) and runs until idle again.
  pc::RunResult Press(std::initializer_list<pc::Key> keys);
  pc::RunResult Type(const std::string& chars);

  pc::Machine& machine() { return *machine_; }
  const pc::Machine& machine() const { return *machine_; }

  // The characters of a screen row, columns [from, to), bytes as stored.
  std::string Row(int row, int from = 0, int to = 80) const;
  // Row text with trailing 00h and blanks removed (a cleared row is "").
  std::string RowText(int row) const;
  // Whether rows 0-23 show lines top..top+23 of a NumberedDocument of
  // line_count lines (rows past the end empty).
  ::testing::AssertionResult ShowsNumberedPage(unsigned top, unsigned line_count) const;
  // The 80x25 screen as text, for failure messages.
  std::string Screen() const;

  // Viewer variables, read from the program's memory.
  std::uint16_t TopLine() const;
  std::uint16_t NextLine() const;
  std::uint8_t KeepPage() const;

  bool Ended() const { return machine_->Ended() != pc::End::Running; }

 private:
  std::unique_ptr<pc::Machine> machine_;
};

// Offsets of ViewerState fields (the record lies at the start of the
// variables; see viewer/viewer.h), for reading them out of memory.
std::uint16_t ViewerStateOffset();

// Asserts the run left no write outside the allowed regions.
#define EXPECT_NO_STRAY_WRITES(v) \
  EXPECT_TRUE((v).machine().Violations().empty()) << pc::Describe((v).machine().Violations())

}  // namespace viewer_test
