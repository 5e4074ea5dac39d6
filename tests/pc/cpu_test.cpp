// The CPU side of the model: the write guard, faults, the instruction
// budget and count, the stack watch.
#include <gtest/gtest.h>

#include "probe.h"

namespace {

using probe::kOwn;
using probe::ServiceProbe;

TEST(PcWriteGuard, FlagsEveryWriteOutsideVariablesScratchStackAndVideo) {
  struct Case {
    const char* what;
    std::uint32_t segment;
    std::uint16_t offset;
    int size;
    bool allowed;
    // The linear address is segment * 16 + offset. The program is expected at segment 1000h, so
    // offset 103h in it becomes 10103h.
    std::uint32_t linear;  // for violations
  };
  // The table needs a code address before the loop has built its first probe, so one without
  // operations supplies it.
  const std::uint16_t code = probe::ServiceProbe({}).CodeStart();
  // The rows sit close to the limits of the scratch line, 80h to FFh. A word at FEh fills its last
  // two bytes and passes; a word at FFh also touches 100h and is a violation as a whole, reported
  // from its first byte with size 2.
  const Case cases[] = {
      {"own variables", kOwn, probe::BufferOffset(), 2, true, 0},
      {"scratch line start", kOwn, 0x80, 1, true, 0},
      {"scratch line end", kOwn, 0xFE, 2, true, 0},
      {"stack", kOwn, 0xFFF0, 2, true, 0},
      {"colour video memory", 0xB800, 0x0F9E, 2, true, 0},
      {"monochrome video memory", 0xB000, 0x0000, 1, true, 0},
      {"the program's code", kOwn, code, 1, false, 0x10000u + code},
      {"the opening jump", kOwn, 0x100, 2, false, 0x10100},
      {"the header", kOwn, 0x103, 1, false, 0x10103},
      {"a word across the end of the scratch line", kOwn, 0xFF, 2, false, 0x100FF},
      {"the prefix below 80h", kOwn, 0x7F, 1, false, 0x1007F},
      {"the interrupt vector table", 0x0000, 0x0084, 2, false, 0x84},
      {"memory outside the segment", 0x5000, 0x0000, 1, false, 0x50000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The second store goes to an allowed place and acts as a marker: finding 11h at linear 10090h
    // later proves that the program went on after the violation.
    ServiceProbe p({probe::Store(c.segment, c.offset, 0x5A5A, c.size), probe::Store(kOwn, 0x90, 0x11, 1)});
    pc::RunResult r = p.Run();
    EXPECT_EQ(r.end, pc::End::Exited) << "a violation does not stop the run: " << r.message;
    EXPECT_EQ(p.Done(), 2);
    const auto& v = p.m().Violations();
    if (c.allowed) {
      EXPECT_TRUE(v.empty()) << pc::Describe(v);
      continue;
    }
    // This must be an ASSERT, since the lines below index v[0].
    ASSERT_EQ(v.size(), 1u) << pc::Describe(v);
    EXPECT_EQ(v[0].linear, c.linear);
    EXPECT_EQ(v[0].size, static_cast<unsigned>(c.size));
    EXPECT_EQ(v[0].cs, p.m().PspSegment());
    // The recorded address has to lie inside the probe's own code, from its start up to but not
    // including the image end.
    EXPECT_GE(v[0].ip, p.CodeStart());
    EXPECT_LT(v[0].ip, p.ImageEnd());
    EXPECT_EQ(p.m().Memory()[0x10090], 0x11);
  }
}

TEST(PcCpu, FaultsEndTheRunWithADescription) {
  struct Case {
    const char* what;
    probe::Op op;
    const char* message_part;
  };
  // In the last row FFFFh:FFF8h is linear 10FFE8h, past FFFFFh. Unlike a write that the guard
  // merely records, this one ends the run.
  const Case cases[] = {
      {"divide by zero", probe::Divide0(), "divide error"},
      {"undefined opcode", probe::BadOpcode(), "opcode"},
      {"an interrupt nobody serves", probe::Int(0x16, 0x0000), "vector 16h"},
      {"breakpoint", probe::Int(0x03, 0x0000), "breakpoint"},
      {"a write above the first megabyte", probe::Store(0xFFFF, 0xFFF8, 0x1234, 2), "unmapped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The faulting operation stands between two character outputs. An output of just "a" and one
    // finished operation show that the fault came at the right place and that nothing after it
    // ran.
    ServiceProbe p({probe::Int(0x21, 0x0200, 0, 0, 'a'), c.op, probe::Int(0x21, 0x0200, 0, 0, 'b')});
    pc::RunResult r = p.Run();
    EXPECT_EQ(r.end, pc::End::Fault) << r.message;
    EXPECT_NE(r.message.find(c.message_part), std::string::npos) << r.message;
    EXPECT_EQ(p.Done(), 1);
    EXPECT_EQ(p.m().StdoutBytes(), "a");
    EXPECT_EQ(p.m().Ended(), pc::End::Fault);
    EXPECT_EQ(p.Run().end, pc::End::Fault) << "a faulted program does not go on";
    EXPECT_EQ(p.m().StdoutBytes(), "a");
  }
}

TEST(PcCpu, InstructionCountIsExactAndTheBudgetResumable) {
  // Each count comes from a new probe, so no earlier run can add to it.
  auto count = [](std::uint32_t turns) {
    ServiceProbe p({probe::Spin(turns)});
    p.RunToEnd();
    return p.m().Instructions();
  };
  const std::uint64_t base = count(1000);
  EXPECT_EQ(count(1000), base) << "repeatable";
  // Subtracting the base cancels the instructions outside the loop, leaving 2000 extra turns of
  // two instructions, 4000 in all.
  EXPECT_EQ(count(3000) - base, 2u * 2000) << "two instructions a turn";

  // The same program stopped by budgets again and again ends with the same count.
  ServiceProbe p({probe::Spin(1000)});
  std::uint64_t runs = 0;
  pc::RunResult r;
  do {
    std::uint64_t before = p.m().Instructions();
    // The budget applies to each call, not to the total, and a run that uses it up must have
    // executed exactly that many instructions.
    r = p.Run(333);
    ++runs;
    if (r.end == pc::End::Budget) {
      EXPECT_EQ(p.m().Instructions() - before, 333u);
    }
  } while (r.end == pc::End::Budget);
  EXPECT_EQ(r.end, pc::End::Exited) << r.message;
  EXPECT_EQ(p.m().Instructions(), base);
  // If the base were 2010, six runs would use up 1998 instructions and a seventh would exit after
  // the last 12: 2010 / 333 + 1 = 7.
  EXPECT_EQ(runs, base / 333 + 1);
  // Even with no budget left to spend, a finished program reports its exit and not an exhausted
  // budget.
  EXPECT_EQ(p.Run(0).end, pc::End::Exited);
}

TEST(PcCpu, StackDepthIsWatched) {
  ServiceProbe p({probe::Int(0x11, 0)});
  p.RunToEnd();
  // Both values may be absent, so they are asserted before being dereferenced below.
  ASSERT_TRUE(p.m().LowestStackWrite());
  ASSERT_TRUE(p.m().LowestSpAtCall());
  const std::uint16_t sp = p.At(0).sp;
  // The stack grows downwards and an interrupt pushes flags and return address, so the lowest
  // write is at or below the SP seen at the call. Staying above the image end means the stack
  // never ran into the program.
  EXPECT_LE(*p.m().LowestStackWrite(), sp);
  EXPECT_GT(*p.m().LowestStackWrite(), p.ImageEnd());
  EXPECT_EQ(*p.m().LowestSpAtCall(), sp) << "the deepest call was the probe's";
  EXPECT_GE(*p.m().LowestSpAtCall(), *p.m().LowestStackWrite());
}

}  // namespace
