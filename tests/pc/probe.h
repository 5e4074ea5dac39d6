// Test support: the service probe (a 16-bit program that runs a script of
// interrupt calls, port accesses and stores, recording the registers each
// leaves) and the document probe, each loaded into a PC model.
#pragma once

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "pc/screen_text.h"

namespace probe {

// Registers given to an operation; the defaults are sentinels, so a test
// sees any register a service changes that it should have kept.
struct Regs {
  std::uint32_t eax = 0xA1A10000, ebx = 0xB2B20000, ecx = 0xC3C30000, edx = 0xD4D40000;
  std::uint32_t esi = 0x51515151, edi = 0xD1D1D1D1, ebp = 0xB0B0B0B0;
};

enum Kind : std::uint8_t {
  kEnd = 0,
  kInt = 1,
  kIn = 2,
  kOut = 3,
  kStore = 4,
  kDivide0 = 5,
  kRetraceCell = 6,
  kSpin = 7,
  kBadOpcode = 8,
  kLoad = 9,
  kCopy = 10,
};

struct Op {
  Kind kind = kEnd;
  std::uint8_t vector = 0;
  Regs in;
};

// Builders. The 16-bit values go into the low halves of the sentinels.
Op Int(std::uint8_t vector, std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0, std::uint16_t dx = 0);
Op In(std::uint16_t port);
Op Out(std::uint16_t port, std::uint8_t value);
// A segment argument of kOwn means the program's own segment.
constexpr std::uint32_t kOwn = 0x10000;
Op Store(std::uint32_t segment, std::uint16_t offset, std::uint16_t value, int size = 1);
Op Load(std::uint32_t segment, std::uint16_t offset);
Op Copy(std::uint32_t segment, std::uint16_t from, std::uint16_t to_own, std::uint16_t count);
Op RetraceThenCell(std::uint16_t offset, std::uint16_t cell);
Op Spin(std::uint32_t turns);
Op Divide0();
Op BadOpcode();

// What an operation left behind.
struct Result {
  Regs regs;
  std::uint16_t flags, ds, es, ss, sp;
  std::uint16_t ax() const { return regs.eax & 0xFFFF; }
  std::uint16_t bx() const { return regs.ebx & 0xFFFF; }
  std::uint16_t cx() const { return regs.ecx & 0xFFFF; }
  std::uint16_t dx() const { return regs.edx & 0xFFFF; }
  std::uint8_t al() const { return regs.eax & 0xFF; }
  bool carry() const { return flags & 1; }
};

// Register bits for ExpectKept: which registers an operation may change.
enum : unsigned { kAX = 1, kBX = 2, kCX = 4, kDX = 8, kAL = 16, kNone = 0 };

// The service probe with a script, loaded into a machine whose write guard
// allows its variables, the scratch area 80h-FFh and the stack.
class ServiceProbe {
 public:
  explicit ServiceProbe(std::vector<Op> ops, pc::MachineConfig config = {}, const std::string& buffer = {});

  pc::RunResult Run(std::uint64_t budget = 50'000'000);
  // Runs and expects the whole script done and the probe's exit (code 42h).
  void RunToEnd();

  pc::Machine& m() { return *machine_; }
  const std::vector<Op>& ops() const { return ops_; }
  int Done() const;              // operations completed
  Result At(int i) const;        // what operation i left
  Regs Entry() const;            // the registers at the first instruction
  std::vector<std::uint16_t> EntrySegs() const;  // CS, DS, ES, SS, SP, FLAGS
  std::uint16_t Buffer() const;  // offset of the 256-byte buffer (names, texts)
  std::vector<std::uint8_t> BufferBytes(std::size_t n) const;
  std::uint16_t CodeStart() const;
  std::uint16_t ImageEnd() const;

  // Expects operation i to have kept every general register, DS, ES, SS
  // and SP, except those named in `changes` (16-bit low halves; the upper
  // halves must always be kept).
  void ExpectKept(int i, unsigned changes) const;

 private:
  std::vector<Op> ops_;
  std::unique_ptr<pc::Machine> machine_;
};

// Offset of the service probe's 256-byte buffer.
std::uint16_t BufferOffset();

// The executable of the service probe with script and buffer in place.
pc::Bytes ServiceExecutable(const std::vector<Op>& ops, const std::string& buffer = {});

// The document probe image with these line records behind its code and
// line_count set; an executable of it.
pc::Bytes DocumentExecutable(const std::vector<std::string>& lines);
std::uint16_t DocumentRecordsOffset();
std::uint16_t DocumentLinesOffset();  // of the LineReport array
std::uint16_t DocumentCountOffset();  // of the number of lines reported
std::uint16_t DocumentDataStart();
std::uint16_t DocumentDataEnd();

using TempDir = test_support::TempDir;

}  // namespace probe
