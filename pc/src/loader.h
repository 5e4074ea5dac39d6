// Loading a one-segment DOS program as DOS does: the MZ checks, the image
// at offset 100h of its segment, the program segment prefix below it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "pc/machine.h"

namespace pc {

class GuestMemory;

// Checks the executable and loads it into the segment at psp; returns the
// size of the image. Throws LoadError with the reason.
std::uint32_t LoadExecutable(GuestMemory& memory, std::uint16_t psp, const Bytes& exe, const std::string& tail);

// The bytes of an executable file: a regular file of at most
// kMaxExecutableBytes, read without blocking on a FIFO or a device.
// Throws LoadError naming what the path is instead.
Bytes ReadExecutableFile(const std::filesystem::path& path);

}  // namespace pc
