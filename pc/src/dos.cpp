#include "dos.h"

#include <algorithm>

#include "memory.h"
#include "text.h"

namespace pc {

namespace {
constexpr std::uint16_t kStdout = 1, kStderr = 2, kPrinter = 4;
}

Dos::Dos(const MachineConfig& config, GuestMemory& memory, Keyboard& keyboard, VideoBios& video, Files& files,
         DosSinks sinks)
    : stdout_redirected_(config.stdout_redirected),
      printer_config_(config.printer),
      memory_(memory),
      keyboard_(keyboard),
      video_(video),
      files_(files),
      sinks_(sinks),
      buffer_(0x10000) {}

void Dos::Answer(Cpu& cpu, bool failed, std::uint16_t ax) {
  cpu.Set(Reg::AX, ax);
  cpu.SetCarry(failed);
}

// Ends the program the way DOS's own break handling does.
Outcome Dos::CheckBreak(Cpu& cpu) {
  if (!keyboard_.BreakWaiting()) return {};
  keyboard_.TakeBreak();
  video_.ConsoleText("^C\r\n");
  return Stop{End::CtrlBreak, "ended by Ctrl-C / Ctrl-Break at " + cpu.WhereInt()};
}

void Dos::StdoutBytes(const std::uint8_t* bytes, std::size_t count) {
  sinks_.stdout_bytes->Write(bytes, count);
  if (!stdout_redirected_)
    for (std::size_t i = 0; i < count; ++i) video_.ConsoleByte(bytes[i]);
}

Outcome Dos::Int20(Cpu& cpu) {
  exit_code_ = 0;
  return Stop{End::Exited, "ended by INT 20h at " + cpu.WhereInt()};
}

Outcome Dos::Int21(Cpu& cpu) {
  const std::uint16_t ax = cpu.Get(Reg::AX);
  const std::uint8_t ah = ax >> 8, al = ax & 0xFF;
  switch (ah) {
    case 0x02: {
      if (Outcome stop = CheckBreak(cpu)) return stop;
      const std::uint8_t c = static_cast<std::uint8_t>(cpu.Get(Reg::DX));
      StdoutBytes(&c, 1);
      cpu.SetAl(c);
      return {};
    }
    case 0x07:
    case 0x08: {
      if (ah == 0x08)
        if (Outcome stop = CheckBreak(cpu)) return stop;
      auto b = keyboard_.TakeByte();
      if (!b)
        return Stop{End::WaitingForInput, ah == 0x07 ? "INT 21h function 07h" : "INT 21h function 08h"};
      cpu.SetAl(*b);
      return {};
    }
    case 0x0B:
      if (Outcome stop = CheckBreak(cpu)) return stop;
      if (keyboard_.InputReady())
        cpu.SetAl(0xFF);
      else if (keyboard_.UseGrace())
        cpu.SetAl(0x00);
      else
        return Stop{End::WaitingForInput, "INT 21h function 0Bh"};
      return {};
    case 0x3C: Create(cpu); return {};
    case 0x3E: Close(cpu); return {};
    case 0x40: {
      const std::uint16_t h = cpu.Get(Reg::BX);
      if (h == 0 || h == 3)
        return Stop{End::Unsupported, "unsupported service INT 21h AH=40h on handle " + std::to_string(h) + " at " +
                                          cpu.WhereInt()};
      Write(cpu);
      return {};
    }
    case 0x4C:
      exit_code_ = al;
      return Stop{End::Exited, "exited with code " + std::to_string(al) + " at " + cpu.WhereInt()};
    default:
      return Stop{End::Unsupported,
                  "unsupported service INT 21h AH=" + Hex(ah, 2) + "h AL=" + Hex(al, 2) + "h at " + cpu.WhereInt()};
  }
}

// Function 40h: CX bytes from DS:DX, every one of them a guest byte.
void Dos::Write(Cpu& cpu) {
  const std::uint16_t h = cpu.Get(Reg::BX);
  const std::uint16_t count = cpu.Get(Reg::CX);
  memory_.Read(cpu.Get(Reg::DS), cpu.Get(Reg::DX), buffer_.data(), count);
  const std::uint8_t* bytes = buffer_.data();
  switch (h) {
    case kStdout: StdoutBytes(bytes, count); return Answer(cpu, false, count);
    case kStderr:
      sinks_.stderr_bytes->Write(bytes, count);
      for (std::uint16_t i = 0; i < count; ++i) video_.ConsoleByte(bytes[i]);
      return Answer(cpu, false, count);
    case kPrinter: {
      ++printer_calls_;
      if (printer_config_.fail_from_write && printer_calls_ >= printer_config_.fail_from_write)
        return Answer(cpu, true, printer_config_.error);
      std::uint16_t take = count;
      if (printer_config_.max_bytes_per_write) take = std::min(take, *printer_config_.max_bytes_per_write);
      sinks_.printer->Write(bytes, take);
      return Answer(cpu, false, take);
    }
    default: {
      Files::Answer a = files_.Write(h, bytes, count);
      return Answer(cpu, a.failed, a.value);
    }
  }
}

// Function 3Ch: the name is an ASCIIZ string at DS:DX (at most 128 bytes read).
void Dos::Create(Cpu& cpu) {
  const std::uint16_t ds = cpu.Get(Reg::DS), dx = cpu.Get(Reg::DX);
  std::string name;
  for (std::uint16_t i = 0; i < 128; ++i) {
    std::uint8_t c = memory_.Byte(ds, static_cast<std::uint16_t>(dx + i));
    if (!c) break;
    name += static_cast<char>(c);
  }
  Files::Answer a = files_.Create(std::move(name));
  Answer(cpu, a.failed, a.value);
}

// Function 3Eh: the standard handles stay open; AX is kept.
void Dos::Close(Cpu& cpu) {
  const std::uint16_t h = cpu.Get(Reg::BX);
  if (h < Files::kFirst) return Answer(cpu, false, cpu.Get(Reg::AX));
  Files::Answer a = files_.Close(h);
  if (a.failed) return Answer(cpu, true, a.value);
  cpu.SetCarry(false);
}

}  // namespace pc
