#include "cpu.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "memory.h"
#include "intercepted_instructions.h"
#include "text.h"

namespace pc {

namespace {

std::string SegmentEnd(std::uint16_t cs, std::uint32_t offset) {
  return "general protection (vector 0Dh) at " + Hex(cs, 4) + ":" + Hex(offset, 4) +
         ": an instruction past the end of its code segment";
}

int UcReg(Reg r) {
  switch (r) {
    case Reg::AX: return UC_X86_REG_AX;
    case Reg::BX: return UC_X86_REG_BX;
    case Reg::CX: return UC_X86_REG_CX;
    case Reg::DX: return UC_X86_REG_DX;
    case Reg::SI: return UC_X86_REG_SI;
    case Reg::DI: return UC_X86_REG_DI;
    case Reg::BP: return UC_X86_REG_BP;
    case Reg::SP: return UC_X86_REG_SP;
    case Reg::IP: return UC_X86_REG_IP;
    case Reg::CS: return UC_X86_REG_CS;
    case Reg::DS: return UC_X86_REG_DS;
    case Reg::ES: return UC_X86_REG_ES;
    case Reg::SS: return UC_X86_REG_SS;
    case Reg::FS: return UC_X86_REG_FS;
    case Reg::GS: return UC_X86_REG_GS;
  }
  return UC_X86_REG_INVALID;
}

void Check(uc_err e, const char* what) {
  if (e != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(e));
}

// Resident bytes of this process, from /proc/self/statm (0 if unreadable).
long ResidentBytes() {
  static const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  static const long page = ::sysconf(_SC_PAGESIZE);
  char buf[128];
  if (fd < 0) return 0;
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  buf[n] = '\0';
  long size = 0, resident = 0;
  if (std::sscanf(buf, "%ld %ld", &size, &resident) != 2) return 0;
  return resident * page;
}

// Unicorn reserves its buffer of translated code when memory is first
// mapped, and if the address space will not hold it, prints a line and
// ends the whole process. So the CPU first reserves as much itself, and
// gives it back at once: if that fails, the emulator cannot start, and the
// caller is told why.
constexpr std::size_t kTranslatorReserve = std::size_t{1088} << 20;

void CheckTranslatorSpace() {
  void* p = ::mmap(nullptr, kTranslatorReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED)
    throw std::runtime_error(std::string("the CPU emulator needs 1 GB of address space for translated code: ") +
                             std::strerror(errno));
  ::munmap(p, kTranslatorReserve);
}

// ---- The fault net ----
// While this thread emulates, a fatal signal the emulator raises itself
// (abort() from its translator, or a fault of its own code) jumps back to
// the run. Anything else (the same signals sent by another process, or
// raised on another thread, or outside an emulation) goes to whatever
// handled it before. The net is spread once for a whole run, however
// often the emulation starts afresh within it.

constexpr int kNetSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE};
constexpr int kNetCount = sizeof kNetSignals / sizeof kNetSignals[0];

class Net;
thread_local Net* t_net = nullptr;

bool RaisedByThisProcess(int sig, const siginfo_t* info) {
  if (sig == SIGABRT) return (info->si_code == SI_TKILL || info->si_code == SI_USER) && info->si_pid == ::getpid();
  return info->si_code > 0;  // a fault the kernel reports, not a kill()
}

class Net {
 public:
  Net() : outer_(t_net) {
    struct sigaction catcher;
    std::memset(&catcher, 0, sizeof catcher);
    catcher.sa_sigaction = Handler;
    catcher.sa_flags = SA_SIGINFO;
    sigemptyset(&catcher.sa_mask);
    for (int i = 0; i < kNetCount; ++i) ::sigaction(kNetSignals[i], &catcher, &previous_[i]);
    t_net = this;
  }
  ~Net() {
    for (int i = 0; i < kNetCount; ++i) ::sigaction(kNetSignals[i], &previous_[i], nullptr);
    t_net = outer_;
  }
  Net(const Net&) = delete;
  Net& operator=(const Net&) = delete;

  // uc_emu_start under the net; the signal caught, or 0.
  int Emulate(uc_engine* uc, std::uint32_t begin, uc_err& error) {
    error = UC_ERR_OK;
    caught_ = 0;
    // The mask is not saved (a system call each time): a jump back
    // unblocks the one signal the handler was entered with.
    if (sigsetjmp(jump_, 0) == 0) {
      armed_ = 1;
      error = uc_emu_start(uc, begin, 0xFFFFFFFF, 0, 0);
      armed_ = 0;
      return 0;
    }
    sigset_t caught;
    sigemptyset(&caught);
    sigaddset(&caught, caught_);
    ::pthread_sigmask(SIG_UNBLOCK, &caught, nullptr);
    return caught_;
  }

 private:
  static void Handler(int sig, siginfo_t* info, void* context) {
    Net* net = t_net;
    if (net && net->armed_ && RaisedByThisProcess(sig, info)) {
      net->armed_ = 0;
      net->caught_ = sig;
      siglongjmp(net->jump_, 1);
    }
    // Not the emulator's: as if the net were not there (nor any net
    // spread inside it).
    while (net && net->outer_) net = net->outer_;
    int i = 0;
    while (i < kNetCount && kNetSignals[i] != sig) ++i;
    const struct sigaction* before = net && i < kNetCount ? &net->previous_[i] : nullptr;
    if (before && (before->sa_flags & SA_SIGINFO) && before->sa_sigaction) {
      before->sa_sigaction(sig, info, context);
    } else if (before && before->sa_handler != SIG_DFL && before->sa_handler != SIG_IGN) {
      before->sa_handler(sig);
    } else if (!before || before->sa_handler == SIG_DFL) {
      ::signal(sig, SIG_DFL);
      ::raise(sig);
    }
  }

  Net* outer_;
  sigjmp_buf jump_;
  struct sigaction previous_[kNetCount];
  volatile sig_atomic_t armed_ = 0;
  volatile sig_atomic_t caught_ = 0;
};

const char* SignalName(int sig) {
  switch (sig) {
    case SIGABRT: return "SIGABRT";
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    default: return "a signal";
  }
}

}  // namespace

Cpu::Cpu(GuestMemory& memory, CpuEvents& events, std::size_t growth_limit)
    : memory_(memory), events_(events), growth_limit_(static_cast<long>(growth_limit)) {
  Open();
}

Cpu::~Cpu() {
  // An engine that crashed inside itself may hold broken state: it is left
  // alone rather than taken apart. After an abort it is whole enough.
  if (uc_ && (!poisoned_ || closable_)) uc_close(uc_);
}

void Cpu::Open() {
  uc_engine* uc = nullptr;
  Check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc), "open");
  try {
    CheckTranslatorSpace();
    Check(uc_mem_map_ptr(uc, 0, GuestMemory::kSize, UC_PROT_ALL, memory_.data()), "map");
    uc_hook h;
    Check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&OnCode), this, 1, 0), "code hook");
    Check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&OnBlock), this, 1, 0), "block hook");
    Check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&OnInterruptHook), this, 1, 0), "intr hook");
    Check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&OnIn), this, 1, 0, UC_X86_INS_IN), "in hook");
    Check(uc_hook_add(uc, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&OnOut), this, 1, 0, UC_X86_INS_OUT),
          "out hook");
    Check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&OnWrite), this, 1, 0), "write hook");
    Check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&OnUnmapped), this, 1, 0),
          "unmapped hook");
    Check(uc_hook_add(uc, &h, UC_HOOK_EDGE_GENERATED, reinterpret_cast<void*>(&OnTranslated), this, 1, 0),
          "translation hook");
  } catch (...) {
    uc_close(uc);
    throw;
  }
  uc_ = uc;
  translated_.Clear();
  engine_base_rss_ = ResidentBytes();
}

// The whole CPU state (registers, hidden segment state, flags, control and
// FPU registers) into a fresh engine; the old one and its translations go
// first, so that the process never holds two buffers of translated code,
// and the new engine's growth counts from what is left without the old.
// An engine whose translator aborted is whole enough for that.
void Cpu::Renew(bool step) {
  uc_context* context = nullptr;
  Check(uc_context_alloc(uc_, &context), "context");
  if (uc_err e = uc_context_save(uc_, context); e != UC_ERR_OK) {
    uc_context_free(context);
    Check(e, "context save");
  }
  // The saved state holds the flags as the emulator keeps them while it
  // runs, apart from EFLAGS; an engine left by an abort in its translator
  // never put them back together. They are read whole and written again.
  const std::uint32_t flags = Reg32(UC_X86_REG_EFLAGS);
  uc_close(uc_);
  uc_ = nullptr;
  try {
    Open();
    Check(uc_context_restore(uc_, context), "context restore");
    Check(uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags), "flags");
    if (step) Check(uc_ctl_exits_enable(uc_), "exits");
  } catch (...) {
    uc_context_free(context);
    throw;
  }
  uc_context_free(context);
  stepping_ = step;
  steps_ = 0;
  ++restarts_;
}

std::uint32_t Cpu::Reg32(int id) const {
  std::uint32_t v = 0;
  if (uc_) uc_reg_read(uc_, id, &v);
  return v;
}

std::uint16_t Cpu::Get(Reg r) const { return static_cast<std::uint16_t>(Reg32(UcReg(r))); }

void Cpu::Set(Reg r, std::uint16_t value) {
  if (uc_) uc_reg_write(uc_, UcReg(r), &value);
}

void Cpu::SetAl(std::uint8_t value) {
  if (uc_) uc_reg_write(uc_, UC_X86_REG_AL, &value);
}

void Cpu::SetCarry(bool on) {
  if (!uc_) return;
  std::uint32_t f = Reg32(UC_X86_REG_EFLAGS);
  f = on ? (f | 1u) : (f & ~1u);
  uc_reg_write(uc_, UC_X86_REG_EFLAGS, &f);
}

Registers Cpu::ReadAll() const {
  Registers r{};
  r.eax = Reg32(UC_X86_REG_EAX);
  r.ebx = Reg32(UC_X86_REG_EBX);
  r.ecx = Reg32(UC_X86_REG_ECX);
  r.edx = Reg32(UC_X86_REG_EDX);
  r.esi = Reg32(UC_X86_REG_ESI);
  r.edi = Reg32(UC_X86_REG_EDI);
  r.ebp = Reg32(UC_X86_REG_EBP);
  r.esp = Reg32(UC_X86_REG_ESP);
  r.eip = Reg32(UC_X86_REG_EIP);
  r.eflags = Reg32(UC_X86_REG_EFLAGS);
  r.cs = Get(Reg::CS);
  r.ds = Get(Reg::DS);
  r.es = Get(Reg::ES);
  r.ss = Get(Reg::SS);
  r.fs = Get(Reg::FS);
  r.gs = Get(Reg::GS);
  return r;
}

void Cpu::Reset(std::uint16_t psp) {
  if (!uc_) return;
  for (int id : {UC_X86_REG_EAX, UC_X86_REG_EBX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_ESI, UC_X86_REG_EDI,
                 UC_X86_REG_EBP}) {
    std::uint32_t zero = 0;
    uc_reg_write(uc_, id, &zero);
  }
  for (Reg r : {Reg::CS, Reg::DS, Reg::ES, Reg::SS}) Set(r, psp);
  Set(Reg::FS, 0);
  Set(Reg::GS, 0);
  std::uint32_t esp = 0xFFFE, eip = 0x100, flags = 0x0202;
  uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
  uc_reg_write(uc_, UC_X86_REG_EIP, &eip);
  uc_reg_write(uc_, UC_X86_REG_EFLAGS, &flags);
}

std::string Cpu::Where() const { return SegOff(Get(Reg::CS), Get(Reg::IP)); }

std::string Cpu::WhereInt() const { return SegOff(Get(Reg::CS), static_cast<std::uint16_t>(Get(Reg::IP) - 2)); }

void Cpu::RewindInt() {
  Set(Reg::IP, static_cast<std::uint16_t>(Get(Reg::IP) - 2));
  if (instructions_) --instructions_;
}

void Cpu::HostWrote(std::uint32_t linear, std::uint32_t size) { Invalidate(linear, size); }

void Cpu::Invalidate(std::uint32_t linear, std::uint32_t size) {
  if (!translated_.Take(linear, size)) return;
  uc_ctl_remove_cache(uc_, linear, std::uint64_t{linear} + size);
  retranslate_ = true;
}

void Cpu::Stop(End end, std::string message) {
  if (stop_ == End::Running) {
    stop_ = end;
    stop_message_ = std::move(message);
  }
  uc_emu_stop(uc_);
}

void Cpu::Halt(Limit why, std::uint32_t resume_at) {
  limit_ = why;
  resume_at_ = resume_at;
  uc_emu_stop(uc_);
}

RunResult Cpu::Run(std::uint64_t budget, Clock::time_point deadline) {
  RunResult r;
  if (poisoned_ || !uc_) {
    r.end = End::Fault;
    r.message = "the CPU emulator cannot go on after its own failure";
    return r;
  }
  stop_ = End::Running;
  stop_message_.clear();
  stop_at_ = budget > ~instructions_ ? ~std::uint64_t{0} : instructions_ + budget;
  deadline_ = deadline;
  uc_err error = UC_ERR_OK;
  Net net;
  // Renewals take no instructions, so the time limit is checked after each.
  const auto renew = [&](bool step) {
    try {
      Renew(step);
      if (Clock::now() >= deadline_) limit_ = Limit::Time;
      return true;
    } catch (const std::exception& e) {
      r.end = End::Fault;
      r.message = std::string("the CPU emulator could not be renewed: ") + e.what();
      return false;
    }
  };
  limit_ = Limit::None;
  for (;;) {
    if (limit_ == Limit::Time) break;  // after a renewal
    limit_ = Limit::None;
    // After a service call at the very end of the segment, say. The
    // emulator would start at IP cut to 16 bits.
    if (const std::uint32_t eip = Reg32(UC_X86_REG_EIP); eip > 0xFFFF) {
      r.end = End::Fault;
      r.message = SegmentEnd(Get(Reg::CS), eip);
      return r;
    }
    const std::uint32_t begin = GuestMemory::Linear(Get(Reg::CS), Get(Reg::IP));
    const std::uint64_t before = instructions_;
    if (stepping_) {
      // An exit at each of the next 15 bytes ends every block after its
      // first instruction.
      std::uint64_t exits[15];
      for (int k = 0; k < 15; ++k) exits[k] = begin + 1 + k;
      uc_ctl_set_exits(uc_, exits, 15);
    }
    if (int sig = net.Emulate(uc_, begin, error)) {
      if (sig == SIGABRT && !stepping_) {
        // The translator gave up on a block from here on. The instructions
        // before the one it cannot take run one at a time, as they would
        // on a PC, until that one comes.
        if (!renew(true)) return r;
        continue;
      }
      poisoned_ = true;
      closable_ = sig == SIGABRT;
      r.end = End::Fault;
      if (sig != SIGABRT)
        r.message = std::string("the CPU emulator failed (") + SignalName(sig) + ") running the code at " + Where();
      else if (DecodeIntercepted(memory_, begin, 15).kind == InterceptedInstruction::Kind::InvalidOpcode)
        r.message = "invalid opcode at " + Where();
      else
        r.message = "invalid opcode at " + Where() + " (an instruction the CPU emulator cannot translate)";
      return r;
    }
    // Stopped before an instruction: IP is that instruction's (Unicorn
    // leaves EIP holding the linear address after some such stops).
    if (resume_at_ != kKeepIp) {
      const std::uint32_t eip = resume_at_ - cs_base_;
      uc_reg_write(uc_, UC_X86_REG_EIP, &eip);
      resume_at_ = kKeepIp;
    }
    if (stepping_ && stop_ == End::Running && error == UC_ERR_OK &&
        (limit_ == Limit::None || limit_ == Limit::Retranslate)) {
      // One instruction done (or none, after a store into code). Past a
      // branch, or a block's worth of them, the translator has left the
      // instruction it could not take behind.
      const std::uint32_t next = GuestMemory::Linear(Get(Reg::CS), Get(Reg::IP));
      if (instructions_ != before && (next <= begin || next > begin + 15 || ++steps_ >= kMaxSteps) && !renew(false))
        return r;
      continue;
    }
    if (stop_ == End::Running && limit_ == Limit::Retranslate) continue;
    if (stop_ == End::Running && limit_ == Limit::Renew) {
      if (!renew(stepping_)) return r;
      continue;
    }
    break;
  }
  if (stop_ != End::Running) {
    r.end = stop_;
    r.message = stop_message_;
  } else if (error == UC_ERR_INSN_INVALID) {
    r.end = End::Fault;
    r.message = "invalid opcode at " + Where();
  } else if (error != UC_ERR_OK) {
    r.end = End::Fault;
    r.message = std::string("CPU stopped: ") + uc_strerror(error) + " near " + Where();
  } else if (limit_ == Limit::Instructions) {
    r.end = End::Budget;
    r.message = "instruction budget of " + std::to_string(budget) + " used up at " + Where();
  } else if (limit_ == Limit::Time) {
    r.end = End::Budget;
    r.message = "time limit used up at " + Where();
  } else if (limit_ == Limit::Request) {
    r.end = End::Stopped;
    r.message = "stopped by the host at " + Where();
  } else {
    r.end = End::Fault;
    r.message = "CPU halted at " + Where();
  }
  return r;
}

// ---- Hooks ----

void Cpu::OnCode(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
  Cpu* c = static_cast<Cpu*>(user);
  if (c->limit_ != Limit::None || c->stop_ != End::Running) return;
  const std::uint32_t linear = static_cast<std::uint32_t>(address);
  // A 386 faults on an instruction past its code segment's 64 KB; Unicorn
  // would run on into the next segment. Checked first: a slice that ended
  // there would resume with IP cut to 16 bits.
  const std::uint32_t offset = linear - c->cs_base_;
  if (offset > 0x10000 - size) {
    c->resume_at_ = linear;
    return c->Stop(End::Fault, SegmentEnd(static_cast<std::uint16_t>(c->cs_base_ >> 4), offset));
  }
  if (c->instructions_ >= c->stop_at_) return c->Halt(Limit::Instructions, linear);
  if (c->stop_requested_.load(std::memory_order_relaxed)) {
    c->stop_requested_.store(false, std::memory_order_relaxed);
    return c->Halt(Limit::Request, linear);
  }
  // The block running was made before the store: the next instruction
  // comes from a fresh translation.
  if (c->retranslate_) {
    c->retranslate_ = false;
    return c->Halt(Limit::Retranslate, linear);
  }
  if (MayBeIntercepted(c->memory_.Byte(linear)) && c->Intercept(linear, size)) return;
  if ((c->instructions_ & 0xFFF) == 0 && c->instructions_) {
    if (Clock::now() >= c->deadline_) return c->Halt(Limit::Time, linear);
    if (c->Overgrown()) return c->Halt(Limit::Renew, linear);
  }
  ++c->instructions_;
  c->last_pc_ = address;
  c->last_size_ = size;
}

bool Cpu::Intercept(std::uint32_t linear, std::uint32_t size) {
  using Kind = InterceptedInstruction::Kind;
  const InterceptedInstruction insn = DecodeIntercepted(memory_, linear, size);
  if (insn.kind == Kind::None) return false;
  const std::uint16_t cs = static_cast<std::uint16_t>(cs_base_ >> 4);
  const std::uint16_t ip = static_cast<std::uint16_t>(linear - cs_base_);
  if (insn.kind == Kind::SystemWrite || insn.kind == Kind::InvalidOpcode) {
    resume_at_ = linear;
    Stop(End::Fault, insn.kind == Kind::InvalidOpcode
                         ? "invalid opcode at " + SegOff(cs, ip)
                         : insn.name + " at " + SegOff(cs, ip) +
                               ": a write to the CPU's system state, which the model gives no program");
    return true;
  }
  // The time stamp: carried out here, and the emulation goes on after it.
  const std::uint32_t low = static_cast<std::uint32_t>(instructions_), high = static_cast<std::uint32_t>(instructions_ >> 32);
  uc_reg_write(uc_, UC_X86_REG_EAX, &low);
  uc_reg_write(uc_, UC_X86_REG_EDX, &high);
  if (insn.kind == Kind::ReadTimeStampAndId) {
    const std::uint32_t id = 0;
    uc_reg_write(uc_, UC_X86_REG_ECX, &id);
  }
  ++instructions_;
  last_pc_ = linear;
  Halt(Limit::Retranslate, linear + size);
  return true;
}

// CS changes only between blocks (a far jump, call or return, an
// interrupt return): its base is read once a block.
void Cpu::OnBlock(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* user) {
  Cpu* c = static_cast<Cpu*>(user);
  c->translated_.Mark(static_cast<std::uint32_t>(address), size);
  std::uint16_t cs = 0;
  uc_reg_read(uc, UC_X86_REG_CS, &cs);
  c->cs_base_ = static_cast<std::uint32_t>(cs) << 4;
}

// Code that rewrites itself can make every instruction a translation of a
// whole block; between two instruction checks the engine could then grow by
// tens of megabytes. So every 64th translation looks too.
void Cpu::OnTranslated(uc_engine*, uc_tb*, uc_tb*, void* user) {
  Cpu* c = static_cast<Cpu*>(user);
  if ((++c->translations_ & 63) != 0 || c->limit_ != Limit::None) return;
  if (Clock::now() >= c->deadline_) return c->Halt(Limit::Time);
  if (c->Overgrown()) c->Halt(Limit::Renew);
}

bool Cpu::Overgrown() const { return ResidentBytes() - engine_base_rss_ > growth_limit_; }

// A service call can take far longer than an instruction (a write of
// 64 KB, say): the time limit is checked after each.
void Cpu::OnInterruptHook(uc_engine*, std::uint32_t vector, void* user) {
  Cpu* c = static_cast<Cpu*>(user);
  c->events_.OnInterrupt(vector);
  if (c->limit_ == Limit::None && c->stop_ == End::Running && Clock::now() >= c->deadline_) c->Halt(Limit::Time);
}

// A port that ends the run ends it after the instruction: Unicorn leaves
// EIP holding that instruction's linear address in some engines and its
// offset in others, so the CPU sets it.
void Cpu::AfterPort() {
  if (stop_ != End::Running) resume_at_ = static_cast<std::uint32_t>(last_pc_) + last_size_;
}

std::uint32_t Cpu::OnIn(uc_engine*, std::uint32_t port, int size, void* user) {
  Cpu* c = static_cast<Cpu*>(user);
  const std::uint32_t value = c->events_.OnPortRead(static_cast<std::uint16_t>(port), size);
  c->AfterPort();
  return value;
}

void Cpu::OnOut(uc_engine*, std::uint32_t port, int size, std::uint32_t value, void* user) {
  Cpu* c = static_cast<Cpu*>(user);
  c->events_.OnPortWrite(static_cast<std::uint16_t>(port), size, value);
  c->AfterPort();
}

// Runs before the store is made. Dropping the blocks it touches now keeps
// Unicorn's own check from finding them, which would undo the store and
// run the instruction again.
void Cpu::OnWrite(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value, void* user) {
  Cpu* c = static_cast<Cpu*>(user);
  c->Invalidate(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size));
  c->events_.OnMemoryWrite(static_cast<std::uint32_t>(address), size, static_cast<std::uint64_t>(value));
}

bool Cpu::OnUnmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user) {
  Cpu* c = static_cast<Cpu*>(user);
  const char* what = type == UC_MEM_WRITE_UNMAPPED ? "write" : type == UC_MEM_FETCH_UNMAPPED ? "fetch" : "read";
  if (c->stop_ == End::Running) {
    c->stop_ = End::Fault;
    c->stop_message_ = std::string("unmapped ") + what + " of " + std::to_string(size) + " byte(s) at " +
                       Hex(static_cast<unsigned>(address), 6) + "h near " + c->Where();
  }
  return false;
}

}  // namespace pc

