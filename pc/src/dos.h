// The DOS services the model answers (INT 21h functions 02h, 07h, 08h,
// 0Bh, 3Ch, 3Eh, 40h and 4Ch, and INT 20h): console characters with DOS's
// break test, the standard handles, the printer, files, and the end of the
// program. Output bytes go to their sinks as the program writes them.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu.h"
#include "files.h"
#include "keyboard.h"
#include "pc/sink.h"
#include "service.h"
#include "video_bios.h"

namespace pc {

class GuestMemory;

struct DosSinks {
  ByteSink* stdout_bytes;  // handle 1 and function 02h, console or redirected
  ByteSink* stderr_bytes;  // handle 2
  ByteSink* printer;       // what handle 4 took
};

class Dos {
 public:
  Dos(const MachineConfig& config, GuestMemory& memory, Keyboard& keyboard, VideoBios& video, Files& files,
      DosSinks sinks);

  Outcome Int21(Cpu& cpu);
  Outcome Int20(Cpu& cpu);

  std::uint8_t exit_code() const { return exit_code_; }
  unsigned printer_calls() const { return printer_calls_; }

 private:
  Outcome CheckBreak(Cpu& cpu);
  void StdoutBytes(const std::uint8_t* bytes, std::size_t count);
  void Write(Cpu& cpu);
  void Create(Cpu& cpu);
  void Close(Cpu& cpu);
  static void Answer(Cpu& cpu, bool failed, std::uint16_t ax);

  const bool stdout_redirected_;
  const PrinterConfig printer_config_;
  GuestMemory& memory_;
  Keyboard& keyboard_;
  VideoBios& video_;
  Files& files_;
  DosSinks sinks_;
  std::vector<std::uint8_t> buffer_;  // one write's bytes, copied out of guest memory
  unsigned printer_calls_ = 0;
  std::uint8_t exit_code_ = 0;
};

}  // namespace pc
