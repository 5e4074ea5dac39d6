// A small IBM PC for running one DOS program: a 16-bit x86 CPU (Unicorn),
// the low megabyte of memory, the program loader (MZ, program segment
// prefix, command tail), the DOS character, file and printer services,
// the video BIOS and equipment word, a text adapter with its status and
// mode ports, a mouse driver and a keyboard queue.
//
// The model answers the interrupts itself: an INT 10h, 11h, 21h or 33h is
// served by host code and never runs through the vector table (which is
// filled only so the program can read it). Every other interrupt, CPU
// exception and port is a fault or an unsupported service that ends the
// run with a description.
//
// Typical use:
//
//   pc::MachineConfig cfg;
//   cfg.args = "/s";
//   pc::Machine m(cfg);
//   m.Load(executable_bytes);          // throws pc::LoadError
//   pc::RunResult r = m.Run();         // until exit, idle or a fault
//   m.PushKey(pc::keys::PgDn);
//   r = m.Run();                       // resumes exactly where it waited
//   EXPECT_EQ(m.CharAt(0, 0), 'A');
//
// Keys and Ctrl-C: INT 21h functions 02h, 08h and 0Bh test for a break
// first: a Ctrl-Break event pending or at the head of the keyboard queue,
// or Ctrl-C (03h) as the next character, ends the program at once
// (End::CtrlBreak) after "^C" CR LF on the screen, as DOS's own handler
// does. Function 07h does not test: it returns 03h as a character and
// steps over break events, which stay pending for the next testing call.
// The break test always looks at the keyboard queue, also when standard
// input is redirected.
//
// Idle: a read (07h, 08h) with nothing to read, or a status poll (0Bh) with
// no key waiting, stops the run with End::WaitingForInput, IP back on the
// `int 21h`. After a host mouse action the next few polls answer "no key"
// and let the program go on, so it can read the mouse counters first.
//
// The guest is untrusted: every guest address a service touches goes
// through one bounds-checked accessor (a segment:offset past FFFFFh wraps
// as on a PC with the A20 line off), output streams to its sinks as it is
// written, a run ends on time as well as on count, and an instruction the
// emulator cannot translate is a fault of the program, not of the host.
//
// A Machine is not copyable; each owns its own emulator instance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pc/sink.h"

namespace pc {

using Bytes = std::vector<std::uint8_t>;

// The largest executable of one segment: the 64-byte header and an image
// from 100h up to the stack word at FFFEh.
constexpr std::size_t kMaxExecutableBytes = 0x40 + 0xFFFE - 0x100;

// ---- Configuration ---------------------------------------------------------

enum class Adapter {
  Colour,      // video memory at B800h, status port 3DAh answers
  Monochrome,  // video memory at B000h
};

// What reads of port 3DAh return in bit 3 (vertical retrace).
enum class Retrace {
  Cycling,  // set for retrace_on_reads of every retrace_period_reads reads
  Never,    // never set (bit 3 always 0)
  Always,   // always set
};

enum class Mouse {
  Present,    // a driver answers INT 33h
  Absent,     // a handler that returns at once: the reset leaves AX = 0000h
  NoHandler,  // vector 33h is 0000:0000; an INT 33h is a fault of the program
};

// An offset range [begin, end) in the program's segment.
struct OffsetRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;  // up to 10000h
};

struct PrinterConfig {
  // 1-based number of the first INT 21h function 40h call on handle 4 that
  // fails (CF set, AX = error); that call and every later one fail and take
  // nothing. 0: the printer never fails.
  unsigned fail_from_write = 0;
  std::uint16_t error = 0x001D;  // DOS "write fault"
  // When set, each write takes at most this many bytes (CF clear, AX = bytes
  // taken), as a printer that went off line part way would.
  std::optional<std::uint16_t> max_bytes_per_write;
};

struct MachineConfig {
  Adapter adapter = Adapter::Colour;

  // INT 10h AH=12h BL=10h (EGA information). When it answers, BH = the mode
  // byte (default 00h on colour, 01h on monochrome), BL = 03h, CX = 0000h.
  // When it does not, every register is left as it was (BX stays 0010h).
  bool ega_answers = true;
  std::optional<std::uint8_t> ega_mode_byte;

  // Bits 4-5 of the equipment word (INT 11h): default 2 on colour, 3 on
  // monochrome. The rest of the word says one floppy drive.
  std::optional<std::uint8_t> equipment_video_bits;

  // Port 3DAh: default Cycling on colour, Never on monochrome. In Cycling,
  // read k (counted from 0) shows bit 3 when k % period >= period - on.
  std::optional<Retrace> retrace;
  unsigned retrace_period_reads = 16;
  unsigned retrace_on_reads = 2;

  Mouse mouse = Mouse::Present;
  std::uint16_t mouse_buttons = 2;

  // Standard output: on the console (false) or redirected (true), in which
  // case nothing written to handle 1 or by function 02h reaches the screen.
  bool stdout_redirected = false;
  // Standard input: the keyboard queue (unset) or these bytes. When the
  // bytes run out, a read waits (WaitingForInput) and the status says none.
  std::optional<std::string> stdin_bytes;

  PrinterConfig printer;

  // Where files created with function 3Ch go (upper-case 8.3 names). Empty:
  // every create fails with CF set, AX = 0003h.
  std::filesystem::path file_dir;
  // Bytes free on the disk of file_dir; a write takes at most what is left
  // (CF clear, AX = bytes written). Unset: never full.
  std::optional<std::uint64_t> disk_free;
  // When set, closing a created file (function 3Eh) fails with CF set and
  // AX = this error, as a close does whose flush of DOS's buffers finds the
  // disk full; the handle is closed all the same. Unset: closes succeed.
  std::optional<std::uint16_t> close_error;

  // Cursor at start: shape (start line high byte, end line low byte;
  // default 0607h on colour, 0B0Ch on monochrome) and position.
  std::optional<std::uint16_t> cursor_shape;
  std::uint8_t cursor_row = 0;
  std::uint8_t cursor_col = 0;

  // Command tail, as COMMAND.COM builds it from what follows the program
  // name: " " + args, or nothing when args is empty. Length byte at PSP 80h,
  // text from 81h, CR after it.
  std::string args;
  // When set, the tail text exactly (length byte = its size, CR after it);
  // args is ignored. At most 126 bytes.
  std::optional<std::string> raw_tail;

  // Segment of the program segment prefix (the program's one segment).
  std::uint16_t psp_segment = 0x1000;

  // Ranges of the program's segment the program may write. When set, every
  // write by the program outside them, outside B0000h-BFFFFh, is recorded
  // as a WriteViolation (the run goes on). Unset: no guard.
  std::optional<std::vector<OffsetRange>> writable;

  // Record an event trace from the start (see Machine::EnableTrace).
  bool trace = false;

  // Where the program's output goes as it writes it: standard output
  // (handle 1 and function 02h, on the console or redirected), handle 2,
  // and what the printer (handle 4) took. A sink left unset is the
  // machine's own capture, read back through StdoutBytes(), StderrBytes()
  // and PrinterBytes(); a set sink belongs to the caller and must outlive
  // the machine, and the matching accessor stays empty.
  ByteSink* stdout_sink = nullptr;
  ByteSink* stderr_sink = nullptr;
  ByteSink* printer_sink = nullptr;
  // Keep a copy of every byte written to a created file in
  // CreatedFile::bytes (the file itself is on the host either way).
  bool keep_file_bytes = true;

  // How many keys the keyboard queue holds (an extended key is one); more
  // are dropped, as a full type-ahead buffer drops them. A PC's BIOS holds
  // kBiosKeyBuffer; the default leaves room for the long scripts of tests.
  std::size_t key_buffer = 65536;

  // How many bytes the CPU emulator's resident memory may grow by on
  // translated code before its state moves into a fresh engine (see
  // Machine::EngineRenewals).
  std::size_t engine_growth_limit = 32u << 20;
};

// The keys a PC's BIOS keyboard buffer holds (16 words, one always free).
constexpr std::size_t kBiosKeyBuffer = 15;

// How many mouse steps (Machine::MouseStep) wait at most, the one in the
// motion counters included.
constexpr std::size_t kMouseSteps = 32;

// The command tail for an argument string, as COMMAND.COM builds it.
std::string TailFromArgs(std::string_view args);

// ---- Keyboard ----------------------------------------------------------------

// One entry of the keyboard queue, as DOS delivers it: an ordinary character
// (one byte from a read), an extended key (00h, then the scan code on the
// next read), or a Ctrl-Break event (which no read returns).
struct Key {
  enum class Kind : std::uint8_t { Char, Extended, Break };
  Kind kind = Kind::Char;
  std::uint8_t code = 0;
  friend bool operator==(const Key& a, const Key& b) { return a.kind == b.kind && a.code == b.code; }
};

namespace keys {
constexpr Key Char(std::uint8_t c) { return {Key::Kind::Char, c}; }
constexpr Key Extended(std::uint8_t scan) { return {Key::Kind::Extended, scan}; }
constexpr Key Esc = Char(0x1B);
constexpr Key Enter = Char(0x0D);
constexpr Key Backspace = Char(0x08);
constexpr Key Tab = Char(0x09);
constexpr Key CtrlC = Char(0x03);
constexpr Key CtrlBreak = {Key::Kind::Break, 0};
// F1-F10: scan codes 3Bh-44h. n outside 1-10 throws std::out_of_range.
Key F(int n);
constexpr Key ShiftF6 = Extended(0x59);
constexpr Key Up = Extended(0x48);
constexpr Key Down = Extended(0x50);
constexpr Key Left = Extended(0x4B);
constexpr Key Right = Extended(0x4D);
constexpr Key PgUp = Extended(0x49);
constexpr Key PgDn = Extended(0x51);
constexpr Key Home = Extended(0x47);
constexpr Key End = Extended(0x4F);
constexpr Key Ins = Extended(0x52);
constexpr Key Del = Extended(0x53);
constexpr Key AltF = Extended(0x21);
constexpr Key AltH = Extended(0x23);
constexpr Key Alt2 = Extended(0x79);
// Alt with a letter A-Z (either case): its scan code. Others throw.
Key Alt(char letter);
}  // namespace keys

// ---- Results and records -------------------------------------------------------

enum class End {
  Running,          // not ended (only as Machine::Ended()'s "not yet")
  Exited,           // INT 21h function 4Ch (or INT 20h); exit code set
  CtrlBreak,        // DOS ended the program on Ctrl-C or Ctrl-Break
  WaitingForInput,  // stopped on a read or status poll with nothing to give
  Fault,            // CPU exception, unserved interrupt, unmapped access
  Unsupported,      // a service or port the model does not provide
  Budget,           // the run's instruction budget or time limit ran out
  Stopped,          // the host asked the run to stop (Machine::RequestStop)
};

const char* ToString(End e);

struct RunResult {
  End end = End::Running;
  std::uint8_t exit_code = 0;  // for Exited
  std::string message;         // what happened, with CS:IP where it applies
  bool finished() const {
    return end == End::Exited || end == End::CtrlBreak || end == End::Fault || end == End::Unsupported;
  }
};

// A write by the program outside the allowed ranges.
struct WriteViolation {
  std::uint16_t cs = 0, ip = 0;  // the writing instruction
  std::uint32_t linear = 0;      // first byte written
  unsigned size = 0;             // bytes written by the access
};

struct PortWrite {
  std::uint16_t port = 0;
  std::uint8_t value = 0;
  friend bool operator==(const PortWrite& a, const PortWrite& b) { return a.port == b.port && a.value == b.value; }
};

struct TraceEvent {
  enum class Kind : std::uint8_t {
    Interrupt,   // a = vector, b = AX at the call
    PortRead,    // a = port, b = value returned
    PortWrite,   // a = port, b = value
    VideoWrite,  // a = linear address - B0000h (so B8000h is 8000h), b = value (one byte per event)
  };
  Kind kind;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
};

struct CreatedFile {
  std::string dos_name;              // as stored: upper case
  std::filesystem::path host_path;   // file_dir / dos_name
  Bytes bytes;                       // everything written since the create (keep_file_bytes)
  bool open = true;
};

struct Registers {
  std::uint32_t eax, ebx, ecx, edx, esi, edi, ebp, esp, eip, eflags;
  std::uint16_t cs, ds, es, ss, fs, gs;
};

class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- The machine ---------------------------------------------------------------

class Machine {
 public:
  explicit Machine(const MachineConfig& config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& config() const;

  // Checks the MZ header (signature, header of 4 paragraphs, no relocations,
  // CS:IP FFF0:0100, SS:SP FFF0:FFFE, file length matching the length
  // fields, image fitting the segment) and loads the image at offset 100h of
  // the program segment, with the PSP below it; CS=DS=ES=SS=PSP, IP=100h,
  // SP=FFFEh, all other registers 0. Throws LoadError with the reason.
  void Load(const Bytes& exe);
  // The same from a file, which must be a regular file of at most
  // kMaxExecutableBytes; a FIFO, device or directory is refused unread.
  void Load(const std::filesystem::path& exe_file);

  // Runs until the program ends, waits for input that is not there, faults,
  // calls an unsupported service, has executed `budget` instructions in
  // this call, has run for `time_limit` (zero: no limit), or the host asks
  // it to stop. After WaitingForInput, Budget or Stopped the next Run
  // resumes exactly where it stopped; once the program has ended, Run
  // returns the same result again without running.
  RunResult Run(std::uint64_t budget = 200'000'000,
                std::chrono::nanoseconds time_limit = std::chrono::nanoseconds::zero());
  // Async-signal-safe: the run in progress, or the next one, ends with
  // End::Stopped before its next instruction.
  void RequestStop();
  const RunResult& LastResult() const;
  End Ended() const;  // End::Running while the program may go on
  std::optional<std::uint8_t> ExitCode() const;

  // ---- Keyboard and mouse (host side) ----
  // The queue holds up to config().key_buffer keys; more are dropped, as
  // a full type-ahead buffer drops them.
  void PushKey(Key k);
  void PushKeys(std::initializer_list<Key> ks);
  void Type(std::string_view chars);  // each byte as an ordinary character
  std::size_t KeysQueued() const;      // entries left (an extended key is one)

  // Buttons: 0 left, 1 right, 2 middle.
  void MousePress(int button);
  void MouseRelease(int button);
  void MouseClick(int button);  // press and release
  void MouseMove(int dx_mickeys, int dy_mickeys);
  // One step of motion that the driver reports by itself (a wheel notch, a
  // row the pointer crossed): it reaches the motion counters once the
  // motion counted before it has been read, so that each read of them
  // (INT 33h function 0Bh) takes one step, and the status polls go on
  // until the last is read. Up to kMouseSteps wait; more motion adds to
  // the last of them. The pointer's position moves at once.
  void MouseStep(int dx_mickeys, int dy_mickeys);

  // ---- Screen ----
  // The cell of the active adapter's page 0 (B800h colour, B000h mono).
  std::uint8_t CharAt(int row, int col) const;
  std::uint8_t AttrAt(int row, int col) const;
  // The 80x25 cells (4000 bytes: char, attr, ...) of the active adapter.
  const std::uint8_t* ScreenCells() const;
  // Raw 32 KB of video memory at segment B800h or B000h.
  const std::uint8_t* VideoMemory(Adapter which) const;
  std::uint16_t VideoSegment() const;  // of the active adapter

  std::uint8_t CursorRow() const;
  std::uint8_t CursorCol() const;
  std::uint16_t CursorShape() const;
  bool CursorHidden() const;  // bit 5 of the start line
  std::optional<std::uint8_t> BorderColour() const;  // unset: never set
  unsigned BorderCalls() const;
  unsigned Beeps() const;

  // ---- Ports ----
  const std::vector<PortWrite>& PortWrites() const;  // the first 65,536
  std::uint64_t StatusReads() const;  // reads of port 3DAh

  // ---- Outputs ----
  // Everything the program wrote to standard output (function 02h and
  // handle 1), whether it went to the console or into the redirection;
  // empty when the config gave a sink of its own (so for the next two).
  const std::string& StdoutBytes() const;
  const std::string& StderrBytes() const;   // handle 2 (always the console)
  const std::string& PrinterBytes() const;  // what handle 4 took
  unsigned PrinterWriteCalls() const;
  const std::vector<CreatedFile>& CreatedFiles() const;
  // Content of a created file as now on the host (empty if missing).
  Bytes FileOnHost(std::string_view dos_name) const;

  // ---- Memory and CPU ----
  const std::uint8_t* Memory() const;  // the low megabyte, linear
  std::uint8_t ProgramByte(std::uint16_t offset) const;
  Bytes ProgramBytes(std::uint16_t offset, std::size_t count) const;
  std::uint16_t ProgramWord(std::uint16_t offset) const;
  std::uint16_t PspSegment() const;
  std::uint32_t ImageSize() const;  // bytes loaded at offset 100h
  Registers ReadRegisters() const;

  // Instructions executed so far (all runs). An `int` that waits for input
  // counts once, however often the run stops and resumes on it.
  std::uint64_t Instructions() const;
  // Lowest offset of the program segment written at or above the end of
  // the image (the deepest stack use); unset while none.
  std::optional<std::uint16_t> LowestStackWrite() const;
  // Lowest SP seen at a service call (INT) of the program.
  std::optional<std::uint16_t> LowestSpAtCall() const;
  // Times the CPU state was moved into a fresh emulator engine because the
  // old one had grown too large on translated code (self-modifying code).
  unsigned EngineRenewals() const;

  const std::vector<WriteViolation>& Violations() const;  // the first 65,536
  // Replaces the writable ranges (or disables the guard with nullopt).
  void SetWritable(std::optional<std::vector<OffsetRange>> ranges);

  // The event trace (off unless config.trace or EnableTrace(true)).
  void EnableTrace(bool on);
  const std::vector<TraceEvent>& Trace() const;
  void ClearTrace();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Text of a violation list, one per line, for failure messages.
std::string Describe(const std::vector<WriteViolation>& v);

}  // namespace pc
