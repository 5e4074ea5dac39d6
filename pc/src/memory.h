// The low megabyte of the PC, and the one way the model's services reach it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pc {

class GuestMemory {
 public:
  static constexpr std::uint32_t kSize = 0x100000;

  GuestMemory();  // all zero
  GuestMemory(const GuestMemory&) = delete;
  GuestMemory& operator=(const GuestMemory&) = delete;

  // The linear address of seg:off as a PC with the A20 line off forms it:
  // an address past FFFFFh wraps to the bottom of memory.
  static std::uint32_t Linear(std::uint16_t seg, std::uint16_t off) {
    return ((static_cast<std::uint32_t>(seg) << 4) + off) & (kSize - 1);
  }

  std::uint8_t Byte(std::uint32_t linear) const { return bytes_[linear & (kSize - 1)]; }
  void SetByte(std::uint32_t linear, std::uint8_t value) { bytes_[linear & (kSize - 1)] = value; }
  std::uint8_t Byte(std::uint16_t seg, std::uint16_t off) const { return bytes_[Linear(seg, off)]; }

  // count bytes from seg:off on, as a real-mode string instruction walks
  // them: the offset wraps within the segment, the address at 1 MB.
  void Read(std::uint16_t seg, std::uint16_t off, std::uint8_t* out, std::size_t count) const;
  void Write(std::uint16_t seg, std::uint16_t off, const std::uint8_t* in, std::size_t count);

  // A host view of [linear, linear + size), which must lie wholly inside
  // the megabyte (fixed regions only: the program's segment, video pages,
  // the vector table). Throws std::out_of_range otherwise.
  std::uint8_t* Window(std::uint32_t linear, std::uint32_t size);
  const std::uint8_t* Window(std::uint32_t linear, std::uint32_t size) const;

  // The whole megabyte, page aligned, for the CPU to map.
  std::uint8_t* data() { return bytes_.get(); }
  const std::uint8_t* data() const { return bytes_.get(); }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t[], Free> bytes_;
};

}  // namespace pc
