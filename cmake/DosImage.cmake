# Building flat 16-bit real-mode images for DOS from freestanding C++.
#
# add_dos_image(<name> SOURCES <files...> [LINKER_SCRIPT <file>])
#   compiles each source with the 16-bit flags, links them with the linker
#   script into <name>.elf and <name>.bin (origin 100h) in the binary dir, and
#   writes <name>.syms (the symbol table) beside them. The custom target
#   <name> builds all three.

# The 16-bit code is compiled by GCC (default; the smaller code) or clang:
# -DDOS_COMPILER=clang.
set(DOS_COMPILER gcc CACHE STRING "Compiler for the 16-bit DOS code: clang or gcc")
set(DOS_COMMON_FLAGS
    -m16 -march=i386 -std=c++17 -ffreestanding -nostdinc -fno-exceptions -fno-rtti
    -fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-threadsafe-statics -fno-zero-initialized-in-bss -fno-builtin -freg-struct-return
    -ffunction-sections -fdata-sections -Wall -Wextra -Werror -Wno-unused-function)
if(DOS_COMPILER STREQUAL "gcc")
  find_program(DOS_GXX NAMES g++-12 g++ REQUIRED)
  set(DOS_CXX ${DOS_GXX})
  set(DOS_CXX_FLAGS ${DOS_COMMON_FLAGS} -Oz -mno-80387 -mregparm=3 -malign-data=abi
      -fomit-frame-pointer -mpreferred-stack-boundary=2 --param=min-pagesize=0
      -fno-jump-tables -fno-code-hoisting -fno-tree-loop-im -fno-tree-sra)
else()
  find_program(DOS_CLANGXX NAMES clang++-14 clang++ REQUIRED)
  set(DOS_CXX ${DOS_CLANGXX})
  set(DOS_CXX_FLAGS ${DOS_COMMON_FLAGS} -Oz -mno-x87 -mregparm=2 -mstack-alignment=4)
endif()
find_program(DOS_LD NAMES ld.lld-14 ld.lld REQUIRED)
find_program(DOS_OBJCOPY NAMES llvm-objcopy-14 llvm-objcopy objcopy REQUIRED)
find_program(DOS_NM NAMES llvm-nm-14 llvm-nm nm REQUIRED)

function(add_dos_image name)
  cmake_parse_arguments(DI "" "LINKER_SCRIPT" "SOURCES;INCLUDES" ${ARGN})
  if(NOT DI_LINKER_SCRIPT)
    set(DI_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/viewer/viewer.ld)
  endif()
  set(objects)
  set(include_flags)
  foreach(inc ${DI_INCLUDES})
    list(APPEND include_flags -I${inc})
  endforeach()
  foreach(src ${DI_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(REPLACE "/" "_" objname ${rel})
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir/${objname}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir
      COMMAND ${DOS_CXX} ${DOS_CXX_FLAGS} ${include_flags} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "16-bit C++ ${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin)
  set(syms ${CMAKE_CURRENT_BINARY_DIR}/${name}.syms)
  add_custom_command(
    OUTPUT ${elf} ${bin} ${syms}
    COMMAND ${DOS_LD} -m elf_i386 -T ${DI_LINKER_SCRIPT} --gc-sections --icf=all -o ${elf} ${objects}
    COMMAND ${DOS_OBJCOPY} -O binary ${elf} ${bin}
    COMMAND ${DOS_NM} -n ${elf} > ${syms}
    DEPENDS ${objects} ${DI_LINKER_SCRIPT}
    COMMENT "Linking 16-bit image ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${bin} ${syms})
  set_target_properties(${name} PROPERTIES DOS_IMAGE_BIN ${bin} DOS_IMAGE_SYMS ${syms} DOS_IMAGE_ELF ${elf})
endfunction()

# embed_dos_image(<image-target> <cpp-namespace> <output.cpp>)
#   turns an image into a C++ source with its bytes (namespace::kImage) and
#   a header <image-target>_layout.h beside it with the segment offsets of
#   its layout symbols (namespace::layout::data_start, ...),
#   printing the image's size each time the image changes.
function(embed_dos_image image ns out)
  get_target_property(bin ${image} DOS_IMAGE_BIN)
  get_target_property(syms ${image} DOS_IMAGE_SYMS)
  get_filename_component(out_dir ${out} DIRECTORY)
  set(layout ${out_dir}/${image}_layout.h)
  add_custom_command(
    OUTPUT ${out} ${layout}
    COMMAND ${CMAKE_COMMAND} -DBIN=${bin} -DSYMS=${syms} -DNS=${ns} -DOUT=${out} -DLAYOUT=${layout} -DLABEL=${image}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedImage.cmake
    DEPENDS ${bin} ${syms} ${PROJECT_SOURCE_DIR}/cmake/EmbedImage.cmake ${image}
    COMMENT "Embedding ${image}"
    VERBATIM)
endfunction()
