/* Flat image for origin 100h, laid out as the viewer's: the jump, the
   0x27-byte header, texts, variables, code; records follow the code. */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)
SECTIONS
{
  . = 0x100;
  __image_start = .;
  .entry : { KEEP(*(.entry)) }
  __header_start = .;
  .header : { KEEP(*(.header)) }
  __header_end = .;
  .rodata : { *(.rodata .rodata.*) }
  __rodata_end = .;
  __data_start = .;
  .data : { *(.data .data.*) *(.bss .bss.*) *(COMMON) }
  __data_end = .;
  __code_start = .;
  .text : { *(.text.start) *(.text .text.*) }
  __code_end = .;
  __records = .;
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.fini_array*) *(.ctors*) *(.dtors*) *(.got*) *(.rel*) }
}
ASSERT(__header_start == 0x103, "the header must start at image offset 03h")
ASSERT(__header_end == 0x12A, "the header must end at image offset 29h")
