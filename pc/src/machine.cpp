// The PC model: Unicorn runs the program; the hooks below answer its
// interrupts and ports and watch its memory writes.
#include "pc/machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace pc {

namespace {

constexpr std::uint32_t kMemorySize = 0x100000;
constexpr std::uint32_t kVideoBase = 0xB0000;  // B000h and B800h segments
constexpr std::uint32_t kColourBase = 0xB8000;
constexpr std::uint32_t kMonoBase = 0xB0000;
constexpr std::uint16_t kRomSegment = 0xF000;
constexpr std::uint16_t kIretOffset = 0xFF53;  // a lone IRET in the ROM area
constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr int kFirstFileHandle = 5;
constexpr int kHandleCount = 20;
constexpr unsigned kMouseGracePolls = 4;

std::string Hex(unsigned v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

std::uint16_t Le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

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

// A valid 8.3 DOS file name: 1-8 name characters, optionally a dot and 0-3
// extension characters, nothing that names a drive, directory or wildcard.
bool IsDosFileName(const std::string& s) {
  auto ok = [](unsigned char c) {
    if (c >= 0x80) return true;
    if (std::isalnum(c)) return true;
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
  };
  std::size_t dot = s.find('.');
  std::string base = dot == std::string::npos ? s : s.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : s.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  for (unsigned char c : base)
    if (!ok(c)) return false;
  for (unsigned char c : ext)
    if (!ok(c)) return false;
  // Device names open devices, not files.
  static const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "COM1", "COM2", "COM3", "COM4",
                                   "LPT1", "LPT2", "LPT3"};
  for (const char* d : kDevices)
    if (base == d) return false;
  return true;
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
    s += "write of " + std::to_string(w.size) + " byte(s) at " + Hex(w.linear, 5) + "h by " + Hex(w.cs, 4) +
         ":" + Hex(w.ip, 4) + "\n";
  return s;
}

// ---- The implementation ------------------------------------------------------

struct Machine::Impl {
  MachineConfig cfg;
  uc_engine* uc = nullptr;
  std::uint8_t* mem = nullptr;

  // Resolved configuration.
  Retrace retrace = Retrace::Cycling;
  std::uint8_t ega_mode = 0;
  std::uint16_t equipment = 0;
  std::uint32_t video_base = kColourBase;

  // Program.
  bool loaded = false;
  std::uint16_t psp = 0x1000;
  std::uint32_t seg_base = 0x10000;
  std::uint32_t image_size = 0;
  std::uint32_t image_end = 0x100;  // offset of the first byte after the image

  // Run state.
  RunResult last;
  End stop = End::Running;  // set by a hook to end the current emulation
  std::string stop_message;
  std::uint8_t exit_code = 0;
  bool ended = false;  // the program can run no more
  std::uint64_t instructions = 0;
  std::uint64_t last_pc = 0;

  // Keyboard.
  std::deque<Key> queue;
  std::optional<std::uint8_t> pending_scan;  // second byte of an extended key
  bool break_pending = false;
  std::size_t stdin_pos = 0;
  unsigned mouse_grace = 0;

  // Video BIOS.
  std::uint8_t cur_row = 0, cur_col = 0;
  std::uint16_t cur_shape = 0x0607;
  std::optional<std::uint8_t> border;
  unsigned border_calls = 0;
  unsigned beeps = 0;

  // Ports.
  std::vector<PortWrite> port_writes;
  std::uint64_t status_reads = 0;

  // Mouse.
  std::uint16_t buttons_down = 0;
  std::uint16_t press_count[3] = {0, 0, 0};
  std::uint16_t press_x[3] = {0, 0, 0}, press_y[3] = {0, 0, 0};
  int mouse_x = 320, mouse_y = 100;
  std::int16_t mickeys_x = 0, mickeys_y = 0;

  // Outputs and files.
  std::string stdout_bytes, stderr_bytes, printer_bytes;
  unsigned printer_calls = 0;
  std::vector<CreatedFile> files;
  struct OpenFile {
    int fd = -1;
    std::size_t file_index = 0;
  };
  OpenFile handles[kHandleCount];
  std::optional<std::uint64_t> disk_free;

  // Guard, stack and trace.
  bool guard_on = false;
  std::vector<std::uint8_t> writable_bits;  // one bit per segment offset
  std::vector<WriteViolation> violations;
  std::uint32_t lowest_stack = 0x10000;
  std::uint32_t lowest_sp = 0x10000;
  bool trace_on = false;
  std::vector<TraceEvent> trace;

  // ---- Registers ----
  std::uint32_t Reg(int id) const {
    std::uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
  }
  std::uint16_t Reg16(int id) const { return static_cast<std::uint16_t>(Reg(id)); }
  void SetReg16(int id, std::uint16_t v) { uc_reg_write(uc, id, &v); }
  void SetReg8(int id, std::uint8_t v) { uc_reg_write(uc, id, &v); }
  void SetCarry(bool on) {
    std::uint32_t f = Reg(UC_X86_REG_EFLAGS);
    f = on ? (f | 1u) : (f & ~1u);
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &f);
  }
  std::string Where() const {
    std::uint16_t cs = Reg16(UC_X86_REG_CS);
    std::uint16_t ip = Reg16(UC_X86_REG_IP);
    return Hex(cs, 4) + ":" + Hex(ip, 4);
  }
  // CS:IP of the `int` just taken (IP is past its two bytes).
  std::string WhereInt() const {
    std::uint16_t cs = Reg16(UC_X86_REG_CS);
    std::uint16_t ip = static_cast<std::uint16_t>(Reg16(UC_X86_REG_IP) - 2);
    return Hex(cs, 4) + ":" + Hex(ip, 4);
  }

  void Stop(End e, std::string message) {
    if (stop == End::Running) {
      stop = e;
      stop_message = std::move(message);
    }
    uc_emu_stop(uc);
  }

  // Puts IP back onto the `int 21h` so the next run executes it again.
  void WaitForInput(const char* what) {
    std::uint16_t cs = Reg16(UC_X86_REG_CS);
    std::uint16_t ip = static_cast<std::uint16_t>(Reg16(UC_X86_REG_IP) - 2);
    std::uint32_t at = (static_cast<std::uint32_t>(cs) << 4) + ip;
    if (at + 1 >= kMemorySize || mem[at] != 0xCD || mem[at + 1] != 0x21) {
      Stop(End::Fault, std::string("cannot rewind to the INT 21h of ") + what + " at " + Hex(cs, 4) + ":" +
                           Hex(ip, 4));
      return;
    }
    SetReg16(UC_X86_REG_IP, ip);
    if (instructions) --instructions;  // the int counts once, when it completes
    Stop(End::WaitingForInput, std::string("waiting for input (") + what + ") at " + Hex(cs, 4) + ":" + Hex(ip, 4));
  }

  // ---- Video memory and the console ----
  std::uint8_t* Page() { return mem + video_base; }
  void PutCell(int row, int col, std::uint8_t ch, const std::uint8_t* attr) {
    std::uint8_t* cell = Page() + (row * kCols + col) * 2;
    cell[0] = ch;
    if (attr) cell[1] = *attr;
  }
  void ScrollUp(int top, int left, int bottom, int right, int lines, std::uint8_t attr) {
    if (bottom >= kRows) bottom = kRows - 1;
    if (right >= kCols) right = kCols - 1;
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) lines = height;
    std::uint8_t* page = Page();
    for (int r = top; r <= bottom - lines; ++r)
      std::memmove(page + (r * kCols + left) * 2, page + ((r + lines) * kCols + left) * 2, (right - left + 1) * 2);
    for (int r = bottom - lines + 1; r <= bottom; ++r)
      for (int c = left; c <= right; ++c) {
        page[(r * kCols + c) * 2] = ' ';
        page[(r * kCols + c) * 2 + 1] = attr;
      }
  }
  void NewLine() {
    if (cur_row >= kRows - 1) {
      // As the BIOS teletype output does, the new bottom row takes the
      // attribute of the cell the cursor stands on.
      int col = cur_col < kCols ? cur_col : kCols - 1;
      ScrollUp(0, 0, kRows - 1, kCols - 1, 1, Page()[((kRows - 1) * kCols + col) * 2 + 1]);
      cur_row = kRows - 1;
    } else {
      ++cur_row;
    }
  }
  void ConsoleGlyph(std::uint8_t c) {
    if (cur_col >= kCols) {
      cur_col = 0;
      NewLine();
    }
    if (cur_row < kRows) PutCell(cur_row, cur_col, c, nullptr);
    if (++cur_col >= kCols) {
      cur_col = 0;
      NewLine();
    }
  }
  void ConsoleByte(std::uint8_t c) {
    switch (c) {
      case 0x07: ++beeps; break;
      case 0x0D: cur_col = 0; break;
      case 0x0A: NewLine(); break;
      case 0x08:
        if (cur_col > 0) --cur_col;
        break;
      case 0x09:
        do ConsoleGlyph(' ');
        while (cur_col % 8 != 0);
        break;
      default: ConsoleGlyph(c); break;
    }
  }
  void ConsoleText(const char* s) {
    for (; *s; ++s) ConsoleByte(static_cast<std::uint8_t>(*s));
  }
  void StdoutByte(std::uint8_t c) {
    stdout_bytes += static_cast<char>(c);
    if (!cfg.stdout_redirected) ConsoleByte(c);
  }

  // ---- Keyboard and Ctrl-C ----
  // Whether DOS's break test fires now: a break event pending or at the
  // head of the queue, or Ctrl-C (03h) waiting as the next character.
  bool BreakWaiting() const {
    if (break_pending) return true;
    if (pending_scan) return false;
    if (queue.empty()) return false;
    const Key& k = queue.front();
    return k.kind == Key::Kind::Break || (k.kind == Key::Kind::Char && k.code == 0x03);
  }
  // Ends the program the way DOS's own break handling does.
  bool CheckBreak() {
    if (!BreakWaiting()) return false;
    if (break_pending) {
      break_pending = false;
    } else {
      queue.pop_front();
    }
    ConsoleText("^C\r\n");
    ended = true;
    Stop(End::CtrlBreak, "ended by Ctrl-C / Ctrl-Break at " + WhereInt());
    return true;
  }
  bool InputReady() {
    if (cfg.stdin_bytes) return stdin_pos < cfg.stdin_bytes->size();
    if (pending_scan) return true;
    for (const Key& k : queue)
      if (k.kind != Key::Kind::Break) return true;
    return false;
  }
  // The next input byte, if any; break events on the way stay pending.
  std::optional<std::uint8_t> TakeByte() {
    if (cfg.stdin_bytes) {
      if (stdin_pos >= cfg.stdin_bytes->size()) return std::nullopt;
      return static_cast<std::uint8_t>((*cfg.stdin_bytes)[stdin_pos++]);
    }
    if (pending_scan) {
      std::uint8_t s = *pending_scan;
      pending_scan.reset();
      return s;
    }
    while (!queue.empty() && queue.front().kind == Key::Kind::Break) {
      break_pending = true;
      queue.pop_front();
    }
    if (queue.empty()) return std::nullopt;
    Key k = queue.front();
    queue.pop_front();
    if (k.kind == Key::Kind::Extended) {
      pending_scan = k.code;
      return 0x00;
    }
    return k.code;
  }

  // ---- Services ----
  void Int21() {
    std::uint16_t ax = Reg16(UC_X86_REG_AX);
    std::uint8_t ah = ax >> 8, al = ax & 0xFF;
    switch (ah) {
      case 0x02: {
        if (CheckBreak()) return;
        std::uint8_t c = static_cast<std::uint8_t>(Reg16(UC_X86_REG_DX));
        StdoutByte(c);
        SetReg8(UC_X86_REG_AL, c);
        return;
      }
      case 0x07:
      case 0x08: {
        if (ah == 0x08 && CheckBreak()) return;
        auto b = TakeByte();
        if (!b) {
          WaitForInput(ah == 0x07 ? "INT 21h function 07h" : "INT 21h function 08h");
          return;
        }
        SetReg8(UC_X86_REG_AL, *b);
        return;
      }
      case 0x0B: {
        if (CheckBreak()) return;
        if (InputReady()) {
          SetReg8(UC_X86_REG_AL, 0xFF);
        } else if (mouse_grace > 0) {
          --mouse_grace;
          SetReg8(UC_X86_REG_AL, 0x00);
        } else {
          WaitForInput("INT 21h function 0Bh");
        }
        return;
      }
      case 0x3C: Create(); return;
      case 0x3E: Close(); return;
      case 0x40: Write(); return;
      case 0x4C:
        exit_code = al;
        ended = true;
        Stop(End::Exited, "exited with code " + std::to_string(al) + " at " + WhereInt());
        return;
      default:
        Stop(End::Unsupported, "unsupported service INT 21h AH=" + Hex(ah, 2) + "h AL=" + Hex(al, 2) + "h at " +
                                   WhereInt());
        return;
    }
  }

  std::uint32_t Linear(int seg_reg, std::uint16_t off) const {
    return (static_cast<std::uint32_t>(Reg16(seg_reg)) << 4) + off;
  }

  void Fail(std::uint16_t error) {
    SetReg16(UC_X86_REG_AX, error);
    SetCarry(true);
  }
  void Succeed(std::uint16_t ax) {
    SetReg16(UC_X86_REG_AX, ax);
    SetCarry(false);
  }

  void Create() {
    std::uint32_t at = Linear(UC_X86_REG_DS, Reg16(UC_X86_REG_DX));
    std::string name;
    for (std::uint32_t i = 0; i < 128 && at + i < kMemorySize && mem[at + i]; ++i)
      name += static_cast<char>(mem[at + i]);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (cfg.file_dir.empty() || !IsDosFileName(name)) return Fail(0x0003);  // path not found
    int slot = -1;
    for (int h = kFirstFileHandle; h < kHandleCount; ++h)
      if (handles[h].fd < 0) {
        slot = h;
        break;
      }
    if (slot < 0) return Fail(0x0004);  // too many open files
    std::filesystem::path host = cfg.file_dir / name;
    struct stat st;
    if (::lstat(host.c_str(), &st) == 0) {
      // Only plain files may be emptied; one without the owner's write
      // permission is read-only (checked on the mode, since root passes
      // every access test).
      if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IWUSR)) return Fail(0x0005);
    }
    int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(errno == ENOENT || errno == ENOTDIR ? 0x0003 : 0x0005);
    std::size_t index = files.size();
    for (std::size_t i = 0; i < files.size(); ++i)
      if (files[i].dos_name == name && !files[i].open) index = i;
    if (index == files.size()) files.push_back({});
    files[index] = CreatedFile{name, host, {}, true};
    handles[slot] = {fd, index};
    Succeed(static_cast<std::uint16_t>(slot));
  }

  void Close() {
    std::uint16_t h = Reg16(UC_X86_REG_BX);
    if (h < kFirstFileHandle) return Succeed(Reg16(UC_X86_REG_AX));
    if (h >= kHandleCount || handles[h].fd < 0) return Fail(0x0006);  // invalid handle
    ::close(handles[h].fd);
    files[handles[h].file_index].open = false;
    handles[h] = {};
    if (cfg.close_error) return Fail(*cfg.close_error);
    SetCarry(false);
  }

  void Write() {
    std::uint16_t h = Reg16(UC_X86_REG_BX);
    std::uint16_t count = Reg16(UC_X86_REG_CX);
    std::uint32_t at = Linear(UC_X86_REG_DS, Reg16(UC_X86_REG_DX));
    if (at + count > kMemorySize) count = static_cast<std::uint16_t>(kMemorySize - at);
    const std::uint8_t* p = mem + at;
    switch (h) {
      case 1:
        for (std::uint16_t i = 0; i < count; ++i) StdoutByte(p[i]);
        return Succeed(count);
      case 2:
        for (std::uint16_t i = 0; i < count; ++i) {
          stderr_bytes += static_cast<char>(p[i]);
          ConsoleByte(p[i]);
        }
        return Succeed(count);
      case 4: {
        ++printer_calls;
        if (cfg.printer.fail_from_write && printer_calls >= cfg.printer.fail_from_write)
          return Fail(cfg.printer.error);
        std::uint16_t take = count;
        if (cfg.printer.max_bytes_per_write) take = std::min(take, *cfg.printer.max_bytes_per_write);
        printer_bytes.append(reinterpret_cast<const char*>(p), take);
        return Succeed(take);
      }
      case 0:
      case 3:
        return Stop(End::Unsupported, "unsupported service INT 21h AH=40h on handle " + std::to_string(h) + " at " +
                                          WhereInt());
      default: break;
    }
    if (h >= kHandleCount || handles[h].fd < 0) return Fail(0x0006);
    std::uint16_t take = count;
    if (disk_free) {
      take = static_cast<std::uint16_t>(std::min<std::uint64_t>(take, *disk_free));
      *disk_free -= take;
    }
    std::size_t done = 0;
    while (done < take) {
      ssize_t n = ::write(handles[h].fd, p + done, take - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    auto& f = files[handles[h].file_index];
    f.bytes.insert(f.bytes.end(), p, p + done);
    Succeed(static_cast<std::uint16_t>(done));
  }

  void Int10() {
    std::uint16_t ax = Reg16(UC_X86_REG_AX), bx = Reg16(UC_X86_REG_BX), cx = Reg16(UC_X86_REG_CX),
                  dx = Reg16(UC_X86_REG_DX);
    std::uint8_t ah = ax >> 8, al = ax & 0xFF, bh = bx >> 8, bl = bx & 0xFF;
    auto unsupported = [&] {
      Stop(End::Unsupported, "unsupported service INT 10h AH=" + Hex(ah, 2) + "h AL=" + Hex(al, 2) + "h BX=" +
                                 Hex(bx, 4) + "h at " + WhereInt());
    };
    switch (ah) {
      case 0x01: cur_shape = cx; return;
      case 0x02:
        if (bh != 0) return unsupported();
        cur_row = dx >> 8;
        cur_col = dx & 0xFF;
        return;
      case 0x03:
        if (bh != 0) return unsupported();
        SetReg16(UC_X86_REG_CX, cur_shape);
        SetReg16(UC_X86_REG_DX, static_cast<std::uint16_t>(cur_row << 8 | cur_col));
        return;
      case 0x06:
        ScrollUp(cx >> 8, cx & 0xFF, dx >> 8, dx & 0xFF, al, bh);
        return;
      case 0x09:
      case 0x0A: {
        if (bh != 0) return unsupported();
        int pos = cur_row * kCols + cur_col;
        for (std::uint16_t i = 0; i < cx && pos < kRows * kCols; ++i, ++pos)
          PutCell(pos / kCols, pos % kCols, al, ah == 0x09 ? &bl : nullptr);
        return;
      }
      case 0x0B:
        if (bh != 0) return unsupported();
        border = bl;
        ++border_calls;
        return;
      case 0x12:
        if (!cfg.ega_answers) return;  // a BIOS without the function changes nothing
        if (bl != 0x10) return unsupported();
        SetReg16(UC_X86_REG_BX, static_cast<std::uint16_t>(ega_mode << 8 | 0x03));
        SetReg16(UC_X86_REG_CX, 0x0000);
        return;
      default: return unsupported();
    }
  }

  void Int33() {
    if (cfg.mouse == Mouse::NoHandler) {
      Stop(End::Fault, "INT 33h with no handler (vector 0000:0000) at " + WhereInt());
      ended = true;
      return;
    }
    if (cfg.mouse == Mouse::Absent) return;  // the handler returns at once
    std::uint16_t ax = Reg16(UC_X86_REG_AX);
    switch (ax) {
      case 0x0000:
        for (int b = 0; b < 3; ++b) press_count[b] = 0;
        mickeys_x = mickeys_y = 0;
        mouse_x = 320;
        mouse_y = 100;
        SetReg16(UC_X86_REG_AX, 0xFFFF);
        SetReg16(UC_X86_REG_BX, cfg.mouse_buttons);
        return;
      case 0x0005: {
        std::uint16_t b = Reg16(UC_X86_REG_BX);
        SetReg16(UC_X86_REG_AX, buttons_down);
        if (b < 3) {
          SetReg16(UC_X86_REG_BX, press_count[b]);
          SetReg16(UC_X86_REG_CX, press_x[b]);
          SetReg16(UC_X86_REG_DX, press_y[b]);
          press_count[b] = 0;
        } else {
          SetReg16(UC_X86_REG_BX, 0);
        }
        return;
      }
      case 0x000B:
        SetReg16(UC_X86_REG_CX, static_cast<std::uint16_t>(mickeys_x));
        SetReg16(UC_X86_REG_DX, static_cast<std::uint16_t>(mickeys_y));
        mickeys_x = mickeys_y = 0;
        return;
      default:
        Stop(End::Unsupported, "unsupported service INT 33h AX=" + Hex(ax, 4) + "h at " + WhereInt());
        return;
    }
  }

  // ---- Hooks ----
  static void OnCode(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    Impl* m = static_cast<Impl*>(user);
    ++m->instructions;
    m->last_pc = address;
  }

  static void OnInterrupt(uc_engine*, std::uint32_t vector, void* user) {
    Impl* m = static_cast<Impl*>(user);
    std::uint16_t sp = m->Reg16(UC_X86_REG_SP);
    if (sp < m->lowest_sp) m->lowest_sp = sp;
    if (m->trace_on) m->trace.push_back({TraceEvent::Kind::Interrupt, vector, m->Reg16(UC_X86_REG_AX)});
    // A served vector must come from an `int n` instruction just executed.
    bool from_int = false;
    if (vector == 0x10 || vector == 0x11 || vector == 0x20 || vector == 0x21 || vector == 0x33) {
      std::uint32_t at = m->Linear(UC_X86_REG_CS, static_cast<std::uint16_t>(m->Reg16(UC_X86_REG_IP) - 2));
      from_int = at + 1 < kMemorySize && m->mem[at] == 0xCD && m->mem[at + 1] == vector;
    }
    if (!from_int) {
      m->ended = true;
      m->Stop(End::Fault, std::string(VectorName(vector)) + " (vector " + Hex(vector, 2) + "h) at " + m->Where());
      return;
    }
    switch (vector) {
      case 0x10: m->Int10(); return;
      case 0x11: m->SetReg16(UC_X86_REG_AX, m->equipment); return;
      case 0x20:
        m->exit_code = 0;
        m->ended = true;
        m->Stop(End::Exited, "ended by INT 20h at " + m->WhereInt());
        return;
      case 0x21: m->Int21(); return;
      case 0x33: m->Int33(); return;
    }
  }

  static std::uint32_t OnIn(uc_engine*, std::uint32_t port, int size, void* user) {
    Impl* m = static_cast<Impl*>(user);
    if (port != 0x3DA) {
      m->ended = true;
      m->Stop(End::Unsupported, "unsupported port read " + Hex(port, 4) + "h (" + std::to_string(size) +
                                    " byte) near " + m->Where());
      return 0xFF;
    }
    std::uint64_t k = m->status_reads++;
    bool retrace = false;
    switch (m->retrace) {
      case Retrace::Always: retrace = true; break;
      case Retrace::Never: retrace = false; break;
      case Retrace::Cycling: {
        unsigned period = std::max(1u, m->cfg.retrace_period_reads);
        retrace = k % period >= period - std::min(period, m->cfg.retrace_on_reads);
        break;
      }
    }
    // Bit 0 (display not enabled) toggles between reads; bit 3 is retrace.
    std::uint32_t v = retrace ? 0x09 : (k & 1);
    if (m->trace_on) m->trace.push_back({TraceEvent::Kind::PortRead, port, v});
    return v;
  }

  static void OnOut(uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* user) {
    Impl* m = static_cast<Impl*>(user);
    if (m->trace_on) m->trace.push_back({TraceEvent::Kind::PortWrite, port, value});
    if (port != 0x3D8 || size != 1) {
      m->ended = true;
      m->Stop(End::Unsupported, "unsupported port write " + Hex(port, 4) + "h value " + Hex(value, 2) + "h near " +
                                    m->Where());
      return;
    }
    m->port_writes.push_back({static_cast<std::uint16_t>(port), static_cast<std::uint8_t>(value)});
  }

  static void OnWrite(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void* user) {
    Impl* m = static_cast<Impl*>(user);
    std::uint32_t a = static_cast<std::uint32_t>(address);
    if (a - kVideoBase < 0x10000) {
      if (m->trace_on)
        for (int i = 0; i < size; ++i)
          m->trace.push_back({TraceEvent::Kind::VideoWrite, a + i - kVideoBase,
                              static_cast<std::uint32_t>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF)});
      return;
    }
    std::uint32_t off = a - m->seg_base;
    if (off < 0x10000) {
      if (off >= m->image_end && off < m->lowest_stack) m->lowest_stack = off;
      if (!m->guard_on) return;
      bool ok = off + size <= 0x10000;
      for (int i = 0; ok && i < size; ++i) ok = (m->writable_bits[(off + i) >> 3] >> ((off + i) & 7)) & 1;
      if (ok) return;
    } else if (!m->guard_on) {
      return;
    }
    std::uint16_t cs = m->Reg16(UC_X86_REG_CS);
    std::uint16_t ip = static_cast<std::uint16_t>(m->last_pc - (static_cast<std::uint32_t>(cs) << 4));
    m->violations.push_back({cs, ip, a, static_cast<unsigned>(size)});
  }

  static bool OnUnmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user) {
    Impl* m = static_cast<Impl*>(user);
    const char* what = type == UC_MEM_WRITE_UNMAPPED ? "write" : type == UC_MEM_FETCH_UNMAPPED ? "fetch" : "read";
    m->ended = true;
    if (m->stop == End::Running) {
      m->stop = End::Fault;
      m->stop_message = std::string("unmapped ") + what + " of " + std::to_string(size) + " byte(s) at " +
                        Hex(static_cast<unsigned>(address), 6) + "h near " + m->Where();
    }
    return false;
  }

  void SetGuard(const std::optional<std::vector<OffsetRange>>& ranges) {
    guard_on = ranges.has_value();
    writable_bits.assign(0x10000 / 8, 0);
    if (!ranges) return;
    for (const auto& r : *ranges)
      for (std::uint32_t o = r.begin; o < r.end && o < 0x10000; ++o) writable_bits[o >> 3] |= 1 << (o & 7);
  }

  void Check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(e));
  }

  void Init(const MachineConfig& c) {
    cfg = c;
    bool mono = cfg.adapter == Adapter::Monochrome;
    video_base = mono ? kMonoBase : kColourBase;
    retrace = cfg.retrace.value_or(mono ? Retrace::Never : Retrace::Cycling);
    ega_mode = cfg.ega_mode_byte.value_or(mono ? 0x01 : 0x00);
    std::uint8_t vbits = cfg.equipment_video_bits.value_or(mono ? 3 : 2) & 3;
    equipment = static_cast<std::uint16_t>(0x0001 | vbits << 4);
    cur_shape = cfg.cursor_shape.value_or(mono ? 0x0B0C : 0x0607);
    cur_row = cfg.cursor_row;
    cur_col = cfg.cursor_col;
    disk_free = cfg.disk_free;
    psp = cfg.psp_segment;
    seg_base = static_cast<std::uint32_t>(psp) << 4;
    if (psp < 0x0060 || seg_base + 0x10000 > 0xA0000)
      throw std::invalid_argument("psp_segment must leave the segment between 0600h and A0000h");
    trace_on = cfg.trace;
    SetGuard(cfg.writable);

    mem = static_cast<std::uint8_t*>(std::aligned_alloc(4096, kMemorySize));
    if (!mem) throw std::bad_alloc();
    std::memset(mem, 0, kMemorySize);
    Check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), "open");
    Check(uc_mem_map_ptr(uc, 0, kMemorySize, UC_PROT_ALL, mem), "map");
    uc_hook h;
    Check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&OnCode), this, 1, 0), "code hook");
    Check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterrupt), this, 1, 0), "intr hook");
    Check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&OnIn), this, 1, 0, UC_X86_INS_IN), "in hook");
    Check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&OnOut), this, 1, 0, UC_X86_INS_OUT),
          "out hook");
    Check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&OnWrite), this, 1, 0), "write hook");
    Check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&OnUnmapped), this, 1, 0),
          "unmapped hook");

    // Interrupt vectors all lead to an IRET in the ROM area (the model
    // answers the services itself), except 33h when no mouse handler is
    // installed.
    mem[(static_cast<std::uint32_t>(kRomSegment) << 4) + kIretOffset] = 0xCF;
    for (int v = 0; v < 256; ++v) {
      bool none = v == 0x33 && cfg.mouse == Mouse::NoHandler;
      std::uint16_t off = none ? 0 : kIretOffset, seg = none ? 0 : kRomSegment;
      mem[v * 4] = off & 0xFF;
      mem[v * 4 + 1] = off >> 8;
      mem[v * 4 + 2] = seg & 0xFF;
      mem[v * 4 + 3] = seg >> 8;
    }
    // BIOS data area: equipment word, video mode, columns, CRT port.
    mem[0x410] = equipment & 0xFF;
    mem[0x411] = equipment >> 8;
    mem[0x449] = mono ? 7 : 3;
    mem[0x44A] = kCols;
    mem[0x463] = mono ? 0xB4 : 0xD4;
    mem[0x464] = 0x03;
    mem[0x484] = kRows - 1;
    // Both text pages start blank in light grey.
    for (std::uint32_t b : {kMonoBase, kColourBase})
      for (int i = 0; i < kRows * kCols; ++i) {
        mem[b + i * 2] = ' ';
        mem[b + i * 2 + 1] = 0x07;
      }
  }

  void LoadExe(const Bytes& exe) {
    if (loaded) throw LoadError("a program is already loaded");
    if (exe.size() < 0x40) throw LoadError("file of " + std::to_string(exe.size()) + " bytes is too short for an MZ header");
    if (exe[0] != 'M' || exe[1] != 'Z') throw LoadError("no MZ signature");
    std::uint16_t last = Le16(exe, 2), pages = Le16(exe, 4), relocs = Le16(exe, 6), header = Le16(exe, 8);
    std::uint16_t ss = Le16(exe, 0x0E), sp = Le16(exe, 0x10), ip = Le16(exe, 0x14), cs = Le16(exe, 0x16);
    if (header != 4) throw LoadError("header of " + std::to_string(header) + " paragraphs, not 4");
    if (relocs != 0) throw LoadError(std::to_string(relocs) + " relocation entries, not 0");
    if (cs != 0xFFF0 || ip != 0x0100)
      throw LoadError("entry " + Hex(cs, 4) + ":" + Hex(ip, 4) + ", not FFF0:0100");
    if (ss != 0xFFF0 || sp != 0xFFFE) throw LoadError("stack " + Hex(ss, 4) + ":" + Hex(sp, 4) + ", not FFF0:FFFE");
    if (last >= 512) throw LoadError("bytes in last page " + std::to_string(last) + " out of range");
    std::size_t length = static_cast<std::size_t>(pages) * 512 - (last ? 512 - last : 0);
    if (pages == 0 || length != exe.size())
      throw LoadError("length fields give " + std::to_string(length) + " bytes, file has " +
                      std::to_string(exe.size()));
    std::size_t image = exe.size() - 0x40;
    if (image == 0) throw LoadError("empty image");
    if (image + 0x100 > 0xFFFE) throw LoadError("image of " + std::to_string(image) + " bytes does not fit the segment");

    std::string tail = cfg.raw_tail ? *cfg.raw_tail : TailFromArgs(cfg.args);
    if (tail.size() > 126) throw LoadError("command tail of " + std::to_string(tail.size()) + " bytes is longer than 126");

    std::uint8_t* seg = mem + seg_base;
    std::memcpy(seg + 0x100, exe.data() + 0x40, image);
    image_size = static_cast<std::uint32_t>(image);
    image_end = 0x100 + image_size;
    // Program segment prefix: INT 20h, top of memory, the two default FCBs
    // (blank names), the command tail.
    seg[0] = 0xCD;
    seg[1] = 0x20;
    std::uint16_t top = static_cast<std::uint16_t>(psp + 0x1000);
    seg[2] = top & 0xFF;
    seg[3] = top >> 8;
    std::memset(seg + 0x5D, ' ', 11);
    std::memset(seg + 0x6D, ' ', 11);
    seg[0x80] = static_cast<std::uint8_t>(tail.size());
    std::memcpy(seg + 0x81, tail.data(), tail.size());
    seg[0x81 + tail.size()] = 0x0D;

    for (int id : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI,
                   UC_X86_REG_EBP}) {
      std::uint32_t z = 0;
      uc_reg_write(uc, id, &z);
    }
    for (int id : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) SetReg16(id, psp);
    SetReg16(UC_X86_REG_FS, 0);
    SetReg16(UC_X86_REG_GS, 0);
    std::uint32_t esp = 0xFFFE, eip = 0x100, flags = 0x0202;
    uc_reg_write(uc, UC_X86_REG_ESP, &esp);
    uc_reg_write(uc, UC_X86_REG_EIP, &eip);
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
    loaded = true;
  }

  RunResult Run(std::uint64_t budget) {
    if (!loaded) {
      last = {End::Fault, 0, "no program loaded"};
      return last;
    }
    if (ended) return last;
    if (budget == 0) {
      last = {End::Budget, 0, "instruction budget of 0"};
      return last;
    }
    stop = End::Running;
    stop_message.clear();
    std::uint64_t start_count = instructions;
    std::uint32_t begin = Linear(UC_X86_REG_CS, Reg16(UC_X86_REG_IP));
    uc_err e = uc_emu_start(uc, begin, 0xFFFFFFFF, 0, budget);
    RunResult r;
    if (stop != End::Running) {
      r.end = stop;
      r.message = stop_message;
    } else if (e == UC_ERR_INSN_INVALID) {
      ended = true;
      r.end = End::Fault;
      r.message = "invalid opcode at " + Where();
    } else if (e != UC_ERR_OK) {
      ended = true;
      r.end = End::Fault;
      r.message = std::string("CPU stopped: ") + uc_strerror(e) + " near " + Where();
    } else if (instructions - start_count >= budget) {
      r.end = End::Budget;
      r.message = "instruction budget of " + std::to_string(budget) + " used up at " + Where();
    } else {
      ended = true;
      r.end = End::Fault;
      r.message = "CPU halted at " + Where();
    }
    if (r.end == End::Exited) r.exit_code = exit_code;
    if (r.end == End::Exited || r.end == End::CtrlBreak || r.end == End::Fault || r.end == End::Unsupported)
      ended = true;
    last = r;
    return r;
  }

  ~Impl() {
    for (auto& h : handles)
      if (h.fd >= 0) ::close(h.fd);
    if (uc) uc_close(uc);
    std::free(mem);
  }
};

// ---- Machine ---------------------------------------------------------------------

Machine::Machine(const MachineConfig& config) : impl_(std::make_unique<Impl>()) { impl_->Init(config); }
Machine::~Machine() = default;

const MachineConfig& Machine::config() const { return impl_->cfg; }

void Machine::Load(const Bytes& exe) { impl_->LoadExe(exe); }

void Machine::Load(const std::filesystem::path& exe_file) {
  std::ifstream in(exe_file, std::ios::binary);
  if (!in) throw LoadError("cannot read " + exe_file.string());
  Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  impl_->LoadExe(b);
}

RunResult Machine::Run(std::uint64_t budget) { return impl_->Run(budget); }
const RunResult& Machine::LastResult() const { return impl_->last; }
End Machine::Ended() const { return impl_->ended ? impl_->last.end : End::Running; }
std::optional<std::uint8_t> Machine::ExitCode() const {
  if (impl_->ended && impl_->last.end == End::Exited) return impl_->exit_code;
  return std::nullopt;
}

void Machine::PushKey(Key k) { impl_->queue.push_back(k); }
void Machine::PushKeys(std::initializer_list<Key> ks) {
  for (Key k : ks) impl_->queue.push_back(k);
}
void Machine::Type(std::string_view chars) {
  for (char c : chars) impl_->queue.push_back(keys::Char(static_cast<std::uint8_t>(c)));
}
std::size_t Machine::KeysQueued() const { return impl_->queue.size() + (impl_->pending_scan ? 1 : 0); }

void Machine::MousePress(int button) {
  if (button < 0 || button > 2) throw std::out_of_range("mouse button " + std::to_string(button));
  Impl& m = *impl_;
  m.buttons_down |= static_cast<std::uint16_t>(1u << button);
  ++m.press_count[button];
  m.press_x[button] = static_cast<std::uint16_t>(m.mouse_x);
  m.press_y[button] = static_cast<std::uint16_t>(m.mouse_y);
  m.mouse_grace = kMouseGracePolls;
}
void Machine::MouseRelease(int button) {
  if (button < 0 || button > 2) throw std::out_of_range("mouse button " + std::to_string(button));
  impl_->buttons_down &= static_cast<std::uint16_t>(~(1u << button));
  impl_->mouse_grace = kMouseGracePolls;
}
void Machine::MouseClick(int button) {
  MousePress(button);
  MouseRelease(button);
}
void Machine::MouseMove(int dx, int dy) {
  Impl& m = *impl_;
  m.mickeys_x = static_cast<std::int16_t>(m.mickeys_x + dx);
  m.mickeys_y = static_cast<std::int16_t>(m.mickeys_y + dy);
  m.mouse_x = std::clamp(m.mouse_x + dx, 0, 639);
  m.mouse_y = std::clamp(m.mouse_y + dy, 0, 199);
  m.mouse_grace = kMouseGracePolls;
}

std::uint8_t Machine::CharAt(int row, int col) const { return ScreenCells()[(row * kCols + col) * 2]; }
std::uint8_t Machine::AttrAt(int row, int col) const { return ScreenCells()[(row * kCols + col) * 2 + 1]; }
const std::uint8_t* Machine::ScreenCells() const { return impl_->mem + impl_->video_base; }
const std::uint8_t* Machine::VideoMemory(Adapter which) const {
  return impl_->mem + (which == Adapter::Monochrome ? kMonoBase : kColourBase);
}
std::uint16_t Machine::VideoSegment() const { return static_cast<std::uint16_t>(impl_->video_base >> 4); }

std::uint8_t Machine::CursorRow() const { return impl_->cur_row; }
std::uint8_t Machine::CursorCol() const { return impl_->cur_col; }
std::uint16_t Machine::CursorShape() const { return impl_->cur_shape; }
bool Machine::CursorHidden() const { return (impl_->cur_shape >> 8) & 0x20; }
std::optional<std::uint8_t> Machine::BorderColour() const { return impl_->border; }
unsigned Machine::BorderCalls() const { return impl_->border_calls; }
unsigned Machine::Beeps() const { return impl_->beeps; }

const std::vector<PortWrite>& Machine::PortWrites() const { return impl_->port_writes; }
std::uint64_t Machine::StatusReads() const { return impl_->status_reads; }

const std::string& Machine::StdoutBytes() const { return impl_->stdout_bytes; }
const std::string& Machine::StderrBytes() const { return impl_->stderr_bytes; }
const std::string& Machine::PrinterBytes() const { return impl_->printer_bytes; }
unsigned Machine::PrinterWriteCalls() const { return impl_->printer_calls; }
const std::vector<CreatedFile>& Machine::CreatedFiles() const { return impl_->files; }
Bytes Machine::FileOnHost(std::string_view dos_name) const {
  if (impl_->cfg.file_dir.empty()) return {};
  std::ifstream in(impl_->cfg.file_dir / std::string(dos_name), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::uint8_t* Machine::Memory() const { return impl_->mem; }
std::uint8_t Machine::ProgramByte(std::uint16_t offset) const { return impl_->mem[impl_->seg_base + offset]; }
Bytes Machine::ProgramBytes(std::uint16_t offset, std::size_t count) const {
  const std::uint8_t* p = impl_->mem + impl_->seg_base + offset;
  count = std::min<std::size_t>(count, 0x10000 - offset);
  return Bytes(p, p + count);
}
std::uint16_t Machine::ProgramWord(std::uint16_t offset) const {
  return static_cast<std::uint16_t>(ProgramByte(offset) | ProgramByte(static_cast<std::uint16_t>(offset + 1)) << 8);
}
std::uint16_t Machine::PspSegment() const { return impl_->psp; }
std::uint32_t Machine::ImageSize() const { return impl_->image_size; }

Registers Machine::ReadRegisters() const {
  const Impl& m = *impl_;
  Registers r{};
  r.eax = m.Reg(UC_X86_REG_EAX);
  r.ebx = m.Reg(UC_X86_REG_EBX);
  r.ecx = m.Reg(UC_X86_REG_ECX);
  r.edx = m.Reg(UC_X86_REG_EDX);
  r.esi = m.Reg(UC_X86_REG_ESI);
  r.edi = m.Reg(UC_X86_REG_EDI);
  r.ebp = m.Reg(UC_X86_REG_EBP);
  r.esp = m.Reg(UC_X86_REG_ESP);
  r.eip = m.Reg(UC_X86_REG_EIP);
  r.eflags = m.Reg(UC_X86_REG_EFLAGS);
  r.cs = m.Reg16(UC_X86_REG_CS);
  r.ds = m.Reg16(UC_X86_REG_DS);
  r.es = m.Reg16(UC_X86_REG_ES);
  r.ss = m.Reg16(UC_X86_REG_SS);
  r.fs = m.Reg16(UC_X86_REG_FS);
  r.gs = m.Reg16(UC_X86_REG_GS);
  return r;
}

std::uint64_t Machine::Instructions() const { return impl_->instructions; }
std::optional<std::uint16_t> Machine::LowestStackWrite() const {
  if (impl_->lowest_stack >= 0x10000) return std::nullopt;
  return static_cast<std::uint16_t>(impl_->lowest_stack);
}
std::optional<std::uint16_t> Machine::LowestSpAtCall() const {
  if (impl_->lowest_sp >= 0x10000) return std::nullopt;
  return static_cast<std::uint16_t>(impl_->lowest_sp);
}

const std::vector<WriteViolation>& Machine::Violations() const { return impl_->violations; }
void Machine::SetWritable(std::optional<std::vector<OffsetRange>> ranges) { impl_->SetGuard(ranges); }

void Machine::EnableTrace(bool on) { impl_->trace_on = on; }
const std::vector<TraceEvent>& Machine::Trace() const { return impl_->trace; }
void Machine::ClearTrace() { impl_->trace.clear(); }

}  // namespace pc
