// The CPU: a 16-bit x86 on Unicorn, run in slices bounded by an
// instruction count and a time, with the guest held at arm's length.
//
// Faults of the emulator itself are the program's, not the host's:
// - An instruction Unicorn 2.0.1 cannot translate (FF /3 and FF /5 with a
//   register operand, some LOCK-prefixed forms) aborts inside the
//   translator, which takes a whole block at a time. While it emulates, the
//   CPU catches the abort, and any other fatal signal the emulator raises
//   on this thread. After an abort it goes on in a fresh engine that
//   translates one instruction a block, so the instructions before the
//   culprit run as on a PC and the culprit ends the run as an invalid
//   opcode; past a branch it goes back to whole blocks. An engine that
//   faulted any other way is never run again.
// - Translated code piles up for as long as an engine lives (each rewrite
//   of code that already ran, each new entry point) and Unicorn crashes
//   once its 1 GB translation buffer is full; its own flush touches the
//   whole buffer. So the CPU watches how much resident memory the engine
//   has grown by and, past a bound, moves its complete state into a fresh
//   engine, transparently to the program. The old engine goes first, so
//   that only one buffer is ever reserved and the growth of the next is
//   measured from what the process holds without it.
// - Unicorn's own handling of stores into translated code depends on how
//   the code was cut into blocks (and so on where a run was cut into
//   slices): some stores go unseen, others make the storing instruction
//   run, and count, twice. The CPU does it itself: it knows which bytes
//   its blocks were made from, drops the blocks a store touches before
//   the store completes, and starts the emulation afresh before the next
//   instruction, so the store takes effect from there on, as on a current
//   x86 processor, however the run is sliced.
// - Instructions that write system state end the run as the program's
//   fault before they execute; the time stamp counts instructions (see
//   intercepted_instructions.h). An instruction that reaches past the end of
//   its 64 KB code segment faults as on a 386, where Unicorn would run on
//   into the next one.
// - Stops are checked on every instruction: the instruction budget, a stop
//   that the host requests (async-signal-safe, for signal handlers), and
//   every 4,096 instructions (and every 64 translated blocks) the time
//   limit and the memory bound.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include <unicorn/unicorn.h>

#include "pc/machine.h"
#include "translated_code.h"

namespace pc {

class GuestMemory;

enum class Reg { AX, BX, CX, DX, SI, DI, BP, SP, IP, CS, DS, ES, SS, FS, GS };

// What the CPU hands to the rest of the machine while it runs.
class CpuEvents {
 public:
  // After an `int n` (IP past it) or a CPU exception (IP on the faulting
  // instruction); the vector table is not used.
  virtual void OnInterrupt(std::uint32_t vector) = 0;
  virtual std::uint32_t OnPortRead(std::uint16_t port, int size) = 0;
  virtual void OnPortWrite(std::uint16_t port, int size, std::uint32_t value) = 0;
  virtual void OnMemoryWrite(std::uint32_t linear, int size, std::uint64_t value) = 0;

 protected:
  ~CpuEvents() = default;
};

class Cpu {
 public:
  using Clock = std::chrono::steady_clock;

  // growth_limit: the resident bytes an engine may grow by (see above).
  Cpu(GuestMemory& memory, CpuEvents& events, std::size_t growth_limit);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  std::uint16_t Get(Reg r) const;
  void Set(Reg r, std::uint16_t value);
  void SetAl(std::uint8_t value);
  void SetCarry(bool on);
  Registers ReadAll() const;
  // The registers as DOS leaves them at a program's entry.
  void Reset(std::uint16_t psp);

  // CS:IP as text, and CS:IP of the `int` just taken (IP is past it).
  std::string Where() const;
  std::string WhereInt() const;
  // Puts IP back by the two bytes of the `int` just taken, so the next run
  // executes it again, and takes back its count: it counts once, when it
  // completes.
  void RewindInt();
  // The host wrote [linear, linear + size) of guest memory (a service's
  // answer): translations made from those bytes go, as after a store.
  void HostWrote(std::uint32_t linear, std::uint32_t size);

  // Ends the current run once the hook that calls it returns; the first
  // stop of a run wins.
  void Stop(End end, std::string message);

  // Runs from CS:IP until a stop, `budget` instructions, or the deadline.
  // A CPU that halts (HLT, or an instruction Unicorn rejects) ends the run
  // as a fault.
  RunResult Run(std::uint64_t budget, Clock::time_point deadline);
  // Async-signal-safe: the run in progress (or the next) ends with
  // End::Stopped before its next instruction.
  void RequestStop() { stop_requested_.store(true, std::memory_order_relaxed); }

  std::uint64_t instructions() const { return instructions_; }
  std::uint64_t last_pc() const { return last_pc_; }
  // Times the CPU state moved into a fresh engine (see above).
  unsigned restarts() const { return restarts_; }

 private:
  enum class Limit { None, Instructions, Time, Request, Renew, Retranslate };

  void Open();
  // step: the new engine runs one instruction a block (see Run).
  void Renew(bool step = false);
  // Ends the emulation; with resume_at, the linear address of the
  // instruction to go on from.
  static constexpr std::uint32_t kKeepIp = ~std::uint32_t{0};
  void Halt(Limit why, std::uint32_t resume_at = kKeepIp);
  std::uint32_t Reg32(int id) const;

  bool Overgrown() const;
  // Drops the translations made from [linear, linear + size), if any, and
  // has the emulation start afresh before the next instruction.
  void Invalidate(std::uint32_t linear, std::uint32_t size);
  // An instruction the CPU does not leave to the emulator: ends the run or
  // carries it out; true when it did either.
  bool Intercept(std::uint32_t linear, std::uint32_t size);
  // After a port access: a port that ended the run ends it after its
  // instruction.
  void AfterPort();

  static void OnCode(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
  static void OnBlock(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
  static void OnTranslated(uc_engine*, uc_tb* current, uc_tb* previous, void* user);
  static void OnInterruptHook(uc_engine*, std::uint32_t vector, void* user);
  static std::uint32_t OnIn(uc_engine*, std::uint32_t port, int size, void* user);
  static void OnOut(uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* user);
  static void OnWrite(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void* user);
  static bool OnUnmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user);

  GuestMemory& memory_;
  CpuEvents& events_;
  uc_engine* uc_ = nullptr;
  bool poisoned_ = false;  // the engine failed inside itself: never run again
  bool closable_ = false;  // ... but only aborted, so uc_close is safe

  std::uint64_t instructions_ = 0;
  std::uint64_t last_pc_ = 0;
  std::uint32_t last_size_ = 0;
  std::uint64_t stop_at_ = 0;
  Clock::time_point deadline_;
  Limit limit_ = Limit::None;
  End stop_ = End::Running;
  std::string stop_message_;
  std::atomic<bool> stop_requested_{false};

  const long growth_limit_;
  long engine_base_rss_ = 0;  // resident bytes when the engine was opened
  std::uint64_t translations_ = 0;
  TranslatedCode translated_;
  bool retranslate_ = false;  // a store touched translated code: start afresh
  std::uint32_t cs_base_ = 0;             // of the block running
  std::uint32_t resume_at_ = kKeepIp;     // where a stop before an instruction goes on
  unsigned restarts_ = 0;
  bool stepping_ = false;  // one instruction a block, towards one the translator cannot take
  unsigned steps_ = 0;
  static constexpr unsigned kMaxSteps = 64;
};

}  // namespace pc
