// The text adapter's ports and memory, and the mouse driver.
#include <gtest/gtest.h>

#include "pc/cp437.h"
#include "probe.h"

namespace {

using probe::Int;
using probe::ServiceProbe;

TEST(PcAdapter, RetraceBitFollowsTheConfiguredBehaviour) {
  struct Case {
    const char* what;
    std::optional<pc::Retrace> retrace;
    unsigned period, on;
    std::uint32_t reads;  // reads until bit 3 showed, per wait
  };
  const Case cases[] = {
      {"cycling, default stretch", std::nullopt, 16, 2, 15},
      {"cycling, short period", pc::Retrace::Cycling, 4, 1, 4},
      {"always", pc::Retrace::Always, 16, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::MachineConfig cfg;
    cfg.retrace = c.retrace;
    cfg.retrace_period_reads = c.period;
    cfg.retrace_on_reads = c.on;
    cfg.trace = true;
    ServiceProbe p({probe::RetraceThenCell(0, 0x1F41), probe::RetraceThenCell(2, 0x1F42), probe::Out(0x3D8, 0x09)},
                   cfg);
    p.RunToEnd();
    EXPECT_EQ(p.At(0).regs.ecx, c.reads);
    EXPECT_EQ(p.m().StatusReads(), p.At(0).regs.ecx + p.At(1).regs.ecx);
    EXPECT_EQ(p.m().CharAt(0, 0), 'A');
    EXPECT_EQ(p.m().CharAt(0, 1), 'B');
    EXPECT_EQ(p.m().PortWrites(), (std::vector<pc::PortWrite>{{0x3D8, 0x09}}));
    // Each cell write follows a status read that showed the retrace.
    std::optional<std::uint32_t> last_status;
    int cells = 0;
    for (const pc::TraceEvent& e : p.m().Trace()) {
      if (e.kind == pc::TraceEvent::Kind::PortRead && e.a == 0x3DA) last_status = e.b;
      if (e.kind == pc::TraceEvent::Kind::VideoWrite && e.a >= 0x8000 && e.a < 0x8004) {
        ASSERT_TRUE(last_status);
        EXPECT_TRUE(*last_status & 0x08);
        ++cells;
      }
    }
    EXPECT_EQ(cells, 4) << "two cells of two bytes";
  }
  // Never: the wait does not end; the budget stops it.
  for (pc::Adapter a : {pc::Adapter::Colour, pc::Adapter::Monochrome}) {
    pc::MachineConfig cfg;
    cfg.adapter = a;
    if (a == pc::Adapter::Colour) cfg.retrace = pc::Retrace::Never;
    ServiceProbe p({probe::RetraceThenCell(0, 0x1F41)}, cfg);
    pc::RunResult r = p.Run(100'000);
    EXPECT_EQ(r.end, pc::End::Budget) << r.message;
    EXPECT_GT(p.m().StatusReads(), 10'000u);
  }
}

TEST(PcAdapter, OtherPortsStopTheRun) {
  for (const probe::Op& op : {probe::In(0x3BA), probe::Out(0x3D4, 0x0E), probe::In(0x60), probe::Out(0x3B8, 0x29)}) {
    ServiceProbe p({op});
    pc::RunResult r = p.Run();
    EXPECT_EQ(r.end, pc::End::Unsupported) << r.message;
    EXPECT_NE(r.message.find("port"), std::string::npos) << r.message;
    EXPECT_TRUE(p.m().PortWrites().empty());
  }
}

TEST(PcAdapter, MonochromeConsoleAndBiosUseB000) {
  pc::MachineConfig cfg;
  cfg.adapter = pc::Adapter::Monochrome;
  ServiceProbe p({Int(0x10, 0x0600, 0x7000, 0x0000, 0x184F), Int(0x21, 0x4000, 1, 2, probe::BufferOffset()),
                  Int(0x10, 0x0958, 0x000F, 1), probe::Store(0xB800, 0x0F00, 0x1E43, 2),
                  probe::Store(0xB000, 0x0F00, 0x7044, 2)},
                 cfg, "hi");
  p.RunToEnd();
  pc::Machine& m = p.m();
  EXPECT_EQ(m.VideoSegment(), 0xB000);
  EXPECT_EQ(pc::RowBytes(m.ScreenCells(), 0).substr(0, 3), "hiX");
  EXPECT_EQ(m.AttrAt(0, 0), 0x70);
  EXPECT_EQ(m.AttrAt(0, 2), 0x0F);
  const std::uint8_t* colour = m.VideoMemory(pc::Adapter::Colour);
  const std::uint8_t* mono = m.VideoMemory(pc::Adapter::Monochrome);
  EXPECT_EQ(mono, m.ScreenCells());
  EXPECT_EQ(colour[0], ' ') << "nothing reached the colour memory through the BIOS";
  EXPECT_EQ(colour[1], 0x07);
  // The program may write both memories directly.
  EXPECT_EQ(colour[0xF00], 'C');
  EXPECT_EQ(mono[0xF00], 'D');
  EXPECT_EQ(m.CharAt(24, 0), 'D');
}

TEST(PcMouse, ButtonsAndMotionAccumulateUntilQueried) {
  ServiceProbe p({Int(0x33, 0x0000), Int(0x21, 0x0B00), Int(0x33, 0x0005, 0), Int(0x33, 0x0005, 0),
                  Int(0x33, 0x0005, 1), Int(0x33, 0x000B), Int(0x33, 0x000B)});
  pc::RunResult r = p.Run();
  ASSERT_EQ(r.end, pc::End::WaitingForInput) << r.message;
  ASSERT_EQ(p.Done(), 1);
  EXPECT_EQ(p.At(0).ax(), 0xFFFF);
  EXPECT_EQ(p.At(0).bx(), 2);
  p.ExpectKept(0, probe::kAX | probe::kBX);
  pc::Machine& m = p.m();
  m.MouseMove(16, 8);  // to 336,108
  m.MousePress(0);
  m.MouseRelease(0);
  m.MouseMove(4, -30);
  m.MouseClick(0);  // at 340,78
  m.MousePress(1);  // held
  r = m.Run();
  EXPECT_EQ(r.end, pc::End::Exited) << r.message;
  EXPECT_EQ(p.At(1).al(), 0x00) << "mouse activity keeps the poll going";
  EXPECT_EQ(p.At(2).ax(), 0x0002) << "right button down";
  EXPECT_EQ(p.At(2).bx(), 2);
  EXPECT_EQ(p.At(2).cx(), 340);
  EXPECT_EQ(p.At(2).dx(), 78);
  EXPECT_EQ(p.At(3).bx(), 0) << "the query reset the count";
  EXPECT_EQ(p.At(4).bx(), 1);
  EXPECT_EQ(p.At(4).ax(), 0x0002);
  EXPECT_EQ(p.At(5).cx(), 20);
  EXPECT_EQ(static_cast<std::int16_t>(p.At(5).dx()), -22);
  EXPECT_EQ(p.At(6).cx(), 0);
  EXPECT_EQ(p.At(6).dx(), 0);
  for (int i = 2; i < 5; ++i) p.ExpectKept(i, probe::kAX | probe::kBX | probe::kCX | probe::kDX);
  p.ExpectKept(5, probe::kCX | probe::kDX);
}

TEST(PcMouse, PollsAfterMouseActivityDrainThenTheMachineIdles) {
  std::vector<probe::Op> ops{Int(0x33, 0x0000)};
  for (int i = 0; i < 12; ++i) ops.push_back(Int(0x21, 0x0B00));
  ServiceProbe p(ops);
  ASSERT_EQ(p.Run().end, pc::End::WaitingForInput);
  EXPECT_EQ(p.Done(), 1);
  p.m().MouseMove(0, 40);
  ASSERT_EQ(p.Run().end, pc::End::WaitingForInput);
  int polls = p.Done() - 1;
  EXPECT_GT(polls, 0);
  EXPECT_LT(polls, 8);
  ASSERT_EQ(p.Run().end, pc::End::WaitingForInput);
  EXPECT_EQ(p.Done() - 1, polls) << "no activity, no further polls";
  // A key is waiting: every further poll answers at once.
  p.m().Type("k");
  EXPECT_EQ(p.Run().end, pc::End::Exited);
  EXPECT_EQ(p.At(polls + 1).al(), 0xFF);
}

TEST(PcMouse, AbsentDriverAndMissingHandler) {
  probe::Op vector33 = probe::Load(0x0000, 0x00CC);
  {
    ServiceProbe present({vector33});
    present.RunToEnd();
    EXPECT_NE(present.At(0).regs.eax, 0u);
  }
  {
    pc::MachineConfig cfg;
    cfg.mouse = pc::Mouse::Absent;
    ServiceProbe p({vector33, Int(0x33, 0x0000), Int(0x33, 0x0005, 0), Int(0x33, 0x000B)}, cfg);
    p.m().MouseClick(0);
    p.RunToEnd();
    EXPECT_NE(p.At(0).regs.eax, 0u);
    EXPECT_EQ(p.At(1).ax(), 0x0000);
    for (int i = 1; i < 4; ++i) p.ExpectKept(i, probe::kNone);
  }
  {
    pc::MachineConfig cfg;
    cfg.mouse = pc::Mouse::NoHandler;
    ServiceProbe p({vector33, Int(0x33, 0x0000)}, cfg);
    pc::RunResult r = p.Run();
    EXPECT_EQ(p.At(0).regs.eax, 0u);
    EXPECT_EQ(r.end, pc::End::Fault);
    EXPECT_NE(r.message.find("INT 33h"), std::string::npos) << r.message;
    EXPECT_EQ(p.Done(), 1);
  }
}

}  // namespace

namespace {

TEST(PcScreenText, ShowsGlyphsAsUtf8AndNamesTheAttributes) {
  probe::ServiceProbe p({probe::Int(0x10, 0x0600, 0x1F00, 0x0000, 0x184F),
                         probe::Int(0x21, 0x4000, 1, 5, probe::BufferOffset()),
                         probe::Int(0x10, 0x0200, 0, 0, 0x0100), probe::Int(0x10, 0x09C9, 0x004E, 2)},
                        {}, std::string("\x01\xB3\xE1\x00" "A", 5));
  p.RunToEnd();
  std::string text = pc::ScreenText(p.m());
  EXPECT_NE(text.find("\u263A\u2502\u00DF A"), std::string::npos) << text;
  EXPECT_NE(text.find("\u2554\u2554"), std::string::npos) << text;
  EXPECT_NE(text.find("a=1F b=4E"), std::string::npos) << text;
  EXPECT_NE(text.find(" 1  |bba"), std::string::npos) << text;
  EXPECT_EQ(pc::RowText(p.m().ScreenCells(), 0).substr(0, 3), "\u263A");
  EXPECT_EQ(pc::Cp437ToUtf8(0xFF), "\u00A0");
}

}  // namespace
