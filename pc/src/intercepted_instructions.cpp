#include "intercepted_instructions.h"

#include "memory.h"

namespace pc {

namespace {

InterceptedInstruction SystemWrite(std::string name) {
  return {InterceptedInstruction::Kind::SystemWrite, std::move(name)};
}

}  // namespace

InterceptedInstruction DecodeIntercepted(const GuestMemory& memory, std::uint32_t linear, std::uint32_t size) {
  using Kind = InterceptedInstruction::Kind;
  std::uint32_t i = 0;  // past the prefixes
  while (i < size && i < 15 && IsPrefix(memory.Byte(linear + i))) ++i;
  if (i + 2 > size) return {};
  if (memory.Byte(linear + i) == 0xFF) {
    const std::uint8_t modrm = memory.Byte(linear + i + 1);
    const int reg = (modrm >> 3) & 7;
    if ((modrm >> 6) == 3 && (reg == 3 || reg == 5)) return {Kind::InvalidOpcode, {}};
    return {};
  }
  if (memory.Byte(linear + i) != 0x0F) return {};
  const std::uint8_t op = memory.Byte(linear + i + 1);
  const std::uint8_t modrm = i + 2 < size ? memory.Byte(linear + i + 2) : 0;
  const int reg = (modrm >> 3) & 7;
  const bool to_register = (modrm >> 6) == 3;
  switch (op) {
    case 0x00:  // group 6
      if (reg == 2) return SystemWrite("LLDT");
      if (reg == 3) return SystemWrite("LTR");
      return {};
    case 0x01:  // group 7
      if (reg == 6) return SystemWrite("LMSW");
      if (!to_register) {
        if (reg == 2) return SystemWrite("LGDT");
        if (reg == 3) return SystemWrite("LIDT");
        return {};
      }
      if (modrm >= 0xC1 && modrm <= 0xC4) return SystemWrite("a VMX instruction");
      if (modrm >= 0xD8 && modrm <= 0xDF) return SystemWrite("an SVM instruction");
      switch (modrm) {
        case 0xC8: return SystemWrite("MONITOR");
        case 0xC9: return SystemWrite("MWAIT");
        case 0xD1: return SystemWrite("XSETBV");
        case 0xEF: return SystemWrite("WRPKRU");
        case 0xF9: return {Kind::ReadTimeStampAndId, {}};
        case 0xFA: return SystemWrite("MONITORX");
        case 0xFB: return SystemWrite("MWAITX");
      }
      return {};
    case 0x06: return SystemWrite("CLTS");
    case 0x22: return SystemWrite("mov to CR" + std::to_string(reg));
    case 0x23: return SystemWrite("mov to DR" + std::to_string(reg));
    case 0x26: return SystemWrite("mov to TR" + std::to_string(reg));
    case 0x30: return SystemWrite("WRMSR");
    case 0x31: return {Kind::ReadTimeStamp, {}};
  }
  return {};
}

}  // namespace pc
