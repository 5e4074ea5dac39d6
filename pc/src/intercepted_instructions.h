// The instructions the CPU does not leave to the emulator.
//
// - Those that write the CPU's system state: the control, debug and test
//   registers, the descriptor-table and task registers, the machine status
//   word, model-specific and extended control registers, and the
//   virtualisation and monitor instructions. The model runs real-mode
//   programs and gives them none of these: such an instruction ends the
//   run as the program's fault before it executes. Left to the emulator, a
//   set PE bit runs on in a half-entered protected mode, and a debug
//   breakpoint makes the translator fill its buffer without the program
//   advancing.
// - FF /3 and FF /5 with a register operand (a far call or jump needs a
//   pointer in memory), invalid opcodes on every x86. The emulator takes
//   them for something else or aborts on them, depending on the code
//   around them; the model faults on them as a PC does.
// - RDTSC and RDTSCP, which the emulator answers from the host's clock: a
//   program that reads them would run differently from run to run and
//   with every slicing of the run. The model's time-stamp counter counts
//   the instructions executed before the one that reads it.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

class GuestMemory;

inline bool IsPrefix(std::uint8_t b) {
  switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3:
      return true;
    default:
      return false;
  }
}

// Whether an instruction's first byte can begin one (a prefix, 0Fh, FFh).
inline bool MayBeIntercepted(std::uint8_t first) { return first == 0x0F || first == 0xFF || IsPrefix(first); }

struct InterceptedInstruction {
  enum class Kind { None, SystemWrite, InvalidOpcode, ReadTimeStamp, ReadTimeStampAndId };
  Kind kind = Kind::None;
  std::string name;  // of a SystemWrite, as "mov to DR7"
};

// The instruction of `size` bytes at `linear`.
InterceptedInstruction DecodeIntercepted(const GuestMemory& memory, std::uint32_t linear, std::uint32_t size);

}  // namespace pc
