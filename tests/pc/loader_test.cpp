// Loading an executable as DOS does: the MZ checks, the segment, the
// program segment prefix with its command tail, the registers at entry.
#include <gtest/gtest.h>

#include "dayleaf/pack.h"
#include "probe.h"

namespace {

using probe::ServiceProbe;

TEST(PcLoader, RefusesAnythingButTheOneSegmentLayout) {
  const pc::Bytes good = probe::ServiceExecutable({});
  struct Case {
    const char* what;
    std::size_t at;  // byte to change, or SIZE_MAX for a length change
    std::uint8_t value;
    int grow;  // bytes added (or removed) at the end of the file
    const char* message_part;
  };
  const Case cases[] = {
      {"signature", 0, 'X', 0, "signature"},
      {"header paragraphs", 8, 2, 0, "paragraphs"},
      {"relocations", 6, 1, 0, "relocation"},
      {"entry CS", 0x16, 0x00, 0, "entry"},
      {"entry IP", 0x14, 0x02, 0, "entry"},
      {"stack SS", 0x0E, 0x00, 0, "stack"},
      {"stack SP", 0x10, 0x00, 0, "stack"},
      {"file longer than its length fields", SIZE_MAX, 0, 1, "length"},
      {"file shorter than its length fields", SIZE_MAX, 0, -1, "length"},
  };
  for (const Case& c : cases) {
    pc::Bytes exe = good;
    if (c.at != SIZE_MAX) exe[c.at] = c.value;
    if (c.grow > 0) exe.push_back(0);
    if (c.grow < 0) exe.pop_back();
    pc::Machine m;
    try {
      m.Load(exe);
      ADD_FAILURE() << c.what << ": loaded";
    } catch (const pc::LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // An image that leaves no room for the stack in the segment.
  pc::Bytes huge(0xFF00, 0x90);
  pc::Machine m;
  EXPECT_THROW(m.Load(pc::Bytes{'M', 'Z'}), pc::LoadError);
  EXPECT_THROW(m.Load(dayleaf::pack::WrapImage(huge)), pc::LoadError);
  // The unmodified probe loads and runs.
  ServiceProbe p({});
  p.RunToEnd();
}

TEST(PcLoader, StartsTheProgramAsDosDoes) {
  ServiceProbe p({probe::Copy(probe::kOwn, 0x00, probe::BufferOffset(), 0x100)});
  p.RunToEnd();
  probe::Regs e = p.Entry();
  for (std::uint32_t r : {e.eax, e.ebx, e.ecx, e.edx, e.esi, e.edi, e.ebp}) EXPECT_EQ(r & 0xFFFF, 0u);
  std::vector<std::uint16_t> segs = p.EntrySegs();  // CS DS ES SS SP FLAGS
  const std::uint16_t psp = p.m().PspSegment();
  EXPECT_EQ(segs[0], psp);
  EXPECT_EQ(segs[1], psp);
  EXPECT_EQ(segs[2], psp);
  EXPECT_EQ(segs[3], psp);
  EXPECT_EQ(segs[4], 0xFFFE);
  EXPECT_EQ(segs[5] & 0x0400, 0) << "direction flag set at entry";
  // The prefix as the program reads it: INT 20h at 0, the image at 100h.
  std::vector<std::uint8_t> prefix = p.BufferBytes(2);
  EXPECT_EQ(prefix[0], 0xCD);
  EXPECT_EQ(prefix[1], 0x20);
  EXPECT_EQ(p.m().ProgramByte(0x100), 0xE9);  // the probe's opening jump
}

TEST(PcLoader, BuildsTheCommandTail) {
  struct Case {
    const char* what;
    std::string args;
    std::optional<std::string> raw;
    std::string tail;  // expected bytes from 81h before the CR
  };
  const Case cases[] = {
      {"no arguments", "", std::nullopt, ""},
      {"one switch", "/s", std::nullopt, " /s"},
      {"several words", "/p  x", std::nullopt, " /p  x"},
      {"raw switch without a blank", "", std::string("/s"), "/s"},
      {"raw single TAB", "", std::string("\t"), "\t"},
      {"raw two blanks", "", std::string("  "), "  "},
      {"raw longest tail", "", std::string(126, 'x'), std::string(126, 'x')},
  };
  for (const Case& c : cases) {
    pc::MachineConfig cfg;
    cfg.args = c.args;
    cfg.raw_tail = c.raw;
    ServiceProbe p({probe::Copy(probe::kOwn, 0x80, probe::BufferOffset(), 0x80)}, cfg);
    p.RunToEnd();
    // The probe copied 80h-FFh into its buffer.
    std::vector<std::uint8_t> b = p.BufferBytes(0x80);
    EXPECT_EQ(b[0], c.tail.size()) << c.what;
    EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 1 + c.tail.size()), c.tail) << c.what;
    EXPECT_EQ(b[1 + c.tail.size()], 0x0D) << c.what;
  }
  pc::MachineConfig too_long;
  too_long.raw_tail = std::string(127, 'x');
  pc::Machine m(too_long);
  EXPECT_THROW(m.Load(probe::ServiceExecutable({})), pc::LoadError);
}

}  // namespace
