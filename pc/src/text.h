// Small text helpers for the model's messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pc {

inline std::string Hex(unsigned value, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, value);
  return b;
}

inline std::string SegOff(std::uint16_t seg, std::uint16_t off) { return Hex(seg, 4) + ":" + Hex(off, 4); }

}  // namespace pc
