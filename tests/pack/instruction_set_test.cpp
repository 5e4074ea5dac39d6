// The viewer must run on a 386: every instruction of its code must be one
// that the 80386 has.
#include <capstone/capstone.h>
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "dayleaf/pack.h"

namespace {

const std::set<std::string>& I386Mnemonics() {
  static const std::set<std::string> m = {
      "aaa", "aad", "aam", "aas", "adc", "add", "and", "arpl", "bound", "bsf", "bsr", "bt", "btc", "btr",
      "bts", "call", "lcall", "cbw", "cdq", "clc", "cld", "cli", "clts", "cmc", "cmp", "cmpsb", "cmpsw",
      "cmpsd", "cwd", "cwde", "daa", "das", "dec", "div", "enter", "hlt", "idiv", "imul", "in", "inc",
      "insb", "insw", "insd", "int", "int3", "into", "iret", "iretd", "ja", "jae", "jb", "jbe", "jcxz",
      "jecxz", "je", "jg", "jge", "jl", "jle", "jmp", "ljmp", "jne", "jno", "jnp", "jns", "jo", "jp", "js",
      "lahf", "lar", "lds", "lea", "leave", "les", "lfs", "lgdt", "lgs", "lidt", "lldt", "lmsw", "lodsb",
      "lodsw", "lodsd", "loop", "loope", "loopne", "lsl", "lss", "ltr", "mov", "movsb", "movsw", "movsd",
      "movsx", "movzx", "mul", "neg", "nop", "not", "or", "out", "outsb", "outsw", "outsd", "pop", "popal",
      "popaw", "popa", "popad", "popf", "popfd", "popfw", "push", "pushal", "pushaw", "pusha", "pushad",
      "pushf", "pushfd", "pushfw", "rcl", "rcr", "ret", "retf", "rol", "ror", "sahf", "sal", "sar", "sbb",
      "scasb", "scasw", "scasd", "seta", "setae", "setb", "setbe", "sete", "setg", "setge", "setl",
      "setle", "setne", "setno", "setnp", "setns", "seto", "setp", "sets", "sgdt", "shl", "shld", "shr",
      "shrd", "sidt", "sldt", "smsw", "stc", "std", "sti", "stosb", "stosw", "stosd", "str", "sub", "test",
      "verr", "verw", "wait", "xchg", "xlatb", "xor"};
  return m;
}

// Mnemonics of one code range that a 386 does not have, with their places.
std::string Newer386Instructions(const std::uint8_t* code, std::size_t size, std::uint64_t origin) {
  csh handle;
  EXPECT_EQ(cs_open(CS_ARCH_X86, CS_MODE_16, &handle), CS_ERR_OK);
  cs_insn* insn = nullptr;
  std::size_t count = cs_disasm(handle, code, size, origin, 0, &insn);
  std::ostringstream bad;
  std::size_t covered = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::string mnemonic = insn[i].mnemonic;
    // Prefixes (rep, lock, ...) come first; the instruction is the last word.
    std::string op = mnemonic.substr(mnemonic.rfind(' ') + 1);
    std::string prefix = mnemonic.substr(0, mnemonic.rfind(' ') == std::string::npos ? 0 : mnemonic.rfind(' '));
    if (!I386Mnemonics().count(op)) bad << std::hex << insn[i].address << ": " << mnemonic << "\n";
    if (!prefix.empty() && prefix != "rep" && prefix != "repne" && prefix != "repe" && prefix != "lock")
      bad << std::hex << insn[i].address << ": prefix " << prefix << "\n";
    covered += insn[i].size;
  }
  if (covered != size) bad << "undecodable bytes at " << std::hex << origin + covered << "\n";
  cs_free(insn, count);
  cs_close(&handle);
  return bad.str();
}

TEST(InstructionSet, ViewerCodeUsesOnly386Instructions) {
  const auto& image = dayleaf::pack::ViewerImage();
  const auto& layout = dayleaf::pack::ViewerLayout();
  ASSERT_GT(layout.code_end, layout.code_start);
  ASSERT_EQ(layout.code_end - 0x100, image.size()) << "the records must begin right after the code";
  // The jump at the start of the image is code too.
  EXPECT_EQ(Newer386Instructions(image.data(), 3, 0x100), "");
  EXPECT_EQ(Newer386Instructions(image.data() + (layout.code_start - 0x100),
                                 layout.code_end - layout.code_start, layout.code_start),
            "");
}

TEST(InstructionSet, CheckRejectsInstructionsNewerThanThe386) {
  // cmovne ax, bx (P6), cpuid (late 486), bswap eax (486), then a plain mov.
  const std::uint8_t code[] = {0x0F, 0x45, 0xC3, 0x0F, 0xA2, 0x66, 0x0F, 0xC8, 0x89, 0xD8};
  std::string found = Newer386Instructions(code, sizeof code, 0);
  EXPECT_NE(found.find("cmovne"), std::string::npos) << found;
  EXPECT_NE(found.find("cpuid"), std::string::npos) << found;
  EXPECT_NE(found.find("bswap"), std::string::npos) << found;
  EXPECT_EQ(found.find("mov "), std::string::npos) << found;
}

}  // namespace
