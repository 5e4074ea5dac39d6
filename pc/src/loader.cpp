#include "loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dayleaf/posix_file.h"
#include "memory.h"
#include "text.h"

namespace pc {

namespace {

std::uint16_t Le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }


}  // namespace

std::uint32_t LoadExecutable(GuestMemory& memory, std::uint16_t psp, const Bytes& exe, const std::string& tail) {
  if (exe.size() < 0x40)
    throw LoadError("file of " + std::to_string(exe.size()) + " bytes is too short for an MZ header");
  if (exe[0] != 'M' || exe[1] != 'Z') throw LoadError("no MZ signature");
  const std::uint16_t last = Le16(exe, 2), pages = Le16(exe, 4), relocs = Le16(exe, 6), header = Le16(exe, 8);
  const std::uint16_t ss = Le16(exe, 0x0E), sp = Le16(exe, 0x10), ip = Le16(exe, 0x14), cs = Le16(exe, 0x16);
  if (header != 4) throw LoadError("header of " + std::to_string(header) + " paragraphs, not 4");
  if (relocs != 0) throw LoadError(std::to_string(relocs) + " relocation entries, not 0");
  if (cs != 0xFFF0 || ip != 0x0100) throw LoadError("entry " + SegOff(cs, ip) + ", not FFF0:0100");
  if (ss != 0xFFF0 || sp != 0xFFFE) throw LoadError("stack " + SegOff(ss, sp) + ", not FFF0:FFFE");
  if (last >= 512) throw LoadError("bytes in last page " + std::to_string(last) + " out of range");
  const std::size_t length = static_cast<std::size_t>(pages) * 512 - (last ? 512 - last : 0);
  if (pages == 0 || length != exe.size())
    throw LoadError("length fields give " + std::to_string(length) + " bytes, file has " + std::to_string(exe.size()));
  const std::size_t image = exe.size() - 0x40;
  if (image == 0) throw LoadError("empty image");
  if (image + 0x100 > 0xFFFE) throw LoadError("image of " + std::to_string(image) + " bytes does not fit the segment");
  if (tail.size() > 126) throw LoadError("command tail of " + std::to_string(tail.size()) + " bytes is longer than 126");

  std::uint8_t* seg = memory.Window(static_cast<std::uint32_t>(psp) << 4, 0x10000);
  std::memcpy(seg + 0x100, exe.data() + 0x40, image);
  // Program segment prefix: INT 20h, top of memory, the two default FCBs
  // (blank names), the command tail.
  seg[0] = 0xCD;
  seg[1] = 0x20;
  const std::uint16_t top = static_cast<std::uint16_t>(psp + 0x1000);
  seg[2] = top & 0xFF;
  seg[3] = top >> 8;
  std::memset(seg + 0x5D, ' ', 11);
  std::memset(seg + 0x6D, ' ', 11);
  seg[0x80] = static_cast<std::uint8_t>(tail.size());
  std::memcpy(seg + 0x81, tail.data(), tail.size());
  seg[0x81 + tail.size()] = 0x0D;
  return static_cast<std::uint32_t>(image);
}

Bytes ReadExecutableFile(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO with no writer, or a device, must not hang.
  dayleaf::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) throw LoadError(std::string("cannot open: ") + std::strerror(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw LoadError(std::string("cannot read: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw LoadError(std::string(dayleaf::FileKind(st.st_mode)) + ", not a program file");
  if (st.st_size > static_cast<off_t>(kMaxExecutableBytes))
    throw LoadError("file of " + std::to_string(st.st_size) + " bytes is larger than a one-segment DOS program (" +
                    std::to_string(kMaxExecutableBytes) + " bytes at most)");
  // One byte more than allowed, so a file that grows while it is read is
  // refused too.
  Bytes bytes(kMaxExecutableBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw LoadError(std::string("cannot read: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxExecutableBytes)
    throw LoadError("file is larger than a one-segment DOS program (" + std::to_string(kMaxExecutableBytes) +
                    " bytes at most)");
  bytes.resize(got);
  return bytes;
}

}  // namespace pc
