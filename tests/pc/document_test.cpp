// The viewer's line routines (LineAddress, TakeLineLength, ExpandTabs),
// compiled for 16 bits into a probe and run on records behind its code.
#include <gtest/gtest.h>

#include "probe.h"

namespace {

std::string Expand(const std::string& line) {
  std::string out;
  for (char c : line) out += c == '\t' ? std::string(8, ' ') : std::string(1, c);
  return out.substr(0, 128);
}

TEST(PcLineRoutines, WalkAndExpandRecordsOnTheRealCode) {
  const std::vector<std::string> lines = {
      std::string(255, 'a') + "",            // the longest record: a step of 256
      "",                                    // an empty record
      std::string(16, '\t'),                 // fills the scratch line exactly
      std::string("\x00\xFF\xE0\xE1\xE2x\t.", 8),  // special bytes copied unchanged
      std::string(20, '\t') + "abc",         // would expand past 128 bytes
      "\tb" + std::string(119, 'c'),         // 128 after expansion
      "last",                                // ends at the end of the image
  };
  pc::Bytes exe = probe::DocumentExecutable(lines);
  pc::MachineConfig cfg;
  cfg.stdout_redirected = true;
  cfg.args = "/s /c some long tail of the command line that DOS left there";
  const std::uint32_t image_end = static_cast<std::uint32_t>(exe.size() - 0x40 + 0x100);
  cfg.writable = std::vector<pc::OffsetRange>{
      {probe::DocumentDataStart(), probe::DocumentDataEnd()}, {0x80, 0x100}, {image_end, 0x10000}};
  pc::Machine m(cfg);
  m.Load(exe);
  pc::Bytes before = m.ProgramBytes(0x100, image_end - 0x100);
  pc::RunResult r = m.Run();
  ASSERT_EQ(r.end, pc::End::Exited) << r.message;
  EXPECT_TRUE(m.Violations().empty()) << pc::Describe(m.Violations());
  EXPECT_EQ(m.ProgramWord(probe::DocumentCountOffset()), lines.size()) << "lines reported";

  std::string expected_out;
  std::uint32_t place = probe::DocumentRecordsOffset();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE("line " + std::to_string(i + 1));
    const std::uint16_t at = static_cast<std::uint16_t>(probe::DocumentLinesOffset() + 10 * i);
    const std::uint16_t address = m.ProgramWord(at), text = m.ProgramWord(at + 2), length = m.ProgramWord(at + 4),
                        next = m.ProgramWord(at + 6), width = m.ProgramWord(at + 8);
    EXPECT_EQ(address, place);
    EXPECT_EQ(text, place + 1);
    EXPECT_EQ(length, lines[i].size());
    EXPECT_EQ(next, place + 1 + lines[i].size()) << "every byte taken";
    const std::string want = Expand(lines[i]);
    EXPECT_EQ(width, want.size());
    expected_out += want;
    place += 1 + static_cast<std::uint32_t>(lines[i].size());
  }
  EXPECT_EQ(place, image_end) << "the last record ends at the end of the image";
  EXPECT_EQ(m.StdoutBytes(), expected_out);
  // The scratch line holds the last expansion; nothing above it changed.
  EXPECT_EQ(m.ProgramBytes(0x80, 4), (pc::Bytes{'l', 'a', 's', 't'}));
  pc::Bytes after = m.ProgramBytes(0x100, image_end - 0x100);
  const std::uint32_t data_from = probe::DocumentDataStart() - 0x100, data_to = probe::DocumentDataEnd() - 0x100;
  for (std::uint32_t i = 0; i < before.size(); ++i) {
    if (i >= data_from && i < data_to) continue;
    ASSERT_EQ(after[i], before[i]) << "image byte " << i << " changed";
  }
}

TEST(PcLineRoutines, AnOverlongLineNeverWritesPastTheScratchLine) {
  // A line of 255 TABs would be 2040 bytes: the scratch line takes 128 and
  // the image behind FFh is untouched.
  const std::vector<std::string> lines = {std::string(255, '\t'), std::string(200, 'x')};
  pc::Bytes exe = probe::DocumentExecutable(lines);
  pc::MachineConfig cfg;
  cfg.stdout_redirected = true;
  const std::uint32_t image_end = static_cast<std::uint32_t>(exe.size() - 0x40 + 0x100);
  cfg.writable = std::vector<pc::OffsetRange>{
      {probe::DocumentDataStart(), probe::DocumentDataEnd()}, {0x80, 0x100}, {image_end, 0x10000}};
  pc::Machine m(cfg);
  m.Load(exe);
  ASSERT_EQ(m.Run().end, pc::End::Exited);
  EXPECT_TRUE(m.Violations().empty()) << pc::Describe(m.Violations());
  EXPECT_EQ(m.StdoutBytes(), std::string(128, ' ') + std::string(128, 'x'));
  EXPECT_EQ(m.ProgramWord(probe::DocumentLinesOffset() + 8), 128);
  EXPECT_EQ(m.ProgramWord(probe::DocumentLinesOffset() + 6), probe::DocumentRecordsOffset() + 256);
  EXPECT_EQ(m.ProgramByte(0x100), 0xE9);
}

}  // namespace
