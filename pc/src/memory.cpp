#include "memory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace pc {

void GuestMemory::Free::operator()(std::uint8_t* p) const { std::free(p); }

GuestMemory::GuestMemory() : bytes_(static_cast<std::uint8_t*>(std::aligned_alloc(4096, kSize))) {
  if (!bytes_) throw std::bad_alloc();
  std::memset(bytes_.get(), 0, kSize);
}

void GuestMemory::Read(std::uint16_t seg, std::uint16_t off, std::uint8_t* out, std::size_t count) const {
  while (count) {
    // One run up to whichever comes first: the segment's end or the megabyte's.
    std::uint32_t at = Linear(seg, off);
    std::size_t run = std::min<std::size_t>({count, 0x10000u - off, kSize - at});
    std::memcpy(out, bytes_.get() + at, run);
    out += run;
    count -= run;
    off = static_cast<std::uint16_t>(off + run);
  }
}

void GuestMemory::Write(std::uint16_t seg, std::uint16_t off, const std::uint8_t* in, std::size_t count) {
  while (count) {
    std::uint32_t at = Linear(seg, off);
    std::size_t run = std::min<std::size_t>({count, 0x10000u - off, kSize - at});
    std::memcpy(bytes_.get() + at, in, run);
    in += run;
    count -= run;
    off = static_cast<std::uint16_t>(off + run);
  }
}

std::uint8_t* GuestMemory::Window(std::uint32_t linear, std::uint32_t size) {
  if (linear > kSize || size > kSize - linear) throw std::out_of_range("guest memory window outside the megabyte");
  return bytes_.get() + linear;
}

const std::uint8_t* GuestMemory::Window(std::uint32_t linear, std::uint32_t size) const {
  return const_cast<GuestMemory*>(this)->Window(linear, size);
}

}  // namespace pc
