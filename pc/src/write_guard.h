// Watches every memory write of the program: the lowest stack offset it
// reaches, writes outside the ranges it may write (when a guard is set),
// and, for the trace, each byte written to video memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "service.h"

namespace pc {

class WriteGuard {
 public:
  WriteGuard(std::uint32_t segment_base, const std::optional<std::vector<OffsetRange>>& writable, TraceLog& trace);

  void SetWritable(const std::optional<std::vector<OffsetRange>>& ranges);
  void SetImageEnd(std::uint32_t offset) { image_end_ = offset; }

  // Notes the write; true when it is a violation, for Record.
  bool OnWrite(std::uint32_t linear, int size, std::uint64_t value);
  void Record(const WriteViolation& v);

  // The first kMaxRecorded violations are kept.
  static constexpr std::size_t kMaxRecorded = 65536;
  const std::vector<WriteViolation>& violations() const { return violations_; }
  std::optional<std::uint16_t> lowest_stack() const;

 private:
  static constexpr std::uint32_t kVideoBase = 0xB0000;  // segments B000h and B800h

  std::uint32_t seg_base_;
  std::uint32_t image_end_ = 0x100;
  bool on_ = false;
  std::vector<std::uint8_t> writable_bits_;  // one bit per offset of the segment
  std::vector<WriteViolation> violations_;
  std::uint32_t lowest_stack_ = 0x10000;
  TraceLog& trace_;
};

}  // namespace pc
