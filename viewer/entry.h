// The entry of a program image: its first three bytes are a near jump over
// the document header to _start, which clears the direction flag and the
// upper halves of ESP and EBP (DOS makes no promise about them) and goes on
// at `main`, a routine that never returns.
#pragma once

#define DOS_IMAGE_ENTRY(main)           \
  asm(".section .entry, \"ax\"\n"       \
      ".code16gcc\n"                    \
      ".byte 0xE9\n"                    \
      ".word _start - . - 2\n"          \
      ".section .text.start, \"ax\"\n"  \
      ".globl _start\n"                 \
      "_start:\n"                       \
      "  cld\n"                         \
      "  movzwl %sp, %esp\n"            \
      "  xorl %ebp, %ebp\n"             \
      "  jmp " #main "\n")
