// The PC model put together: the CPU hands each interrupt, port access and
// memory write to the device that answers it, and turns a device's stop
// into the end of the run.
#include "pc/machine.h"

#include <cctype>
#include <stdexcept>

#include "cpu.h"
#include "dos.h"
#include "files.h"
#include "keyboard.h"
#include "loader.h"
#include "memory.h"
#include "mouse.h"
#include "ports.h"
#include "service.h"
#include "text.h"
#include "video_bios.h"
#include "write_guard.h"

namespace pc {

namespace {

constexpr std::uint16_t kRomSegment = 0xF000;
constexpr std::uint16_t kIretOffset = 0xFF53;  // a lone IRET in the ROM area

const char* VectorName(std::uint32_t v) {
  switch (v) {
    case 0: return "divide error";
    case 1: return "debug trap";
    case 3: return "breakpoint";
    case 4: return "overflow";
    case 5: return "bound range";
    case 6: return "invalid opcode";
    case 7: return "no coprocessor";
    case 8: return "double fault";
    case 12: return "stack fault";
    case 13: return "general protection";
    default: return "interrupt";
  }
}

std::uint16_t CheckedPsp(std::uint16_t psp) {
  const std::uint32_t base = static_cast<std::uint32_t>(psp) << 4;
  if (psp < 0x0060 || base + 0x10000 > 0xA0000)
    throw std::invalid_argument("psp_segment must leave the segment between 0600h and A0000h");
  return psp;
}

}  // namespace

std::string TailFromArgs(std::string_view args) {
  if (args.empty()) return {};
  return " " + std::string(args);
}

const char* ToString(End e) {
  switch (e) {
    case End::Running: return "Running";
    case End::Exited: return "Exited";
    case End::CtrlBreak: return "CtrlBreak";
    case End::WaitingForInput: return "WaitingForInput";
    case End::Fault: return "Fault";
    case End::Unsupported: return "Unsupported";
    case End::Budget: return "Budget";
    case End::Stopped: return "Stopped";
  }
  return "?";
}

namespace keys {
Key F(int n) {
  if (n < 1 || n > 10) throw std::out_of_range("F key number " + std::to_string(n));
  return Extended(static_cast<std::uint8_t>(0x3B + n - 1));
}
Key Alt(char letter) {
  // Scan codes of the letter keys, A to Z, by keyboard position.
  static const std::uint8_t kScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                         0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                         0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
  char u = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (u < 'A' || u > 'Z') throw std::out_of_range(std::string("Alt with a non-letter: ") + letter);
  return Extended(kScan[u - 'A']);
}
}  // namespace keys

std::string Describe(const std::vector<WriteViolation>& v) {
  std::string s;
  for (const auto& w : v)
    s += "write of " + std::to_string(w.size) + " byte(s) at " + Hex(w.linear, 5) + "h by " + SegOff(w.cs, w.ip) +
         "\n";
  return s;
}

// ---- The machine ---------------------------------------------------------------

struct Machine::Impl final : CpuEvents {
  explicit Impl(const MachineConfig& c)
      : cfg(c),
        psp(CheckedPsp(c.psp_segment)),
        keyboard(cfg),
        video(cfg, memory),
        ports(cfg, trace),
        mouse(cfg),
        files(cfg),
        dos(cfg, memory, keyboard, video, files,
            {cfg.stdout_sink ? cfg.stdout_sink : &stdout_capture, cfg.stderr_sink ? cfg.stderr_sink : &stderr_capture,
             cfg.printer_sink ? cfg.printer_sink : &printer_capture}),
        guard(static_cast<std::uint32_t>(psp) << 4, cfg.writable, trace),
        cpu(memory, *this, cfg.engine_growth_limit) {
    trace.on = cfg.trace;
    // Interrupt vectors all lead to an IRET in the ROM area (the model
    // answers the services itself), except 33h when no mouse handler is
    // installed.
    memory.SetByte((static_cast<std::uint32_t>(kRomSegment) << 4) + kIretOffset, 0xCF);
    std::uint8_t* vectors = memory.Window(0, 0x400);
    for (int v = 0; v < 256; ++v) {
      const bool none = v == 0x33 && cfg.mouse == Mouse::NoHandler;
      const std::uint16_t off = none ? 0 : kIretOffset, seg = none ? 0 : kRomSegment;
      vectors[v * 4] = off & 0xFF;
      vectors[v * 4 + 1] = off >> 8;
      vectors[v * 4 + 2] = seg & 0xFF;
      vectors[v * 4 + 3] = seg >> 8;
    }
  }

  MachineConfig cfg;
  std::uint16_t psp;
  GuestMemory memory;
  TraceLog trace;
  CaptureSink stdout_capture, stderr_capture, printer_capture;
  Keyboard keyboard;
  VideoBios video;
  Ports ports;
  MouseDriver mouse;
  Files files;
  Dos dos;
  WriteGuard guard;
  Cpu cpu;  // last: it calls back into all of the above

  bool loaded = false;
  bool ended = false;  // the program can run no more
  RunResult last;
  std::uint32_t image_size = 0;
  std::uint32_t lowest_sp = 0x10000;

  std::uint32_t SegmentBase() const { return static_cast<std::uint32_t>(psp) << 4; }

  // Applies a device's stop. A wait for input puts IP back onto the
  // `int 21h`, so that the next run asks again.
  void Apply(Outcome stop) {
    if (!stop) return;
    if (stop->end == End::WaitingForInput) {
      const std::uint16_t cs = cpu.Get(Reg::CS), ip = static_cast<std::uint16_t>(cpu.Get(Reg::IP) - 2);
      if (memory.Byte(cs, ip) != 0xCD || memory.Byte(cs, static_cast<std::uint16_t>(ip + 1)) != 0x21)
        return cpu.Stop(End::Fault, "cannot rewind to the INT 21h of " + stop->message + " at " + SegOff(cs, ip));
      cpu.RewindInt();
      return cpu.Stop(End::WaitingForInput, "waiting for input (" + stop->message + ") at " + SegOff(cs, ip));
    }
    cpu.Stop(stop->end, std::move(stop->message));
  }

  void OnInterrupt(std::uint32_t vector) override {
    const std::uint16_t sp = cpu.Get(Reg::SP);
    if (sp < lowest_sp) lowest_sp = sp;
    trace.Add(TraceEvent::Kind::Interrupt, vector, cpu.Get(Reg::AX));
    // A served vector must come from an `int n` instruction just executed.
    bool from_int = false;
    if (vector == 0x10 || vector == 0x11 || vector == 0x20 || vector == 0x21 || vector == 0x33) {
      const std::uint16_t cs = cpu.Get(Reg::CS), ip = static_cast<std::uint16_t>(cpu.Get(Reg::IP) - 2);
      from_int = memory.Byte(cs, ip) == 0xCD && memory.Byte(cs, static_cast<std::uint16_t>(ip + 1)) == vector;
    }
    if (!from_int)
      return cpu.Stop(End::Fault, std::string(VectorName(vector)) + " (vector " + Hex(vector, 2) + "h) at " +
                                      cpu.Where());
    switch (vector) {
      case 0x10: Apply(video.Int10(cpu)); break;
      case 0x11: return video.Int11(cpu);
      case 0x20: return Apply(dos.Int20(cpu));
      case 0x21: Apply(dos.Int21(cpu)); break;
      case 0x33: {
        // While steps of motion wait, the status polls go on, so that the
        // program reads each of them.
        const bool stepping = mouse.StepsWaiting();
        Apply(mouse.Int33(cpu));
        if (stepping) keyboard.GrantGrace();
        return;
      }
    }
    // The video BIOS and DOS's console output write the screen page: code
    // that runs from it sees what they wrote.
    cpu.HostWrote(video.video_base(), VideoBios::kPageBytes);
  }

  std::uint32_t OnPortRead(std::uint16_t port, int size) override {
    Outcome stop;
    std::uint32_t v = ports.Read(port, size, stop);
    if (stop) cpu.Stop(stop->end, stop->message + " near " + cpu.Where());
    return v;
  }

  void OnPortWrite(std::uint16_t port, int size, std::uint32_t value) override {
    if (Outcome stop = ports.Write(port, size, value)) cpu.Stop(stop->end, stop->message + " near " + cpu.Where());
  }

  void OnMemoryWrite(std::uint32_t linear, int size, std::uint64_t value) override {
    if (!guard.OnWrite(linear, size, value)) return;
    // Only a write the guard refuses needs to know where it came from.
    const std::uint16_t cs = cpu.Get(Reg::CS);
    const std::uint16_t ip = static_cast<std::uint16_t>(cpu.last_pc() - (static_cast<std::uint32_t>(cs) << 4));
    guard.Record({cs, ip, linear, static_cast<unsigned>(size)});
  }

  void Load(const Bytes& exe) {
    if (loaded) throw LoadError("a program is already loaded");
    std::string tail = cfg.raw_tail ? *cfg.raw_tail : TailFromArgs(cfg.args);
    image_size = LoadExecutable(memory, psp, exe, tail);
    guard.SetImageEnd(0x100 + image_size);
    cpu.Reset(psp);
    loaded = true;
  }

  RunResult Run(std::uint64_t budget, std::chrono::nanoseconds time_limit) {
    if (!loaded) return last = {End::Fault, 0, "no program loaded"};
    if (ended) return last;
    if (budget == 0) return last = {End::Budget, 0, "instruction budget of 0"};
    const auto deadline = time_limit > std::chrono::nanoseconds::zero() ? Cpu::Clock::now() + time_limit
                                                                          : Cpu::Clock::time_point::max();
    RunResult r = cpu.Run(budget, deadline);
    if (r.end == End::Exited) r.exit_code = dos.exit_code();
    ended = r.finished();
    return last = r;
  }
};

Machine::Machine(const MachineConfig& config) : impl_(std::make_unique<Impl>(config)) {}
Machine::~Machine() = default;

const MachineConfig& Machine::config() const { return impl_->cfg; }

void Machine::Load(const Bytes& exe) { impl_->Load(exe); }
void Machine::Load(const std::filesystem::path& exe_file) { impl_->Load(ReadExecutableFile(exe_file)); }

RunResult Machine::Run(std::uint64_t budget, std::chrono::nanoseconds time_limit) {
  return impl_->Run(budget, time_limit);
}
void Machine::RequestStop() { impl_->cpu.RequestStop(); }
const RunResult& Machine::LastResult() const { return impl_->last; }
End Machine::Ended() const { return impl_->ended ? impl_->last.end : End::Running; }
std::optional<std::uint8_t> Machine::ExitCode() const {
  if (impl_->ended && impl_->last.end == End::Exited) return impl_->dos.exit_code();
  return std::nullopt;
}

void Machine::PushKey(Key k) { impl_->keyboard.Push(k); }
void Machine::PushKeys(std::initializer_list<Key> ks) {
  for (Key k : ks) impl_->keyboard.Push(k);
}
void Machine::Type(std::string_view chars) {
  for (char c : chars) impl_->keyboard.Push(keys::Char(static_cast<std::uint8_t>(c)));
}
std::size_t Machine::KeysQueued() const { return impl_->keyboard.Queued(); }

void Machine::MousePress(int button) {
  impl_->mouse.Press(button);
  impl_->keyboard.GrantGrace();
}
void Machine::MouseRelease(int button) {
  impl_->mouse.Release(button);
  impl_->keyboard.GrantGrace();
}
void Machine::MouseClick(int button) {
  MousePress(button);
  MouseRelease(button);
}
void Machine::MouseMove(int dx, int dy) {
  impl_->mouse.Move(dx, dy);
  impl_->keyboard.GrantGrace();
}
void Machine::MouseStep(int dx, int dy) {
  impl_->mouse.Step(dx, dy);
  impl_->keyboard.GrantGrace();
}

std::uint8_t Machine::CharAt(int row, int col) const { return ScreenCells()[(row * VideoBios::kCols + col) * 2]; }
std::uint8_t Machine::AttrAt(int row, int col) const { return ScreenCells()[(row * VideoBios::kCols + col) * 2 + 1]; }
const std::uint8_t* Machine::ScreenCells() const { return impl_->video.cells(); }
const std::uint8_t* Machine::VideoMemory(Adapter which) const {
  return impl_->memory.Window(which == Adapter::Monochrome ? VideoBios::kMonoBase : VideoBios::kColourBase, 0x8000);
}
std::uint16_t Machine::VideoSegment() const { return static_cast<std::uint16_t>(impl_->video.video_base() >> 4); }

std::uint8_t Machine::CursorRow() const { return impl_->video.row(); }
std::uint8_t Machine::CursorCol() const { return impl_->video.col(); }
std::uint16_t Machine::CursorShape() const { return impl_->video.shape(); }
bool Machine::CursorHidden() const { return (impl_->video.shape() >> 8) & 0x20; }
std::optional<std::uint8_t> Machine::BorderColour() const { return impl_->video.border(); }
unsigned Machine::BorderCalls() const { return impl_->video.border_calls(); }
unsigned Machine::Beeps() const { return impl_->video.beeps(); }

const std::vector<PortWrite>& Machine::PortWrites() const { return impl_->ports.writes(); }
std::uint64_t Machine::StatusReads() const { return impl_->ports.status_reads(); }

const std::string& Machine::StdoutBytes() const { return impl_->stdout_capture.bytes(); }
const std::string& Machine::StderrBytes() const { return impl_->stderr_capture.bytes(); }
const std::string& Machine::PrinterBytes() const { return impl_->printer_capture.bytes(); }
unsigned Machine::PrinterWriteCalls() const { return impl_->dos.printer_calls(); }
const std::vector<CreatedFile>& Machine::CreatedFiles() const { return impl_->files.created(); }
Bytes Machine::FileOnHost(std::string_view dos_name) const { return impl_->files.OnHost(dos_name); }

const std::uint8_t* Machine::Memory() const { return impl_->memory.data(); }
std::uint8_t Machine::ProgramByte(std::uint16_t offset) const {
  return impl_->memory.Byte(impl_->SegmentBase() + offset);
}
Bytes Machine::ProgramBytes(std::uint16_t offset, std::size_t count) const {
  count = std::min<std::size_t>(count, 0x10000 - offset);
  const std::uint8_t* p = impl_->memory.Window(impl_->SegmentBase() + offset, static_cast<std::uint32_t>(count));
  return Bytes(p, p + count);
}
std::uint16_t Machine::ProgramWord(std::uint16_t offset) const {
  return static_cast<std::uint16_t>(ProgramByte(offset) | ProgramByte(static_cast<std::uint16_t>(offset + 1)) << 8);
}
std::uint16_t Machine::PspSegment() const { return impl_->psp; }
std::uint32_t Machine::ImageSize() const { return impl_->image_size; }
Registers Machine::ReadRegisters() const { return impl_->cpu.ReadAll(); }

std::uint64_t Machine::Instructions() const { return impl_->cpu.instructions(); }
std::optional<std::uint16_t> Machine::LowestStackWrite() const { return impl_->guard.lowest_stack(); }
std::optional<std::uint16_t> Machine::LowestSpAtCall() const {
  if (impl_->lowest_sp >= 0x10000) return std::nullopt;
  return static_cast<std::uint16_t>(impl_->lowest_sp);
}
unsigned Machine::EngineRenewals() const { return impl_->cpu.restarts(); }

const std::vector<WriteViolation>& Machine::Violations() const { return impl_->guard.violations(); }
void Machine::SetWritable(std::optional<std::vector<OffsetRange>> ranges) { impl_->guard.SetWritable(ranges); }

void Machine::EnableTrace(bool on) { impl_->trace.on = on; }
const std::vector<TraceEvent>& Machine::Trace() const { return impl_->trace.events; }
void Machine::ClearTrace() { impl_->trace.events.clear(); }

}  // namespace pc
