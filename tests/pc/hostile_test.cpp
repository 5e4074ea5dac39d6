// Hostile programs, each a few bytes: whatever the guest does, no host
// memory leaves the model, the emulator neither crashes nor hangs, memory
// stays bounded, and the host can always stop the run.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "dayleaf/pack.h"
#include "pc/machine.h"
#include "process.h"
#include "sanitizer.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

pc::Bytes Program(const pc::Bytes& code) { return dayleaf::pack::WrapImage(code); }

// A sink that counts and keeps nothing.
class CountingSink final : public pc::ByteSink {
 public:
  void Write(const std::uint8_t*, std::size_t n) override { count += n; }
  std::uint64_t count = 0;
};

// Bytes from seg:off on as a real-mode string instruction walks them: the
// offset wraps in its segment, the linear address at 1 MB (A20 off).
std::string GuestBytes(const pc::Machine& m, std::uint16_t seg, std::uint16_t off, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i)
    s += static_cast<char>(m.Memory()[((seg << 4) + static_cast<std::uint16_t>(off + i)) & 0xFFFFF]);
  return s;
}


TEST(PcHostile, WritesTakeGuestBytesOnlyWrappingAtOneMegabyte) {
  // DS:DX just past FFFFFh, at the top of a segment, and a whole segment
  // from FFFF:FFF0: the write takes exactly CX bytes, all of them guest
  // memory, wrapping as a PC with A20 off does.
  struct Case {
    const char* what;
    std::uint16_t ds, dx, cx, handle;
  };
  const Case cases[] = {
      {"printer, FFFF:0011", 0xFFFF, 0x0011, 0x0010, 4},
      {"printer, a whole segment from FFFF:FFF0", 0xFFFF, 0xFFF0, 0xFFFF, 4},
      {"standard output, F000:FFF8", 0xF000, 0xFFF8, 0x0100, 1},
      {"standard error, FFFF:FFFF", 0xFFFF, 0xFFFF, 0x0002, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::MachineConfig cfg;
    cfg.stdout_redirected = true;
    pc::Machine m(cfg);
    m.Load(Program({0xB8, static_cast<std::uint8_t>(c.ds), static_cast<std::uint8_t>(c.ds >> 8),  // mov ax, ds
                    0x8E, 0xD8,                                                                     // mov ds, ax
                    0xBA, static_cast<std::uint8_t>(c.dx), static_cast<std::uint8_t>(c.dx >> 8),    // mov dx
                    0xB9, static_cast<std::uint8_t>(c.cx), static_cast<std::uint8_t>(c.cx >> 8),    // mov cx
                    0xBB, static_cast<std::uint8_t>(c.handle), 0x00,                                // mov bx
                    0xB4, 0x40, 0xCD, 0x21,                                                         // write
                    0xB8, 0x00, 0x4C, 0xCD, 0x21}));
    pc::RunResult r = m.Run();
    ASSERT_EQ(r.end, pc::End::Exited) << r.message;
    const std::string& got = c.handle == 4 ? m.PrinterBytes() : c.handle == 1 ? m.StdoutBytes() : m.StderrBytes();
    EXPECT_EQ(got.size(), c.cx);
    EXPECT_EQ(got, GuestBytes(m, c.ds, c.dx, c.cx));
  }
}

TEST(PcHostile, FileNamesAndFileWritesWrapAsTheProgramsAddressesDo) {
  test_support::TempDir dir;
  pc::MachineConfig cfg;
  cfg.file_dir = dir.path();
  pc::Machine m(cfg);
  // A name at F000:FFFE ("AB") goes on at F000:0000 (a 00h byte), as the
  // offset wraps in its segment; a name at FFFF:0010 is at address 0, the
  // vector table (53h FFh 00h: the offset of vector 0, its segment's low
  // byte). A write of 20h bytes from FFFF:FFF0 takes 16 from 0FFE0h (past
  // the megabyte) and 16 from FFFF:0000 (the offset wrapped).
  m.Load(Program({0xB8, 0x00, 0xF0, 0x8E, 0xC0, 0x8E, 0xD8,              // es = ds = F000h
                  0x26, 0xC7, 0x06, 0xFE, 0xFF, 'A', 'B',                // mov word [es:FFFE], "AB"
                  0xBA, 0xFE, 0xFF, 0x31, 0xC9, 0xB4, 0x3C, 0xCD, 0x21,  // create DS:FFFE
                  0x89, 0xC3,                                            // bx = its handle
                  0xB8, 0xFF, 0xFF, 0x8E, 0xD8,                          // ds = FFFFh
                  0xBA, 0xF0, 0xFF, 0xB9, 0x20, 0x00,                    // dx = FFF0h, cx = 20h
                  0xB4, 0x40, 0xCD, 0x21,                                // write
                  0xB4, 0x3E, 0xCD, 0x21,                                // close
                  0xBA, 0x10, 0x00, 0xB4, 0x3C, 0xCD, 0x21,              // create DS:0010
                  0xB8, 0x00, 0x4C, 0xCD, 0x21}));
  pc::RunResult r = m.Run();
  ASSERT_EQ(r.end, pc::End::Exited) << r.message;
  ASSERT_EQ(m.CreatedFiles().size(), 2u);
  EXPECT_EQ(m.CreatedFiles()[0].dos_name, "AB");
  EXPECT_EQ(m.CreatedFiles()[1].dos_name, "S\xFF");
  pc::Bytes on_host = m.FileOnHost("AB");
  const std::string written(on_host.begin(), on_host.end());
  EXPECT_EQ(written, GuestBytes(m, 0xFFFF, 0xFFF0, 0x20));
  EXPECT_EQ(written.substr(0, 16), GuestBytes(m, 0x0FFE, 0, 16)) << "the first half from just below 64 KB";
  EXPECT_EQ(written.substr(30), "AB") << "the second half from FFFF:0000, the megabyte's last paragraph";
}

TEST(PcHostile, InstructionsTheEmulatorCannotTranslateAreInvalidOpcodes) {
  // FF /3 and FF /5 with a register operand (a far call or jump through a
  // register) and LOCK on an instruction that takes none: a real CPU
  // raises an invalid-opcode fault; Unicorn's translator aborts on them.
  struct Case {
    pc::Bytes code;
    const char* at;
  };
  const Case cases[] = {
      {{0xFF, 0xEA}, "1000:0100"},
      {{0xFF, 0xDE}, "1000:0100"},
      {{0xFF, 0xD8}, "1000:0100"},
      {{0x66, 0xFF, 0xEA}, "1000:0100"},
      {{0xF0, 0xA6}, "1000:0100"},
      {{0xF0, 0x39, 0x00}, "1000:0100"},
      {{0x90, 0x40, 0x90, 0xFF, 0xEA}, "1000:0103"},  // further into a block
  };
  for (const Case& c : cases) {
    pc::Machine m;
    m.Load(dayleaf::pack::WrapImage(c.code));
    pc::RunResult r = m.Run();
    EXPECT_EQ(r.end, pc::End::Fault) << r.message;
    EXPECT_NE(r.message.find(std::string("invalid opcode at ") + c.at), std::string::npos) << r.message;
    EXPECT_EQ(m.Run().end, pc::End::Fault) << "the program does not go on";
  }
}

TEST(PcHostile, SelfModifyingCodeRunsOnInFreshEnginesWithItsStateIntact) {
  // Rewrites the instruction after its own, over and over: each rewrite
  // makes the emulator translate the block again. With a small growth
  // limit the CPU state moves into fresh engines many times; the 32-bit
  // count in EBX comes out exact, and the run ends where it should.
  pc::MachineConfig cfg;
  cfg.engine_growth_limit = 4u << 20;
  pc::Machine m(cfg);
  m.Load(Program({0x66, 0x31, 0xDB,                    // 0100 xor ebx, ebx
                  0xB9, 0x00, 0xC0,                    // 0103 mov cx, C000h
                  0xC6, 0x06, 0x0B, 0x01, 0x90,        // 0106 mov byte [010B], 90h
                  0x90,                                // 010B nop (rewritten)
                  0x66, 0x43,                          // 010C inc ebx
                  0xE2, 0xF6,                          // 010E loop 0106
                  0xB8, 0x2A, 0x4C, 0xCD, 0x21}));     // exit 42
  const long before = test_support::PeakKbSelf();
  pc::RunResult r = m.Run(50'000'000, 60s);
  ASSERT_EQ(r.end, pc::End::Exited) << r.message;
  EXPECT_EQ(*m.ExitCode(), 0x2A);
  EXPECT_EQ(m.ReadRegisters().ebx, 0xC000u);
  EXPECT_GE(m.EngineRenewals(), 2u);
  if (!test_support::kUnderAddressSanitizer) {
    EXPECT_LT(test_support::PeakKbSelf() - before, 64 * 1024) << "kB of peak growth";
  }
}

TEST(PcHostile, RenewedEnginesGrowNoFurtherThanTheFirst) {
  // The loop that rewrites the instruction after its own, at the default
  // limit, through five renewals: each engine grows by the limit and goes,
  // and the process never holds much more than one engine's growth. An
  // engine whose growth counted from a base that still held the old
  // engine would grow further than the one before (84, 119, 155 ... MB).
  if (test_support::kUnderAddressSanitizer) GTEST_SKIP() << "resident sizes mean nothing under ASan";
  pc::Machine m;
  m.Load(Program({0xC6, 0x06, 0x05, 0x01, 0x90,  // 0100 mov byte [0105], 90h
                  0x90,                          // 0105 nop (rewritten)
                  0xFE, 0x06, 0x05, 0x01,        // 0106 inc byte [0105]
                  0xEB, 0xF4}));                 // 010A jmp 0100
  const long before = test_support::ResidentKbSelf();
  const auto t0 = std::chrono::steady_clock::now();
  while (m.EngineRenewals() < 5 && std::chrono::steady_clock::now() - t0 < 60s)
    ASSERT_EQ(m.Run(2'000'000, 20ms).end, pc::End::Budget);
  EXPECT_EQ(m.EngineRenewals(), 5u);
  EXPECT_LT(test_support::PeakKbSelf() - before, 56 * 1024) << "kB of peak: 32 MB of growth and some";
}

// Programs that store into their own code, each ending with a result
// that shows which instructions ran: every store takes effect from the
// next instruction on, and the end (exit code, registers, instruction
// count) is the same however the run is cut into slices, and in engines
// renewed at every turn.
TEST(PcHostile, AStoreIntoCodeTakesEffectAtTheNextInstructionHoweverTheRunIsSliced) {
  struct Shape {
    const char* what;
    pc::Bytes code;
    std::uint8_t exit_code;
    std::uint32_t ebx, edx;
  };
  const Shape shapes[] = {
      {"the next instruction, 300 times",
       {0xB9, 0x2C, 0x01,              // 0100 mov cx, 300
        0x80, 0x36, 0x08, 0x01, 0x01,  // 0103 xor byte [0108], 1
        0x43,                          // 0108 inc bx / inc dx, in turn
        0xE2, 0xF8,                    // 0109 loop 0103
        0x88, 0xD8, 0xB4, 0x4C, 0xCD, 0x21},
       150, 150, 150},
      {"an instruction further on in the same block",
       {0xB9, 0x2C, 0x01,              // 0100 mov cx, 300
        0x80, 0x36, 0x0B, 0x01, 0x01,  // 0103 xor byte [010B], 1
        0x90, 0x46, 0x90,              // 0108 nop, inc si, nop
        0x43,                          // 010B inc bx / inc dx
        0xE2, 0xF5,                    // 010C loop 0103
        0x88, 0xD8, 0xB4, 0x4C, 0xCD, 0x21},
       150, 150, 150},
      {"the immediate of a subroutine that already ran",
       {0xB9, 0x2C, 0x01,        // 0100 mov cx, 300
        0xFE, 0x06, 0x15, 0x01,  // 0103 inc byte [0115]
        0xE8, 0x0A, 0x00,        // 0107 call 0114
        0x01, 0xC3,              // 010A add bx, ax
        0xE2, 0xF5,              // 010C loop 0103
        0x88, 0xD8, 0xB4, 0x4C, 0xCD, 0x21,
        0xB8, 0x00, 0x00, 0xC3},  // 0114 mov ax, 0; ret
       0x5E, 0x835E, 0},          // 1+...+255, 0, 1+...+44
      {"through another segment that reaches the same bytes",
       {0x8C, 0xC8, 0x40, 0x8E, 0xC0,        // 0100 es = cs + 1
        0xB9, 0x2C, 0x01,                    // 0105 mov cx, 300
        0x26, 0x80, 0x36, 0xFE, 0x00, 0x01,  // 0108 xor byte [es:00FE], 1 (= cs:010E)
        0x43,                                // 010E inc bx / inc dx
        0xE2, 0xF7,                          // 010F loop 0108
        0x88, 0xD8, 0xB4, 0x4C, 0xCD, 0x21},
       150, 150, 150},
      {"REP STOSB over the code right after it",
       {0xBD, 0x64, 0x00,                                      // 0100 mov bp, 100
        0xBF, 0x17, 0x01, 0xB0, 0x42, 0xB9, 0x08, 0x00, 0xF3, 0xAA,  // 0103 eight inc dx at 0117
        0xBF, 0x17, 0x01, 0xB0, 0x43, 0xB9, 0x08, 0x00, 0xF3, 0xAA,  // 010D eight inc bx at 0117
        0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42,        // 0117
        0x4D, 0x75, 0xE1,                                      // 011F dec bp; jnz 0103
        0x88, 0xD8, 0xB4, 0x4C, 0xCD, 0x21},
       0x20, 800, 0},
      {"an instruction that changes its own immediate",
       {0xB9, 0x05, 0x00,              // 0100 mov cx, 5
        0x80, 0x06, 0x07, 0x01, 0x01,  // 0103 add byte [0107], 1 (its own immediate)
        0xE2, 0xF9,                    // 0108 loop 0103
        0xA0, 0x07, 0x01, 0xB4, 0x4C, 0xCD, 0x21},
       32, 0, 0},
      {"the time stamp counts instructions",
       {0xB9, 0x32, 0x00,  // 0100 mov cx, 50
        0x0F, 0x31,        // 0103 rdtsc: 1, 4, 7, ...
        0x01, 0xC3,        // 0105 add bx, ax
        0xE2, 0xFA,        // 0107 loop 0103
        0x88, 0xD8, 0xB4, 0x4C, 0xCD, 0x21},
       0x8D, 0x0E8D, 0},
  };
  struct Slicing {
    const char* what;
    std::uint64_t budget;
    std::chrono::nanoseconds time_limit;
    std::size_t growth_limit;
  };
  const Slicing slicings[] = {
      {"slices of 2,000,000", 2'000'000, {}, 32u << 20},
      {"slices of 100,000", 100'000, {}, 32u << 20},
      {"slices of 7", 7, {}, 32u << 20},
      {"slices of 1", 1, {}, 32u << 20},
      {"slices of 50 microseconds", ~0ull, 50us, 32u << 20},
      {"a fresh engine at every check", 2'000'000, {}, 0},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    std::optional<std::uint64_t> count;
    for (const Slicing& slicing : slicings) {
      SCOPED_TRACE(slicing.what);
      pc::MachineConfig cfg;
      cfg.engine_growth_limit = slicing.growth_limit;
      pc::Machine m(cfg);
      m.Load(Program(shape.code));
      pc::RunResult r;
      for (int slices = 0; slices < 100'000 && (r = m.Run(slicing.budget, slicing.time_limit)).end == pc::End::Budget;)
        ++slices;
      ASSERT_EQ(r.end, pc::End::Exited) << r.message;
      EXPECT_EQ(*m.ExitCode(), shape.exit_code);
      EXPECT_EQ(m.ReadRegisters().ebx, shape.ebx);
      EXPECT_EQ(m.ReadRegisters().edx, shape.edx);
      if (!count) count = m.Instructions();
      EXPECT_EQ(m.Instructions(), *count) << "instructions, against the first slicing";
    }
  }
}

// Faults a 386 raises where the emulator would do otherwise: FF /3 and
// FF /5 with a register operand, which the emulator aborts on or takes for
// something else, and code run past the end of its segment. The instructions
// before run as on a PC, and the fault names the instruction, however the
// run is sliced.
TEST(PcHostile, FaultsComeAtTheFaultingInstructionAfterThoseBeforeIt) {
  struct Case {
    const char* what;
    pc::Bytes code;
    const char* message;
    std::uint16_t ax;
    std::uint64_t instructions;
    bool carry = false;
  };
  const Case cases[] = {
      {"call far with a register, after two instructions",
       {0xB8, 0x05, 0x00,  // 0100 mov ax, 5
        0x40,              // 0103 inc ax
        0xFF, 0xD8},       // 0104 call far ax
       "invalid opcode at 1000:0104", 6, 2},
      {"jmp far with a register, after a loop",
       {0xB9, 0x10, 0x00,  // 0100 mov cx, 16
        0x40,              // 0103 inc ax
        0xE2, 0xFD,        // 0104 loop 0103
        0xFF, 0xE8},       // 0106 jmp far ax
       "invalid opcode at 1000:0106", 16, 33},
      {"call far with a register, after a store",  // the emulator runs this one as something else
       {0xC7, 0x06, 0x00, 0x02, 0x34, 0x12,  // 0100 mov word [0200], 1234h
        0x90,                                // 0106 nop
        0xFF, 0xD8},                         // 0107 call far ax
       "invalid opcode at 1000:0107", 0, 2},
      {"jmp far with a register, after a service call that sets the carry",
       {0xB4, 0x3E,        // 0100 mov ah, 3Eh
        0xBB, 0xB2, 0x9E,  // 0102 mov bx, 9EB2h
        0xCD, 0x21,        // 0105 int 21h: close a handle that is not open, CF and AX = 6
        0xFF, 0xEA},       // 0107 jmp far dx
       "invalid opcode at 1000:0107", 6, 3, true},
      {"an instruction that runs past the segment's last byte",
       {0xB8, 0x07, 0x00,  // 0100 mov ax, 7
        0xE9, 0xF9, 0xFE},  // 0103 jmp FFFF, where 00 00 (add [bx+si], al) crosses the end
       "general protection (vector 0Dh) at 1000:FFFF", 7, 2},
      {"the instruction after one that ends at the segment's last byte",
       {0xC6, 0x06, 0xFF, 0xFF, 0x90,  // 0100 mov byte [FFFF], 90h (nop)
        0xE9, 0xF7, 0xFE},             // 0105 jmp FFFF
       "general protection (vector 0Dh) at 1000:10000", 0, 3},
      {"the instruction after a service call that ends at the segment's last byte",
       {0xC7, 0x06, 0xFE, 0xFF, 0xCD, 0x21,  // 0100 mov word [FFFE], 21CDh (int 21h)
        0xB4, 0x3E, 0xBB, 0xB2, 0x9E,        // 0106 close handle 9EB2h: CF and AX = 6
        0xE9, 0xF0, 0xFE},                   // 010B jmp FFFE
       "general protection (vector 0Dh) at 1000:10000", 6, 5, true},
  };
  // Slices of 1 us end after every service call, before the emulator
  // meets the instruction after it.
  const struct {
    std::uint64_t budget;
    std::chrono::nanoseconds time;
  } slicings[] = {{2'000'000, 1s}, {1, 1s}, {~0ull, 1us}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& slicing : slicings) {
      SCOPED_TRACE(slicing.budget);
      pc::Machine m;
      m.Load(Program(c.code));
      pc::RunResult r;
      for (int slices = 0; slices < 100'000 && (r = m.Run(slicing.budget, slicing.time)).end == pc::End::Budget;)
        ++slices;
      ASSERT_EQ(r.end, pc::End::Fault) << r.message;
      EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
      EXPECT_EQ(m.ReadRegisters().eax & 0xFFFF, c.ax);
      EXPECT_EQ(m.ReadRegisters().eflags & 1, c.carry ? 1u : 0u) << "the carry flag";
      EXPECT_EQ(m.Instructions(), c.instructions);
    }
  }
}

TEST(PcHostile, WritesToTheCpusSystemStateEndTheRunNamingTheInstruction) {
  // The model runs real-mode programs: protected mode, paging, debug
  // breakpoints, descriptor tables and the like are refused before the
  // instruction executes. Reading a debug or control register is harmless.
  struct Case {
    pc::Bytes code;
    const char* message;  // empty: the program exits
  };
  const Case cases[] = {
      {{0x66, 0xB8, 0x03, 0x00, 0x00, 0x00, 0x0F, 0x23, 0xF8, 0xEB, 0xFE}, "mov to DR7 at 1000:0106"},
      {{0x0F, 0x20, 0xC0, 0x0C, 0x01, 0x0F, 0x22, 0xC0, 0xEB, 0xFE}, "mov to CR0 at 1000:0105"},
      {{0x66, 0x0F, 0x22, 0xE0}, "mov to CR4 at 1000:0100"},
      {{0x90, 0x0F, 0x01, 0xF0}, "LMSW at 1000:0101"},
      {{0x2E, 0x0F, 0x01, 0x16, 0x00, 0x00}, "LGDT at 1000:0100"},
      {{0x0F, 0x01, 0x1E, 0x00, 0x00}, "LIDT at 1000:0100"},
      {{0x0F, 0x00, 0xD8}, "LTR at 1000:0100"},
      {{0x0F, 0x06}, "CLTS at 1000:0100"},
      {{0x0F, 0x30}, "WRMSR at 1000:0100"},
      {{0x0F, 0x01, 0xD1}, "XSETBV at 1000:0100"},
      {{0x0F, 0x01, 0xC9}, "MWAIT at 1000:0100"},
      {{0x0F, 0x21, 0xF8, 0x0F, 0x20, 0xC0, 0xB8, 0x00, 0x4C, 0xCD, 0x21}, ""},
  };
  for (const Case& c : cases) {
    pc::Machine m;
    m.Load(Program(c.code));
    const auto t0 = std::chrono::steady_clock::now();
    pc::RunResult r = m.Run(10'000'000, 2s);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    if (!*c.message) {
      EXPECT_EQ(r.end, pc::End::Exited) << r.message;
      continue;
    }
    EXPECT_EQ(r.end, pc::End::Fault) << r.message;
    EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << r.message;
    EXPECT_NE(r.message.find("system state"), std::string::npos) << r.message;
  }
}

TEST(PcHostile, ARunEndsOnTimeOrWhenTheHostAsks) {
  // EB FE never calls DOS: only the time limit, or a stop the host asks
  // for from elsewhere (as a signal handler would), ends the run.
  // So does a loop of service calls that each take far longer than an
  // instruction: 64 KB to the screen through DOS at every turn.
  {
    pc::Machine m;
    m.Load(Program({0xBB, 0x01, 0x00, 0xB9, 0xFF, 0xFF, 0x31, 0xD2, 0xB4, 0x40, 0xCD, 0x21, 0xEB, 0xF2}));
    const auto t0 = std::chrono::steady_clock::now();
    const pc::RunResult r = m.Run(~0ull, 20ms);
    EXPECT_EQ(r.end, pc::End::Budget) << r.message;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms);
  }

  pc::Machine m;
  m.Load(Program({0xEB, 0xFE}));
  auto t0 = std::chrono::steady_clock::now();
  pc::RunResult r = m.Run(~0ull, 50ms);
  EXPECT_EQ(r.end, pc::End::Budget) << r.message;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);

  std::atomic<bool> started{false};
  std::thread stopper([&] {
    while (!started) std::this_thread::yield();
    std::this_thread::sleep_for(30ms);
    m.RequestStop();
  });
  t0 = std::chrono::steady_clock::now();
  started = true;
  r = m.Run(~0ull);
  stopper.join();
  EXPECT_EQ(r.end, pc::End::Stopped) << r.message;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
  EXPECT_EQ(m.Run(1000).end, pc::End::Budget) << "the program goes on after a stop";
}

TEST(PcHostile, OutputGoesToItsSinkAndIsNotKept) {
  // A printer loop writing 64 KB a call: the bytes reach the sink as they
  // come and the machine keeps none of them.
  CountingSink printer, out;
  pc::MachineConfig cfg;
  cfg.printer_sink = &printer;
  cfg.stdout_sink = &out;
  cfg.stdout_redirected = true;
  pc::Machine m(cfg);
  m.Load(Program({0xBB, 0x04, 0x00, 0xB9, 0xFF, 0xFF, 0x31, 0xD2, 0xB4, 0x40, 0xCD, 0x21,  // printer
                  0xBB, 0x01, 0x00, 0xB4, 0x40, 0xCD, 0x21, 0xEB, 0xEB}));              // stdout, again
  const long before = test_support::PeakKbSelf();
  pc::RunResult r = m.Run(~0ull, 300ms);
  EXPECT_EQ(r.end, pc::End::Budget) << r.message;
  EXPECT_GT(printer.count, 64u << 20) << "the loop ran";
  EXPECT_LE(printer.count - out.count, 0xFFFFu) << "the stdout write follows each printer write";
  EXPECT_TRUE(m.PrinterBytes().empty());
  EXPECT_TRUE(m.StdoutBytes().empty());
  if (!test_support::kUnderAddressSanitizer) {
    EXPECT_LT(test_support::PeakKbSelf() - before, 16 * 1024) << "kB of peak growth";
  }
}

TEST(PcHostile, OnlyARegularFileOfOneSegmentLoads) {
  test_support::TempDir dir;
  const auto fifo = dir.path() / "PIPE.EXE";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto big = dir.path() / "BIG.EXE";
  std::ofstream(big, std::ios::binary) << std::string(pc::kMaxExecutableBytes + 1, 'M');
  struct Case {
    std::filesystem::path path;
    const char* reason;
  };
  const Case cases[] = {
      {"/dev/zero", "character device"},
      {fifo, "FIFO"},
      {dir.path(), "directory"},
      {big, "larger than a one-segment DOS program"},
      {dir.path() / "NONE.EXE", "cannot open"},
  };
  for (const Case& c : cases) {
    pc::Machine m;
    auto t0 = std::chrono::steady_clock::now();
    try {
      m.Load(c.path);
      ADD_FAILURE() << c.path << " loaded";
    } catch (const pc::LoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.path << ": " << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s) << c.path;
  }
}

}  // namespace
