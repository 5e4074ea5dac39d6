// Which bytes of guest memory the emulator's translated blocks were made
// from. A store into one of them must drop those blocks before the next
// instruction runs, as a current x86 processor sees a store into code at
// once; the map is how the CPU tells such a store from an ordinary one
// (the viewer's own variables share pages with its code).
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

class TranslatedCode {
 public:
  static constexpr std::uint32_t kSize = 0x100000;

  TranslatedCode() : bits_(kSize / 64, 0) {}

  // A block made from [begin, begin + size); what lies past the megabyte
  // has no memory and is left out.
  void Mark(std::uint32_t begin, std::uint32_t size);
  // Whether any byte of [begin, begin + size) is in a block, and forgets
  // those bytes (their blocks are about to go).
  bool Take(std::uint32_t begin, std::uint32_t size);
  // A fresh engine has translated nothing.
  void Clear();

 private:
  std::vector<std::uint64_t> bits_;  // one bit per byte of the megabyte
};

}  // namespace pc
