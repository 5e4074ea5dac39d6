// Service probe: runs a script of machine operations that the test places
// in the image (interrupt calls with every general register set, port
// reads and writes, stores, faults) and records the registers and flags
// each one leaves behind.
typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;

// Operation kinds.
enum : u8 {
  kEnd = 0,
  kInt = 1,         // INT vector with the registers of the op
  kIn = 2,          // IN AL, DX
  kOut = 3,         // OUT DX, AL
  kStore = 4,       // store AL (ecx=1) or AX (ecx=2) at EBX:DX (EBX bit 16 set: own segment)
  kDivide0 = 5,     // DIV by zero
  kRetraceCell = 6, // read 3DAh until bit 3 (ECX = reads), then store the word BX at B800h:DX
  kSpin = 7,        // ECX turns of an empty loop
  kBadOpcode = 8,   // an undefined opcode
  kLoad = 9,        // load the dword at EBX:DX into EAX (EBX bit 16 set: own segment)
  kCopy = 10,       // copy ECX bytes from EBX:SI to own DI
};

struct Regs {
  u32 eax, ebx, ecx, edx, esi, edi, ebp;
} __attribute__((packed));

struct Op {
  u8 kind;
  u8 vector;
  Regs in;
} __attribute__((packed));

struct Out {
  Regs regs;
  u16 flags;
  u16 ds, es, ss, sp;
} __attribute__((packed));

constexpr int kMaxOps = 24;

extern "C" {
__attribute__((used)) Op __probe_script[kMaxOps] = {};
__attribute__((used)) Out __probe_results[kMaxOps] = {};
__attribute__((used)) u16 __probe_done = 0;
__attribute__((used)) u8 __probe_buffer[256] = {1};
// The registers of the current call, in and out.
__attribute__((used)) Regs __probe_regs = {};
__attribute__((used)) u16 __probe_flags = 0;
__attribute__((used)) u16 __probe_segs[4] = {};
// Registers as the program found them at its first instruction.
__attribute__((used)) Regs __probe_entry = {};
__attribute__((used)) u16 __probe_entry_segs[6] = {};
}

__attribute__((section(".header"), used)) u8 probe_header[0x27] = {0};

asm(".section .entry, \"ax\"\n"
    ".code16gcc\n"
    ".byte 0xE9\n"
    ".word _start - . - 2\n"
    ".section .text.start, \"ax\"\n"
    ".globl _start\n"
    "_start:\n"
    "  movl %eax, __probe_entry+0\n"
    "  movl %ebx, __probe_entry+4\n"
    "  movl %ecx, __probe_entry+8\n"
    "  movl %edx, __probe_entry+12\n"
    "  movl %esi, __probe_entry+16\n"
    "  movl %edi, __probe_entry+20\n"
    "  movl %ebp, __probe_entry+24\n"
    "  movw %cs, __probe_entry_segs+0\n"
    "  movw %ds, __probe_entry_segs+2\n"
    "  movw %es, __probe_entry_segs+4\n"
    "  movw %ss, __probe_entry_segs+6\n"
    "  movw %sp, __probe_entry_segs+8\n"
    "  pushfw\n"
    "  popw __probe_entry_segs+10\n"
    "  cld\n"
    "  movzwl %sp, %esp\n"
    "  xorl %ebp, %ebp\n"
    "  jmp ProbeMain\n");

// Loads every general register from __probe_regs, runs the instruction,
// stores them back with the flags and segment registers; all else kept.
#define CALL_WITH_REGS(insn)                                   \
  asm volatile("pushal\n\t"                                    \
               "movl __probe_regs+0, %%eax\n\t"                \
               "movl __probe_regs+4, %%ebx\n\t"                \
               "movl __probe_regs+8, %%ecx\n\t"                \
               "movl __probe_regs+12, %%edx\n\t"               \
               "movl __probe_regs+16, %%esi\n\t"               \
               "movl __probe_regs+20, %%edi\n\t"               \
               "movl __probe_regs+24, %%ebp\n\t" insn "\n\t"  \
               "pushfw\n\t"                                    \
               "popw __probe_flags\n\t"                        \
               "movl %%eax, __probe_regs+0\n\t"                \
               "movl %%ebx, __probe_regs+4\n\t"                \
               "movl %%ecx, __probe_regs+8\n\t"                \
               "movl %%edx, __probe_regs+12\n\t"               \
               "movl %%esi, __probe_regs+16\n\t"               \
               "movl %%edi, __probe_regs+20\n\t"               \
               "movl %%ebp, __probe_regs+24\n\t"               \
               "movw %%ds, __probe_segs+0\n\t"                 \
               "movw %%es, __probe_segs+2\n\t"                 \
               "movw %%ss, __probe_segs+4\n\t"                 \
               "movw %%sp, __probe_segs+6\n\t"                 \
               "popal"                                         \
               :                                               \
               :                                               \
               : "memory", "cc")

// The compiler calls memcpy for the record copies.
extern "C" void* memcpy(void* to, const void* from, unsigned n) {
  u8* t = static_cast<u8*>(to);
  const u8* f = static_cast<const u8*>(from);
  while (n--) *t++ = *f++;
  return to;
}

[[noreturn]] static void Exit(u8 code) {
  asm volatile("int $0x21" : : "a"(static_cast<u16>(0x4C00 | code)) : "memory");
  __builtin_unreachable();
}

extern "C" [[noreturn]] void ProbeMain() {
  // The buffer is reached only through addresses in the script: keep it.
  asm volatile("" : : "r"(__probe_buffer));
  for (int i = 0; i < kMaxOps; ++i) {
    Op& op = __probe_script[i];
    if (op.kind == kEnd) break;
    __probe_regs = op.in;
    switch (op.kind) {
      case kInt:
        switch (op.vector) {
          case 0x10: CALL_WITH_REGS("int $0x10"); break;
          case 0x11: CALL_WITH_REGS("int $0x11"); break;
          case 0x21: CALL_WITH_REGS("int $0x21"); break;
          case 0x33: CALL_WITH_REGS("int $0x33"); break;
          case 0x16: CALL_WITH_REGS("int $0x16"); break;
          case 0x03: CALL_WITH_REGS("int3"); break;
        }
        break;
      case kIn: CALL_WITH_REGS("inb %%dx, %%al"); break;
      case kOut: CALL_WITH_REGS("outb %%al, %%dx"); break;
      case kStore:
        CALL_WITH_REGS(
            "testl $0x10000, %%ebx\n\t"
            "jz 1f\n\t"
            "movw %%ds, %%bx\n"
            "1:\n\t"
            "movw %%bx, %%fs\n\t"
            "cmpw $2, %%cx\n\t"
            "je 2f\n\t"
            "movb %%al, %%fs:(%%edx)\n\t"
            "jmp 3f\n"
            "2:\n\t"
            "movw %%ax, %%fs:(%%edx)\n"
            "3:");
        break;
      case kDivide0: CALL_WITH_REGS("xorw %%cx, %%cx\n\tdivw %%cx"); break;
      case kRetraceCell:
        CALL_WITH_REGS(
            "movw %%dx, %%di\n\t"
            "movw $0x3DA, %%dx\n\t"
            "xorl %%ecx, %%ecx\n"
            "1:\n\t"
            "incl %%ecx\n\t"
            "inb %%dx, %%al\n\t"
            "testb $8, %%al\n\t"
            "jz 1b\n\t"
            "movw $0xB800, %%dx\n\t"
            "movw %%dx, %%fs\n\t"
            "movw %%bx, %%fs:(%%di)");
        break;
      case kSpin: CALL_WITH_REGS("1:\n\tdecl %%ecx\n\tjnz 1b"); break;
      case kLoad:
        CALL_WITH_REGS(
            "testl $0x10000, %%ebx\n\t"
            "jz 1f\n\t"
            "movw %%ds, %%bx\n"
            "1:\n\t"
            "movw %%bx, %%fs\n\t"
            "movl %%fs:(%%edx), %%eax");
        break;
      case kCopy:
        CALL_WITH_REGS(
            "testl $0x10000, %%ebx\n\t"
            "jz 1f\n\t"
            "movw %%ds, %%bx\n"
            "1:\n\t"
            "movw %%bx, %%fs\n"
            "2:\n\t"
            "movb %%fs:(%%si), %%al\n\t"
            "movb %%al, (%%di)\n\t"
            "incw %%si\n\t"
            "incw %%di\n\t"
            "decw %%cx\n\t"
            "jnz 2b");
        break;
      case kBadOpcode: CALL_WITH_REGS(".byte 0x0F, 0xFF"); break;
    }
    Out& out = __probe_results[i];
    out.regs = __probe_regs;
    out.flags = __probe_flags;
    out.ds = __probe_segs[0];
    out.es = __probe_segs[1];
    out.ss = __probe_segs[2];
    out.sp = __probe_segs[3];
    __probe_done = static_cast<u16>(i + 1);
  }
  Exit(0x42);
}
